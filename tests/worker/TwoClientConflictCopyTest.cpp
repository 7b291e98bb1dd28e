// Two clients change one file; the later one keeps its own text beside a
// conflict copy of the server's. The user settles it by removing the copy:
// the local text then goes up and every side ends with it, whatever the
// sizes and times of the two versions, and whatever else lies beside the
// file under a name that starts like a copy's. A local folder in the way of
// a server file is kept aside under a name of its own, also where the dated
// name is taken.
#include <map>
#include <sstream>
#include <tuple>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include "worker/LocalFileState.h"
#include "TwoClientFixture.h"

using FerryTest::SyncClient;

namespace {

struct KeptText
{
    const char* name;
    // What A and B save over the synced "base" (A first), and when.
    const char* fromA;
    long long aTime;
    const char* fromB;
    long long bTime;
    long bNanos;
    // Before the change, a folder beside doc.txt whose name starts as a
    // copy of it would: the copy of a folder that stood in a server file's way.
    bool folderNamedLikeACopy;
};

void PrintTo(const KeptText& c, std::ostream* out)
{
    *out << c.name;
}

const KeptText CASES[] = {
    {"OtherSizes", "A's text", 1600000600, "B's longer text", 1600000700, 0, false},
    {"TheSameSize", "AAAA", 1600000600, "BBBB", 1600000601, 0, false},
    {"TheSameSizeAndSecond", "AAAA", 1600000600, "BBBB", 1600000600, 250000000, false},
    {"BesideAFolderNamedLikeACopy", "A's text", 1600000600, "B's longer text", 1600000700, 0, true},
};

class TwoClientConflictCopy : public FerryTest::TwoClientFixture,
                              public ::testing::WithParamInterface<std::tuple<KeptText, FerryTest::ClientSettings>>
{
protected:
    TwoClientConflictCopy() : TwoClientFixture(std::get<1>(GetParam())) {}

    // The conflict copies (files) at the top of B's My Files, by path.
    std::map<std::string, std::string> copiesOnB()
    {
        std::map<std::string, std::string> copies;
        for (const auto& entry : b->tree(true).entries)
            if (!entry.second.folder && entry.first.find('/') == std::string::npos &&
                entry.first.find("(Conflict_") != std::string::npos)
                copies[entry.first] = entry.second.content;
        return copies;
    }
};

} // namespace

TEST_P(TwoClientConflictCopy, RemovingTheCopySendsTheLocalText)
{
    const KeptText& c = std::get<0>(GetParam());
    ASSERT_TRUE(syncAll(1));
    a->write("doc.txt", "base", 1600000000);
    if (c.folderNamedLikeACopy)
        a->write("doc(Conflict_2020-01-01 00-00-00).txt/inside.txt", "inside");
    ASSERT_TRUE(syncAll());
    expectAllEqual();

    a->write("doc.txt", c.fromA, c.aTime);
    b->write("doc.txt", c.fromB, c.bTime, c.bNanos);
    EXPECT_TRUE(syncAll());
    ASSERT_EQ(c.fromB, b->read("doc.txt"));
    const std::map<std::string, std::string> copies = copiesOnB();
    ASSERT_EQ(1u, copies.size());
    ASSERT_EQ(c.fromA, copies.begin()->second);
    ASSERT_EQ(c.fromA, serverRead("doc.txt"));

    // B's user keeps B's text.
    b->remove(copies.begin()->first);
    EXPECT_TRUE(syncAll());
    EXPECT_EQ(c.fromB, serverRead("doc.txt"));
    EXPECT_EQ(c.fromB, a->read("doc.txt"));
    // B's file keeps its own time; the server dates the kept text no earlier
    // than the moment B took A's version in, so A takes it for the later one.
    const FerryTest::SyncTree remote = serverTree();
    EXPECT_TRUE(a->tree() == remote) << "A | server\n" << a->tree().differences(remote);
    EXPECT_EQ(c.fromB, b->read("doc.txt"));
    if (c.folderNamedLikeACopy)
    {
        EXPECT_EQ("inside", b->read("doc(Conflict_2020-01-01 00-00-00).txt/inside.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoClientConflictCopy,
    ::testing::Combine(::testing::ValuesIn(CASES),
                       ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults)),
    [](const ::testing::TestParamInfo<TwoClientConflictCopy::ParamType>& info) {
        std::ostringstream name;
        name << std::get<0>(info.param).name << "_" << std::get<1>(info.param);
        return name.str();
    });

namespace {

class TwoClientItemInTheWay : public FerryTest::TwoClientFixture,
                              public ::testing::WithParamInterface<FerryTest::ClientSettings>
{
protected:
    TwoClientItemInTheWay() : TwoClientFixture(GetParam()) {}
};

} // namespace

// B's new folder "Item" is in the way of A's new file of that name, and the
// name B's folder would be kept under is taken (an item kept aside in the
// same second before, by either client): it gets a number, the file takes
// its place and nothing waits.
TEST_P(TwoClientItemInTheWay, AFolderKeptAsideWhereItsDatedNameIsTakenGetsANumber)
{
    ASSERT_TRUE(syncAll(1));
    b->write("Item/inside.txt", "B's folder");
    const struct timespec times[2] = {{1600000300, 0}, {1600000300, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, b->path("Item").c_str(), times, 0));
    const std::string dated = Varmel::Sync::FSWorker::conflictFileName(
        "Item", Varmel::Sync::LocalFileState::of(b->path("Item")).modified, false);
    b->write(dated + "/earlier.txt", "kept aside before");
    a->write("Item", "A's file", 1600000600);
    a->worker().checkForFSChanges();
    ASSERT_TRUE(a->settle());

    EXPECT_TRUE(syncAll());
    EXPECT_EQ("A's file", b->read("Item"));
    EXPECT_EQ("kept aside before", b->read(dated + "/earlier.txt"));
    const std::string numbered = dated.substr(0, dated.size() - 1) + "_2)";
    EXPECT_EQ("B's folder", b->read(numbered + "/inside.txt"));
    EXPECT_EQ("B's folder", serverRead(numbered + "/inside.txt"));
    expectAllEqual();
}

INSTANTIATE_TEST_SUITE_P(Settings, TwoClientItemInTheWay,
                         ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<FerryTest::ClientSettings>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });
