/*
 * Checks the string constants and the host name table that the core headers provide. The tests
 * cover when the constants are initialised, whether their special characters get percent-encoded,
 * and whether constants with equal text are still separate objects. Request paths and host names
 * are compared with literal values.
 */
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <Poco/URI.h>

#include "core/Defaults.h"
#include "core/HostNames.h"
#include "core/QuellstorDefs.h"
#include "core/VarmelDefs.h"

namespace {

// A global of this file built from the constants: they must already be set
// when this file's own globals are initialised.
const std::string gStatusRequest = Quellstor::VARMEL_GETSYSTEMSTATUS_COMMAND + "&x=1";

} // namespace

// gStatusRequest was built while this file's globals were initialised, so a path constant set
// later than that would be missing from the text compared here.
TEST(ConstantsTest, ReadyBeforeTheIncludingFilesGlobals)
{
    EXPECT_EQ(gStatusRequest, "/core/getsystemstatus?nousage=0&x=1");
}

TEST(ConstantsTest, UrlSpecialCharsArePercentEncoded)
{
    for (const std::string* set : {&Quellstor::URL_SPECIAL_CHARS, &Varmel::Defs::HTTP::URL_SPECIAL_CHARS})
    {
        // Twenty characters that are also twenty distinct ones means no duplicates. The single
        // backslash shows that its escape in the source was not doubled.
        ASSERT_EQ(set->size(), 20u);
        EXPECT_EQ(std::count(set->begin(), set->end(), '\\'), 1);
        EXPECT_EQ(std::set<char>(set->begin(), set->end()).size(), 20u);
        for (char c : *set)
        {
            // The hyphen is unreserved in a URI, so the encoder keeps it as it is.
            if (c == '-')
                continue;
            std::string encoded;
            // Between two plain letters one encoded character gives five: "a/b" becomes "a%2Fb",
            // with the percent sign at index 1.
            Poco::URI::encode(std::string("a") + c + "b", *set, encoded);
            EXPECT_EQ(encoded.size(), 5u) << "not encoded: " << c;
            EXPECT_EQ(encoded[1], '%') << c;
        }
    }
}

TEST(ConstantsTest, EqualValuesStaySeparateConstants)
{
    struct Pair { const std::string* a; const std::string* b; const char* value; };
    const Pair pairs[] = {
        {&Varmel::Defs::HTTP::MS_HTTP_REQ, &Varmel::Defs::HTTP::S_HTTP_REQ_REQUEST, "HTTPRequest"},
        {&Quellstor::ENTRY_RECORD, &Quellstor::FAVORITEENTRY_RECORD, "entry"},
        {&Quellstor::PROFILE_RECORD, &Quellstor::PROFILE_KEY, "profile"},
        {&Quellstor::VARMEL_SHARE_GET_USER_ACCESS, &Quellstor::VARMEL_GET_USER_ACCESS_FOR_SHARE,
         "/core/getuseraccessforshare"},
        {&Quellstor::URL_SPECIAL_CHARS, &Varmel::Defs::HTTP::URL_SPECIAL_CHARS, "#:?/\\$@!^&*()-;'><=+"},
        {&Quellstor::SUCCESS_VALUE, &Quellstor::DEVAUTH_USER_APPROVAL_REQ_VALUE, "1"},
        {&Quellstor::SUCCESS_VALUE, &Varmel::Defs::Defaults::TRUEVAL, "1"},
        {&Quellstor::REMOTE_LOGIN_REQ_VALUE, &Quellstor::DEVAUTH_ADMIN_APPROVAL_REQ_VALUE, "2"},
        {&Quellstor::DEV_AUTH_INVALID_VALUE, &Varmel::Defs::Defaults::FALSEVAL, "0"},
        {&Quellstor::DEV_AUTH_INVALID_VALUE, &Varmel::Defs::Defaults::NETWORKSPEEDLIMIT, "0"},
    };
    for (const Pair& p : pairs)
    {
        // This compares addresses, not text: a pair fails if both names refer to one object, even
        // though the values must match.
        EXPECT_NE(p.a, p.b) << p.value;
        EXPECT_EQ(*p.a, p.value);
        EXPECT_EQ(*p.b, p.value);
    }
}

TEST(ConstantsTest, RequestPathsCarryTheirQueries)
{
    EXPECT_EQ(Quellstor::VARMEL_GETSYSTEMSTATUS_COMMAND, "/core/getsystemstatus?nousage=0");
    EXPECT_EQ(Quellstor::VARMEL_UPLOADFILE_COMMAND, "/upload?appname=");
}

TEST(ConstantsTest, HostNamesCoverEveryFourBitIndex)
{
    // The division counts elements, which works only while the table is a real array. The
    // assertion stops the test before index 15 could be read from a shorter one.
    ASSERT_EQ(sizeof(Varmel::Sync::gMyHostNames) / sizeof(Varmel::Sync::gMyHostNames[0]), 16u);
    std::set<std::string> distinct;
    for (const std::string& name : Varmel::Sync::gMyHostNames)
    {
        EXPECT_FALSE(name.empty());
        distinct.insert(name);
    }
    // The set drops repeats, so a name used twice would leave fewer than 16.
    EXPECT_EQ(distinct.size(), 16u);
    EXPECT_EQ(Varmel::Sync::gMyHostNames[0], "andromeda");
    EXPECT_EQ(Varmel::Sync::gMyHostNames[15], "pegasus");
}
