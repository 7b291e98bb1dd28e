// The echo of an upload is asked about (the server's checksum of it) only
// where the delta that brings it cannot show that nobody else wrote the
// file: on a server that counts its changes, a client that was the only
// writer since its last pass asks nothing, whatever its files' dates; where
// another machine wrote over one of them, on a server whose stamps leave
// gaps between versions, or in a delta handed out in pages, it asks about
// each file it sent.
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
    OverAFile    // another machine saves over a file A sent: its size and second, other bytes
};

struct EchoCase
{
    const char* name;
    bool countedStamps;
    bool inPages;
    Meanwhile meanwhile;
    // Checksums asked of the three files A sent.
    std::size_t asked;
};

std::ostream& operator<<(std::ostream& out, const EchoCase& c)
{
    return out << c.name;
}

const EchoCase CASES[] = {
    {"LoneWriter", true, false, Meanwhile::Nothing, 0},
    {"AnotherFileMeanwhile", true, false, Meanwhile::AnotherFile, 0},
    {"OverAFileMeanwhile", true, false, Meanwhile::OverAFile, 3},
    {"LoneWriterInPages", true, true, Meanwhile::Nothing, 3},
    {"LoneWriterClockStamps", false, false, Meanwhile::Nothing, 3},
    {"OverAFileClockStamps", false, false, Meanwhile::OverAFile, 3},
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
    ASSERT_TRUE(syncAll());
    if (c.inPages)
        server.sync().setPageSize(2);

    // A restored file, a fresh save, and one in new folders.
    const std::string restored = std::string(999, 'x') + "A";
    a->write("R/restored.txt", restored, RESTORED);
    a->write("R/fresh.txt", "saved a moment ago");
    a->write("N/deep/new.txt", "in new folders", RESTORED + 60);
    scan(*a);
    ASSERT_TRUE(a->worker().doSendFiles());

    const std::string other = std::string(999, 'x') + "B";
    if (c.meanwhile == Meanwhile::AnotherFile)
    {
        ASSERT_TRUE(server.putFile(USER, own + "/R/other.txt", other));
    }
    else if (c.meanwhile == Meanwhile::OverAFile)
    {
        ASSERT_TRUE(server.putFile(USER, own + "/R/restored.txt", other, RESTORED));
    }

    server.recorder().clear();
    EXPECT_TRUE(a->worker().doSyncFromServer());
    EXPECT_EQ(c.asked, server.recorder().forPath(CHECKSUM).size());
    // Only what another machine wrote comes down.
    EXPECT_EQ(c.meanwhile == Meanwhile::Nothing ? 0u : 1u, server.recorder().forPath("/core/downloadfile").size());
    EXPECT_TRUE(restored == a->read("R/restored.txt")) << "A's file no longer holds A's text";
    EXPECT_TRUE((c.meanwhile == Meanwhile::OverAFile ? std::vector<std::string>{other} : std::vector<std::string>{}) ==
                conflictCopies(*a, "R/restored.txt"))
        << conflictCopies(*a, "R/restored.txt").size();

    EXPECT_TRUE(syncAll());
    EXPECT_EQ("saved a moment ago", b->read("R/fresh.txt"));
    EXPECT_EQ("in new folders", b->read("N/deep/new.txt"));
    EXPECT_TRUE(restored == a->read("R/restored.txt")) << "A's file no longer holds A's text";
    if (c.meanwhile != Meanwhile::Nothing)
    {
        EXPECT_FALSE(placesOf(c.meanwhile == Meanwhile::OverAFile ? "R/restored.txt" : "R/other.txt", other).empty())
            << "the other machine's text is nowhere";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientLoneWriter,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientLoneWriter::ParamType>);
