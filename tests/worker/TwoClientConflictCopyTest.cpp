// Two clients change one file; the later one keeps its own text beside a
// conflict copy of the server's. The user settles it by removing the copy:
// the local text then goes up and every side ends with it, whatever the
// sizes and times of the two versions, and whatever else lies beside the
// file under a name that starts like a copy's. A local folder in the way of
// a server file is kept aside under a name of its own, also where the dated
// name is taken. A file put back at a name whose synced item the server
// removed is new there: no server version or removal at that name takes it.
#include <algorithm>
#include <map>
#include <vector>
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

namespace {

// The file a server move took away comes back at its old name on A, before
// A's scan has seen it, with the size and time the removed item had there;
// then the server changes that name.
struct BackAtARemovedName
{
    const char* name;
    bool movedBack;       // A's user moves it back (else: removes it and restores it from a backup)
    bool serverRemovesIt; // the server's new file at that name is removed again before A looks
    bool scanFirst;       // A's scan sees the file before A reads the server's change
    bool serverWrites;    // the server gets a new file at that name (else: no change there)
};

void PrintTo(const BackAtARemovedName& c, std::ostream* out)
{
    *out << c.name;
}

const BackAtARemovedName BACK_CASES[] = {
    {"MovedBackThenANewServerFile", true, false, false, true},
    {"RestoredThenANewServerFile", false, false, false, true},
    {"MovedBackThenANewServerFileRemoved", true, true, false, true},
    {"RestoredThenANewServerFileRemoved", false, true, false, true},
    {"MovedBackAndScannedThenANewServerFile", true, false, true, true},
    {"MovedBackAndNothingElse", true, false, false, false},
    {"RestoredAndNothingElse", false, false, false, false},
};

class TwoClientBackAtARemovedName
    : public FerryTest::TwoClientFixture,
      public ::testing::WithParamInterface<std::tuple<BackAtARemovedName, FerryTest::ClientSettings>>
{
protected:
    TwoClientBackAtARemovedName() : TwoClientFixture(std::get<1>(GetParam())) {}

};

} // namespace

