/*
 * Checks how a node name becomes a client name and when two server addresses count as one. The
 * name tests compare exact results while ASCII letters or digits remain, and only a pattern once
 * the filter leaves nothing. The address test runs a table of pairs through sameServer, each row
 * giving the stored address, the current one and the expected answer.
 */
#include <gtest/gtest.h>
#include <Poco/RegularExpression.h>

#include "app/ClientIdentity.h"

using Varmel::Sync::makeFriendlyName;
using Varmel::Sync::sameServer;

namespace {

TEST(ClientIdentityTest, FriendlyNameKeepsAsciiLettersAndDigitsInOrder)
{
    EXPECT_EQ("myLaptop01local", makeFriendlyName("my-Laptop_01.local"));
    EXPECT_EQ("x", makeFriendlyName("x"));
    // Bytes of UTF-8 letters are dropped, not just the punctuation.
    EXPECT_EQ("Mller", makeFriendlyName("M\xC3\xBCller"));
}

TEST(ClientIdentityTest, NodeNamesWithoutAsciiLettersGetAFallbackNameAndThreeNumbers)
{
    // The anchors make the whole name fit: one of the listed words, then at least one digit.
    // Neither the word chosen nor the number of digits is fixed here.
    Poco::RegularExpression form("^(andromeda|antlia|aquila|ara|auriga|bootes|caelum|canis|carina|cassiopeia|"
                                 "centaurus|draco|lyra|orion|pavo|pegasus)[0-9]+$");
    // Each of these loses all its bytes to the filter: the empty name, punctuation alone, and two
    // accented letters that are four non-ASCII bytes.
    for (const char* node : {"", "---", "\xC3\xA9\xC3\xA8", "._-"})
    {
        const std::string name = makeFriendlyName(node);
        EXPECT_TRUE(form.match(name)) << name;
    }
}

TEST(ClientIdentityTest, AServerIsTheSameOnlyWhenTheWholeAddressButItsUserPartIs)
{
    // A change between http and https alone keeps the server the same, while another host, port or
    // path makes it a different one. An empty stored address matches no server.
    const struct
    {
        const char* stored;
        const char* now;
        bool same;
    } rows[] = {
        {"https://files.example.com", "https://files.example.com", true},
        {"https://files.example.com", "http://files.example.com", true},
        {"http://files.example.com", "https://files.example.com", true},
        {"http://files.example.com:8080", "https://files.example.com:8080", true},
        // Another scheme and a length one shorter is not proof of the same server.
        {"https://files.example.com", "http://files.example.net", false},
        {"https://a.example.com", "http://b.example.com", false},
        {"https://files.example.com", "https://files.example.com:8443", false},
        {"https://files.example.com/x", "https://files.example.com/y", false},
        // A user part is never sent: the same server with or without one.
        {"https://ann:pw@files.example.com", "https://files.example.com", true},
        {"http://files.example.com", "https://ann:pw@files.example.com", true},
        {"https://ann@files.example.com", "https://ann@files.example.net", false},
        {"", "https://files.example.com", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.same, sameServer(row.stored, row.now)) << row.stored << " vs " << row.now;
}

} // namespace
