// The echo of an upload is asked about (the server's checksum of it) only
// where the delta that brings it cannot show that nobody else wrote the
// file. A file the upload made, whose echo had no write but that one, is
// never asked about, whatever the server's stamps. A synced file sent
// again is not asked about on a server that counts its changes when the
// client was the only writer since its last pass, whatever its date; where
// another machine wrote over a file sent, on a server whose stamps are
// clock readings, or in a delta handed out in pages, it is.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "server/SyncEndpoints.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;

namespace {

const std::string CHECKSUM = "/app/sync/getchecksum";
const long long RESTORED = 1400000000;

// The other side's work between A's upload pass and A's next pass.
enum class Meanwhile
{
    Nothing,
    AnotherFile, // another machine saves a file A did not send
    OverAFile,   // another machine saves over a synced file A sent: its size and second, other bytes
    OverANewFile // the same over a file A's upload made
};

struct EchoCase
{
    const char* name;
    bool countedStamps;
    bool inPages;
    Meanwhile meanwhile;
    // Checksums asked of the three files A sent (two synced before, one new).
    std::size_t asked;
};

std::ostream& operator<<(std::ostream& out, const EchoCase& c)
{
    return out << c.name;
}

const EchoCase CASES[] = {
    {"LoneWriter", true, false, Meanwhile::Nothing, 0},
    {"AnotherFileMeanwhile", true, false, Meanwhile::AnotherFile, 0},
    {"OverAFileMeanwhile", true, false, Meanwhile::OverAFile, 2},
    {"OverANewFileMeanwhile", true, false, Meanwhile::OverANewFile, 3},
    {"LoneWriterInPages", true, true, Meanwhile::Nothing, 3},
    {"LoneWriterClockStamps", false, false, Meanwhile::Nothing, 2},
    {"OverAFileClockStamps", false, false, Meanwhile::OverAFile, 2},
    {"OverANewFileClockStamps", false, false, Meanwhile::OverANewFile, 3},
};

class TwoClientLoneWriter : public FerryTest::TwoClientFixture,
                            public ::testing::WithParamInterface<std::tuple<EchoCase, ClientSettings>>
{
protected:
    TwoClientLoneWriter() : TwoClientFixture(std::get<1>(GetParam())) {}
};

} // namespace

TEST_P(TwoClientLoneWriter, TheEchoIsAskedAboutOnlyWhereTheDeltaCannotTell)
{
    const EchoCase& c = std::get<0>(GetParam());
    server.state().versions().setCounted(c.countedStamps);
    a->write("R/restored.txt", "the synced version", RESTORED - 86400);
    a->write("R/fresh.txt", "synced");
    ASSERT_TRUE(syncAll());
    if (c.inPages)
        server.sync().setPageSize(2);

    // A restored file, a fresh save, and a new file in new folders.
    const std::string restored = std::string(999, 'x') + "A";
    const std::string made = std::string(999, 'n') + "A";
    a->write("R/restored.txt", restored, RESTORED);
    a->write("R/fresh.txt", "saved a moment ago");
    a->write("N/deep/new.txt", made, RESTORED + 60);
    scan(*a);
    ASSERT_TRUE(a->worker().doSendFiles());

    // Another machine's text of the size and second of the file it saves over.
    const bool overNew = c.meanwhile == Meanwhile::OverANewFile;
    const std::string over = overNew ? "N/deep/new.txt" : "R/restored.txt";
    const std::string mine = overNew ? made : restored;
    const std::string other = mine.substr(0, mine.size() - 1) + "B";
    if (c.meanwhile == Meanwhile::AnotherFile)
    {
        ASSERT_TRUE(server.putFile(USER, own + "/R/other.txt", other));
    }
    else if (c.meanwhile != Meanwhile::Nothing)
    {
        ASSERT_TRUE(server.putFile(USER, own + "/" + over, other, overNew ? RESTORED + 60 : RESTORED));
    }

    server.recorder().clear();
    EXPECT_TRUE(a->worker().doSyncFromServer());
    EXPECT_EQ(c.asked, server.recorder().forPath(CHECKSUM).size());
    // Only what another machine wrote comes down.
    EXPECT_EQ(c.meanwhile == Meanwhile::Nothing ? 0u : 1u, server.recorder().forPath("/core/downloadfile").size());
    const bool overOne = c.meanwhile == Meanwhile::OverAFile || overNew;
    EXPECT_TRUE(mine == a->read(over)) << "A's file no longer holds A's text";
    EXPECT_TRUE((overOne ? std::vector<std::string>{other} : std::vector<std::string>{}) == conflictCopies(*a, over))
        << conflictCopies(*a, over).size();

    EXPECT_TRUE(syncAll());
    EXPECT_EQ("saved a moment ago", b->read("R/fresh.txt"));
    EXPECT_TRUE(mine == a->read(over)) << "A's file no longer holds A's text";
    if (c.meanwhile != Meanwhile::Nothing)
    {
        EXPECT_FALSE(placesOf(overOne ? over : "R/other.txt", other).empty())
            << "the other machine's text is nowhere";
    }
    else
    {
        EXPECT_TRUE(made == b->read("N/deep/new.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientLoneWriter,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientLoneWriter::ParamType>);
