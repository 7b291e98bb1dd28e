/*
 * Checks the set that holds one version per peer name. Most tests build sets from the text form
 * "peer,version;" and compare the text that comes back, so the first two, on reading and refusing
 * text, support the rest. The others cover merging, the gaps between two sets, and issuing the
 * next version from the clock and the version held.
 */
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>
#include "core/DataSyncStatusSet.h"
#include "support/LogCapture.h"

using Varmel::DataSync::DataSyncStatusDelta;
using Varmel::DataSync::DataSyncStatusSet;

namespace {

DataSyncStatusSet setOf(const std::string& text)
{
    return DataSyncStatusSet(text);
}

} // namespace

// Text is split at semicolons, blanks around each piece are cut off and empty pieces are skipped.
// Writing sorts by name and ends each entry with a semicolon, so "beta,17;alpha,5" comes back as
// "alpha,5;beta,17;".
TEST(DataSyncStatusSet, TextFormReadsLenientlyAndWritesCanonically)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {";", ""},
        {" ; \t;\n", ""},
        {"alpha,5;beta,17;", "alpha,5;beta,17;"},
        {" alpha,5 ;; beta,17;", "alpha,5;beta,17;"},
        {"beta,17;alpha,5", "alpha,5;beta,17;"},
        {"a,1;B,2;ab,3;", "B,2;a,1;ab,3;"},        // byte-wise, prefix first
        {"alpha,5;alpha,9", "alpha,5;"},           // first entry wins
        {"a ,5;", "a ,5;"},                        // blanks inside a piece belong to the name
        {"a,5,9;", "a,5;"},                        // later fields ignored
        {"alpha,+5;", "alpha,5;"},
        {"alpha,-3;", "alpha,-3;"},
        {"alpha,9223372036854775807;", "alpha,9223372036854775807;"},
        {"alpha,007;", "alpha,7;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, setOf(c.in).toString()) << "input '" << c.in << "'";
}

TEST(DataSyncStatusSet, MalformedTextIsRefusedWithoutChangingTheSet)
{
    // Blanks next to the number are refused, unlike those around a whole piece.
    // 9223372036854775808 is one more than a signed 64-bit version can hold.
    const char* bad[] = {"alpha,", "alpha,x", "alpha,5x", "alpha, 5", "alpha,5 ,", "alpha,9223372036854775808",
        "alpha", "zeta,1;alpha;", "alpha,--5", "alpha,-"};
    for (const char* text : bad)
    {
        FerryTest::LogCapture log({"DataSync"});
        DataSyncStatusSet set("held,4;");
        // The good entry in front must not be kept either: the text is taken whole or not at all.
        EXPECT_FALSE(set.init(std::string("new,1;") + text)) << text;
        EXPECT_EQ("held,4;", set.toString()) << text;
        EXPECT_EQ(1, log.count("[DataSync] Bad status set entry")) << text;
        EXPECT_THROW(DataSyncStatusSet{text}, boost::bad_lexical_cast) << text;
    }
}

TEST(DataSyncStatusSet, InitAddsWithoutReplacingHeldPeers)
{
    DataSyncStatusSet set("a,10;");
    EXPECT_TRUE(set.init("a,3;b,7;"));
    EXPECT_EQ("a,10;b,7;", set.toString());
}

TEST(DataSyncStatusSet, PeerNamesAreNotEscaped)
{
    DataSyncStatusSet set;
    // Written as "a,2,1;", which reads back as peer a at version 2 with the third field ignored.
    // Below, "x;y" breaks at the semicolon and leaves a piece without a version, so reading fails.
    set.updateStatusSet("a,2", 1);
    EXPECT_EQ("a,2,1;", set.toString());
    const DataSyncStatusSet back = setOf(set.toString());
    EXPECT_EQ(2, back.getVersion("a"));
    EXPECT_EQ(-1, back.getVersion("a,2"));

    DataSyncStatusSet semicolon;
    semicolon.updateStatusSet("x;y", 1);
    DataSyncStatusSet reread;
    EXPECT_FALSE(reread.init(semicolon.toString()));
}

TEST(DataSyncStatusSet, LookupAndUpdate)
{
    DataSyncStatusSet empty;
    EXPECT_EQ(-1, empty.getVersion("alpha"));

    DataSyncStatusSet set("alpha,10;");
    EXPECT_EQ(10, set.getVersion("alpha"));
    EXPECT_EQ(-1, set.getVersion("alph"));
    set.updateStatusSet("alpha", 3); // an explicit update also lowers
    EXPECT_EQ(3, set.getVersion("alpha"));
    set.updateStatusSet("beta", 1);
    EXPECT_EQ("alpha,3;beta,1;", set.toString());
}

