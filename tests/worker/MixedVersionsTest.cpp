// The versions this client's uploads made of other bytes than they sent:
// what tells a server version for one, and what a restart keeps of them.
#include <memory>
#include <string>
#include <gtest/gtest.h>
#include "store/FSSyncDB.h"
#include "support/TempDir.h"
#include "worker/MixedVersions.h"

using Varmel::Sync::KnownVersion;
using Varmel::Sync::MixedVersions;
using Verdict = Varmel::Sync::VersionMatch::Verdict;

namespace {

const std::string PATH = "/ann@example/R/w.bin";
const Poco::Int64 SIZE = 307200;
// 100-ns ticks since 1582-10-15 of a whole second, and half a second later.
const Poco::Int64 SECOND = 139867769740000000;
const Poco::Int64 HALF = 5000000;

const std::string CRC = "0042178026";
const std::string MD5 = "25f9e794323b453885f5181f1b624d0b";

class MixedVersionsTest : public ::testing::Test
{
protected:
    MixedVersionsTest() { EXPECT_TRUE(db.openDB(dir / "syncclient.db", "")); }
    ~MixedVersionsTest() override { db.closeDB(); }

    // What a worker starting now on the database knows.
    std::unique_ptr<MixedVersions> started()
    {
        std::unique_ptr<MixedVersions> known(new MixedVersions);
        known->load(&db);
        return known;
    }

    static KnownVersion server(Poco::Int64 size, Poco::Int64 modified, const std::string& checksum,
                               Poco::Int64 stamp = 0)
    {
        KnownVersion version;
        version.size = size;
        version.modified = modified;
        version.serverChecksum = checksum;
        if (stamp != 0)
        {
            version.stampVersion = stamp;
            version.stampPeer = "server";
        }
        return version;
    }

    FerryTest::TempDir dir;
    Varmel::Sync::FSSyncDB db;
};

struct AnswerCase
{
    const char* name;
    std::string heard;
    Poco::Int64 size;
    Poco::Int64 modified;
    std::string answer;
    Verdict verdict;
};

} // namespace

// A version is told for the mix by its size and second, then by the
// server's checksum in the form the mix was heard in; an answer that cannot
// tell leaves it another version as far as the mix goes.
TEST_F(MixedVersionsTest, TheServersChecksumTellsTheMixFromAnotherSaveOfItsSizeAndSecond)
{
    const AnswerCase cases[] = {
        {"the mix", CRC, SIZE, SECOND, CRC, Verdict::Same},
        {"the mix, later in its second", CRC, SIZE, SECOND + HALF, CRC, Verdict::Same},
        {"the mix, its number without leading zeros", CRC, SIZE, SECOND, "42178026", Verdict::Same},
        {"the mix, in capitals", MD5, SIZE, SECOND, "25F9E794323B453885F5181F1B624D0B", Verdict::Same},
        {"other bytes", CRC, SIZE, SECOND, "42178027", Verdict::Differs},
        {"other bytes, MD5", MD5, SIZE, SECOND, "35f9e794323b453885f5181f1b624d0b", Verdict::Differs},
        {"another size", CRC, SIZE + 1, SECOND, CRC, Verdict::Differs},
        {"another second", CRC, SIZE, SECOND + 2 * HALF, CRC, Verdict::Differs},
        {"no answer", CRC, SIZE, SECOND, "", Verdict::CannotTell},
        {"an answer in another form", MD5, SIZE, SECOND, CRC, Verdict::CannotTell},
        {"an answer in another form, CRC-32 heard", CRC, SIZE, SECOND, MD5, Verdict::CannotTell},
        {"an answer in a form nobody reads", CRC, SIZE, SECOND, "sha1:f7c3bc1d808e04732adf", Verdict::CannotTell},
    };
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        MixedVersions mixes;
        EXPECT_EQ(Verdict::CannotTell, mixes.told(PATH, server(c.size, c.modified, c.answer)));
        mixes.stored(PATH, SIZE, SECOND, c.heard);
        EXPECT_EQ(c.size == SIZE && c.modified / (2 * HALF) == SECOND / (2 * HALF),
                  mixes.mayBe(PATH, c.size, c.modified));
        EXPECT_FALSE(mixes.mayBe("/ann@example/R/other.bin", SIZE, SECOND));
        EXPECT_EQ(c.verdict, mixes.told(PATH, server(c.size, c.modified, c.answer)));
    }
}