// The removed item's record at that name stays as a tombstone with that
// size and time; the file that came back is not that item.
TEST_P(TwoClientBackAtARemovedName, NoServerChangeAtThatNameTakesTheFile)
{
    const BackAtARemovedName& c = std::get<0>(GetParam());
    ASSERT_TRUE(syncAll(1));
    ASSERT_TRUE(server.putFile(USER, own + "/data.bin", "the user's text", 1600000000));
    ASSERT_TRUE(syncAll());
    ASSERT_TRUE(server.moveItem(USER, own + "/data.bin", own + "/a.txt"));
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("the user's text", a->read("a.txt"));
    ASSERT_FALSE(a->exists("data.bin"));

    if (c.movedBack)
        a->rename("a.txt", "data.bin");
    else
    {
        a->remove("a.txt");
        a->write("data.bin", "the user's text", 1600000000);
    }
    if (c.scanFirst)
    {
        a->worker().checkForFSChanges();
        a->turn();
    }
    if (c.serverWrites)
    {
        ASSERT_TRUE(server.putFile(USER, own + "/data.bin", "another text, longer", 1600000900));
    }
    if (c.serverRemovesIt)
    {
        ASSERT_TRUE(server.removeItem(USER, own + "/data.bin"));
    }
    // A reads the server's change at its poll, before a scan.
    clock.advance(20 * 120 + 1);
    ASSERT_TRUE(a->settle());
    EXPECT_TRUE(syncAll());

    // The file stays; a new server file lands beside it as a copy, which
    // the user removes: then the file goes up. A removal takes nothing.
    EXPECT_EQ("the user's text", a->read("data.bin"));
    std::vector<std::string> copies;
    for (const auto& entry : a->tree(true).entries)
        if (entry.first.find("(Conflict_") != std::string::npos)
            copies.push_back(entry.first);
    if (c.serverWrites && !c.serverRemovesIt)
    {
        ASSERT_EQ(1u, copies.size());
        EXPECT_EQ("another text, longer", a->read(copies[0]));
        a->remove(copies[0]);
        EXPECT_TRUE(syncAll());
    }
    else
        EXPECT_TRUE(copies.empty());
    EXPECT_EQ("the user's text", serverRead("data.bin"));
    EXPECT_EQ("the user's text", b->read("data.bin"));
    EXPECT_FALSE(a->exists("a.txt"));
    EXPECT_FALSE(b->exists("a.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoClientBackAtARemovedName,
    ::testing::Combine(::testing::ValuesIn(BACK_CASES),
                       ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults)),
    [](const ::testing::TestParamInfo<TwoClientBackAtARemovedName::ParamType>& info) {
        std::ostringstream name;
        name << std::get<0>(info.param).name << "_" << std::get<1>(info.param);
        return name.str();
    });

namespace {

// A keeps its edit with B's text beside it as a conflict copy; then the
// server's file goes, and the copy is where B's text is kept.
struct CopyAfterARemoval
{
    const char* name;
    // How the server's file goes: A's user moves A's file away or removes
    // it (its removal goes up), or another machine removes it on the server.
    enum class Gone
    {
        MovedHere,
        RemovedHere,
        RemovedOnTheServer
    } gone;
    // The next server version at that name has the size and second of B's
    // text (the copy's), not a size of its own.
    bool copysSizeAndSecond;
};

void PrintTo(const CopyAfterARemoval& c, std::ostream* out)
{
    *out << c.name;
}

const CopyAfterARemoval COPY_CASES[] = {
    {"MovedHere", CopyAfterARemoval::Gone::MovedHere, false},
    {"RemovedHere", CopyAfterARemoval::Gone::RemovedHere, false},
    {"RemovedOnTheServer", CopyAfterARemoval::Gone::RemovedOnTheServer, false},
    {"MovedHereThenAVersionOfTheCopysSizeAndSecond", CopyAfterARemoval::Gone::MovedHere, true},
    {"RemovedOnTheServerThenAVersionOfTheCopysSizeAndSecond", CopyAfterARemoval::Gone::RemovedOnTheServer, true},
};

class TwoClientCopyAfterARemoval
    : public FerryTest::TwoClientFixture,
      public ::testing::WithParamInterface<std::tuple<CopyAfterARemoval, FerryTest::ClientSettings>>
{
protected:
    TwoClientCopyAfterARemoval() : TwoClientFixture(std::get<1>(GetParam())) {}
};

} // namespace

// An older conflict copy gives way to a newer one only when the server's
// version it holds was replaced there by the newer one. A removal's record
// names a version that is gone from the server: the copy may be its only
// place, and stays; so does a copy that only shares the newer version's
// size and second.
TEST_P(TwoClientCopyAfterARemoval, TheCopyOfAVersionTheServerNoLongerHasStays)
{
    const CopyAfterARemoval& c = std::get<0>(GetParam());
    const std::string file = "Docs/b.txt";
    const std::string fromB = "B's text, kept only in A's copy";
    ASSERT_TRUE(syncAll(1));
    a->write(file, "base", 1600000000);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("base", b->read(file));

    b->write(file, fromB, 1600000600);
    b->worker().checkForFSChanges();
    ASSERT_TRUE(b->settle());
    a->write(file, "A's edit", 1600000700, 300000000);
    a->worker().checkForFSChanges();
    ASSERT_TRUE(a->settle());
    ASSERT_EQ("A's edit", a->read(file));
    ASSERT_TRUE(std::vector<std::string>{fromB} == conflictCopies(*a, file)) << conflictCopies(*a, file).size();

    switch (c.gone)
    {
    case CopyAfterARemoval::Gone::MovedHere:
        a->rename(file, "Docs/notes.md");
        break;
    case CopyAfterARemoval::Gone::RemovedHere:
        a->remove(file);
        break;
    case CopyAfterARemoval::Gone::RemovedOnTheServer:
        ASSERT_TRUE(server.removeItem(USER, own + "/" + file));
        break;
    }
    EXPECT_TRUE(syncAll());
    ASSERT_EQ("", serverRead(file));
    ASSERT_TRUE(std::vector<std::string>{fromB} == conflictCopies(*a, file)) << conflictCopies(*a, file).size();

    // A's user saves the name again while another machine does too.
    if (c.gone != CopyAfterARemoval::Gone::RemovedOnTheServer)
        a->write(file, "A's next text", 1600001200, 300000000);
    const std::string next = c.copysSizeAndSecond ? std::string(fromB.size(), 'S') : "the server's next text";
    ASSERT_TRUE(server.putFile(USER, own + "/" + file, next, c.copysSizeAndSecond ? 1600000600 : 1600001300));
    EXPECT_TRUE(syncAll());

    std::vector<std::string> copies = conflictCopies(*a, file);
    std::sort(copies.begin(), copies.end());
    std::vector<std::string> expected{fromB, next};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(expected == copies) << copies.size() << " copies on A";
    EXPECT_EQ(next, serverRead(file));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoClientCopyAfterARemoval,
    ::testing::Combine(::testing::ValuesIn(COPY_CASES),
                       ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults)),
    [](const ::testing::TestParamInfo<TwoClientCopyAfterARemoval::ParamType>& info) {
        std::ostringstream name;
        name << std::get<0>(info.param).name << "_" << std::get<1>(info.param);
        return name.str();
    });