TEST(DataSyncStatusSet, MergeKeepsTheLargerVersionPerPeer)
{
    DataSyncStatusSet mine("alpha,10;beta,2;");
    // alpha keeps 10 over 3 and beta rises from 2 to 9. gamma is new and is taken at -1, the value
    // getVersion also returns for an unknown peer.
    mine.updateStatusSet(setOf("alpha,3;beta,9;gamma,-1;"));
    EXPECT_EQ("alpha,10;beta,9;gamma,-1;", mine.toString());

    mine.updateStatusSet(DataSyncStatusSet());
    EXPECT_EQ("alpha,10;beta,9;gamma,-1;", mine.toString());
}

TEST(DataSyncStatusSet, EqualityFollowsTheTextForm)
{
    EXPECT_EQ(setOf("b,1;a,2;"), setOf("a,2;b,1;"));
    EXPECT_NE(setOf("a,2;b,1;"), setOf("a,2;b,2;"));
    EXPECT_NE(setOf("a,2;"), setOf("a,2;b,1;"));
    EXPECT_NE(setOf("a,2;"), setOf("c,2;"));
    EXPECT_EQ(DataSyncStatusSet(), setOf(" ; "));
}

TEST(DataSyncStatusSet, DeltaListsThePeersThisSetIsAheadAt)
{
    const DataSyncStatusSet mine("alpha,10;beta,4;");
    // alpha has a gap from 7 to 10. The other set has no beta, so that gap starts at 0 and not at
    // the -1 of getVersion. gamma is known to the other set alone and gives no gap.
    std::list<DataSyncStatusDelta> gaps = mine.getDelta(setOf("alpha,7;gamma,2;"));
    ASSERT_EQ(2u, gaps.size());
    EXPECT_EQ("alpha", gaps.front().peer);
    EXPECT_EQ(7, gaps.front().fromVersion);
    EXPECT_EQ(10, gaps.front().toVersion);
    EXPECT_EQ("beta", gaps.back().peer);
    EXPECT_EQ(0, gaps.back().fromVersion);
    EXPECT_EQ(4, gaps.back().toVersion);

    EXPECT_TRUE(mine.getDelta(setOf("alpha,10;beta,9;")).empty());
    EXPECT_EQ(2u, mine.getDelta(DataSyncStatusSet()).size());
    EXPECT_TRUE(DataSyncStatusSet().getDelta(mine).empty());
}

TEST(DataSyncStatusSet, TicksCountFromTheGregorianReform)
{
    EXPECT_EQ(122192928000000000LL, DataSyncStatusSet::ticksFromEpochMicroseconds(0));
    // 1582-10-15 00:00 UTC is tick 0.
    Poco::DateTime reform(1582, 10, 15);
    EXPECT_EQ(0, DataSyncStatusSet::ticksFromEpochMicroseconds(reform.timestamp().epochMicroseconds()));
    // 1623061230 seconds after 1970 make 16230612300000000 ticks of 100 ns; adding the
    // 122192928000000000 ticks from 1582 to 1970 gives the expected value.
    Poco::DateTime june(2021, 6, 7, 10, 20, 30);
    EXPECT_EQ(138423540300000000LL, DataSyncStatusSet::ticksFromEpochMicroseconds(june.timestamp().epochMicroseconds()));

    const Poco::Int64 before = DataSyncStatusSet::ticksFromEpochMicroseconds(Poco::Timestamp().epochMicroseconds());
    const Poco::Int64 now = DataSyncStatusSet::currentTicks();
    const Poco::Int64 after = DataSyncStatusSet::ticksFromEpochMicroseconds(Poco::Timestamp().epochMicroseconds());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(DataSyncStatusSet, NextVersionIsTheClockOrLastPlusOne)
{
    // The clock counts if it is past the version held, otherwise the version plus one: at 1000,
    // behind (100) gets 1000, equal (1000) gets 1001 and ahead (5000) gets 5001.
    const DataSyncStatusSet set("ahead,5000;behind,100;equal,1000;");
    const Poco::Int64 now = 1000;
    EXPECT_EQ(now, set.getNextVersion("absent", now));
    EXPECT_EQ(now, set.getNextVersion("behind", now));
    EXPECT_EQ(1001, set.getNextVersion("equal", now));
    EXPECT_EQ(5001, set.getNextVersion("ahead", now));
    // Issuing does not record: asking again gives the same stamp.
    EXPECT_EQ(5001, set.getNextVersion("ahead", now));
    EXPECT_EQ("ahead,5000;behind,100;equal,1000;", set.toString());

    const Poco::Int64 real = set.getNextVersion("absent");
    EXPECT_GT(real, 138423540300000000LL); // after 2021
    DataSyncStatusSet future;
    // 1000000000 ticks are 100 seconds, far enough ahead that the clock should not catch up during
    // the test.
    future.updateStatusSet("p", real + 1000000000LL);
    EXPECT_EQ(real + 1000000001LL, future.getNextVersion("p"));
}