// Only the version a checksum told for the mix, by its stamp, is taken for
// it when a delta brings it.
TEST_F(MixedVersionsTest, ADeltasVersionIsTheMixOnlyByTheStampTheChecksumToldOf)
{
    MixedVersions mixes;
    mixes.stored(PATH, SIZE, SECOND, MD5);
    EXPECT_FALSE(mixes.cameAs(PATH, server(SIZE, SECOND, "", 7)));
    // A look without a stamp tells nothing of one.
    EXPECT_EQ(Verdict::Same, mixes.told(PATH, server(SIZE, SECOND, MD5)));
    EXPECT_FALSE(mixes.cameAs(PATH, server(SIZE, SECOND, "", 7)));
    EXPECT_EQ(Verdict::Same, mixes.told(PATH, server(SIZE, SECOND, MD5, 7)));
    EXPECT_TRUE(mixes.cameAs(PATH, server(SIZE, SECOND, "", 7)));
    EXPECT_FALSE(mixes.cameAs(PATH, server(SIZE, SECOND, "", 8)));
    // A later send stored mixed again made another version.
    mixes.stored(PATH, SIZE, SECOND, MD5);
    EXPECT_FALSE(mixes.cameAs(PATH, server(SIZE, SECOND, "", 7)));
    mixes.ended(PATH);
    EXPECT_FALSE(mixes.mayBe(PATH, SIZE, SECOND));
}

// A stop between two sends keeps the mix; one that a send landed over or
// gave way to is forgotten; a row that cannot be read tells nothing.
TEST_F(MixedVersionsTest, WhatIsKnownSurvivesARestart)
{
    started()->stored(PATH, SIZE, SECOND, CRC);
    std::unique_ptr<MixedVersions> again = started();
    EXPECT_TRUE(again->mayBe(PATH, SIZE, SECOND));
    EXPECT_EQ(Verdict::Same, again->told(PATH, server(SIZE, SECOND, CRC)));
    // The mix a later send made takes its place.
    again->stored(PATH, SIZE, SECOND + 2 * HALF, MD5);
    EXPECT_FALSE(started()->mayBe(PATH, SIZE, SECOND));
    EXPECT_EQ(Verdict::Same, started()->told(PATH, server(SIZE, SECOND + 2 * HALF, MD5)));
    started()->ended(PATH);
    EXPECT_FALSE(started()->mayBe(PATH, SIZE, SECOND + 2 * HALF));
    EXPECT_TRUE(db.getConfigValues(MixedVersions::CONFIG_KEY).empty());

    for (const char* row : {"", "307200", "307200 139867769740000000", "-1 139867769740000000 42",
                            "307200 139867769740000000 sha1:abc", "307200 139867769740000000 42 more", "a b c"})
    {
        SCOPED_TRACE(row);
        db.setConfigValue(MixedVersions::CONFIG_KEY, PATH, row);
        EXPECT_FALSE(started()->mayBe(PATH, 307200, SECOND));
    }
    db.setConfigValue(MixedVersions::CONFIG_KEY, PATH, "307200 139867769740000000 42");
    std::unique_ptr<MixedVersions> read = started();
    EXPECT_TRUE(read->mayBe(PATH, 307200, SECOND));
    EXPECT_EQ(Verdict::Same, read->told(PATH, server(307200, SECOND, "0042")));
}

// A rename this client sends takes the mixes at and below the renamed item
// along, also across a restart, and nothing of a neighbour whose name only
// starts alike.
TEST_F(MixedVersionsTest, ARenameTakesTheMixesBelowItAlong)
{
    const std::string folder = "/ann@example/R";
    const std::string paths[] = {folder + "/w.bin", folder + "/S/x.bin", "/ann@example/Rx/y.bin"};
    for (const std::string& path : paths)
        started()->stored(path, SIZE, SECOND, MD5);
    std::unique_ptr<MixedVersions> mixes = started();
    mixes->renamed(folder, "/ann@example/T");
    mixes->renamed("/ann@example/T/S/x.bin", "/ann@example/T/S/z.bin");
    const std::unique_ptr<MixedVersions> restarted = started();
    for (MixedVersions* known : {mixes.get(), restarted.get()})
    {
        EXPECT_FALSE(known->mayBe(paths[0], SIZE, SECOND));
        EXPECT_FALSE(known->mayBe(paths[1], SIZE, SECOND));
        EXPECT_TRUE(known->mayBe("/ann@example/T/w.bin", SIZE, SECOND));
        EXPECT_TRUE(known->mayBe("/ann@example/T/S/z.bin", SIZE, SECOND));
        EXPECT_EQ(Verdict::Same, known->told("/ann@example/T/w.bin", server(SIZE, SECOND, MD5)));
        EXPECT_TRUE(known->mayBe(paths[2], SIZE, SECOND));
    }
    EXPECT_EQ(3u, db.getConfigValues(MixedVersions::CONFIG_KEY).size());
}
