// The stored credential's cipher and the packing of the login cookies.
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Net/HTTPCookie.h>

#include "app/SettingsCrypto.h"

namespace {

using Varmel::Sync::decryptAES;
using Varmel::Sync::encryptAES;
using Varmel::Sync::packCookies;

const char* const SALT = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const OTHER_SALT = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(SettingsCryptoTest, ACredentialReadsBackOnlyUnderItsOwnSalt)
{
    for (const std::string& plain : {std::string("pw"), std::string(""), std::string(300, 'x'), std::string("ä € \n")})
    {
        const std::string stored = encryptAES(plain, SALT);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(plain, decryptAES(stored, SALT));
        if (!plain.empty())
        {
            EXPECT_NE(plain, decryptAES(stored, OTHER_SALT));
        }
    }
    // A fresh salt gives another text for the same credential.
    EXPECT_NE(encryptAES("pw", SALT), encryptAES("pw", OTHER_SALT));
    // Text that is not a ciphertext reads as empty.
    EXPECT_EQ("", decryptAES("not base64 at all!", SALT));
    EXPECT_EQ("", decryptAES("", SALT));
}

TEST(SettingsCryptoTest, TheLastLoginCookieOfEachNameIsPacked)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> cookies;
        const char* packed;
    } rows[] = {
        {"none", {}, "##"},
        {"all three", {{"varmel-login-hash", "h"}, {"varmel-login-seed", "s"}, {"varmel-login-user", "u"}}, "h#s#u"},
        {"no seed", {{"varmel-login-hash", "h"}, {"varmel-login-user", "u"}}, "h##u"},
        {"repeated names", {{"varmel-login-user", "a"}, {"sid", "x"}, {"varmel-login-user", "b"}}, "##b"},
    };
    for (const auto& row : rows)
    {
        std::vector<Poco::Net::HTTPCookie> cookies;
        for (const auto& cookie : row.cookies)
            cookies.emplace_back(cookie.first, cookie.second);
        RecordList settings{RecordPtr(new Record{{"url", "http://127.0.0.1:1"}})};
        Quellstor::QSConnectorPtr connector(new Quellstor::QSConnector(settings, false, "Client", cookies));
        EXPECT_EQ(row.packed, packCookies(connector)) << row.name;
    }
    EXPECT_EQ("##", packCookies(Quellstor::QSConnectorPtr()));
}

} // namespace
