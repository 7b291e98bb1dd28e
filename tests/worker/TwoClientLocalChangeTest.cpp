// Two clients of one account, and a local change that meets a sync at an
// awkward moment: a file renamed to another Unicode spelling of its name and
// then edited, and a folder removed between the upload of its files and the
// server's answer listing them. One item locally stays one item on the
// server, and what the user removed stays removed on both sides.
#include <atomic>
#include <map>
#include <sstream>
#include <tuple>
#include <gtest/gtest.h>
#include "scan/FSUtil.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "TwoClientFixture.h"

using FerryTest::SyncClient;

namespace {

const std::string COMPOSED = "Caf\xc3\xa9 na\xc3\xafve.txt";             // é, ï composed
const std::string DECOMPOSED = "Cafe\xcc\x81 nai\xcc\x88ve.txt";         // the same name, decomposed
const std::string DELTA = "/app/sync/getsyncdelta";

std::string listed(const FerryTest::SyncTree& tree)
{
    std::ostringstream out;
    for (const auto& entry : tree.entries)
        out << entry.first << ": " << entry.second << "\n";
    return out.str();
}

class TwoClientLocalChange : public FerryTest::TwoClientFixture,
                             public ::testing::WithParamInterface<FerryTest::ClientSettings>
{
protected:
    TwoClientLocalChange() : TwoClientFixture(GetParam()) {}
    ~TwoClientLocalChange() override { server.handlers().add(DELTA, original.handler, original.needsSession); }

    void SetUp() override { ASSERT_TRUE(server.handlers().find(DELTA, original)); }

    // Before the server answers the first delta request after which the
    // server holds `uploaded`, `action` runs: the user's doing between an
    // upload pass and the step that applies the server's records of it.
    void beforeTheDeltaListing(const std::string& uploaded, std::function<void()> action)
    {
        const FerryTest::HandlerRegistry::Route route = original;
        server.handlers().add(
            DELTA,
            [this, route, uploaded, action](FerryTest::Exchange& exchange) {
                FerryTest::TreeItem item;
                if (!fired && server.item(USER, own + "/" + uploaded, item) && !item.deleted)
                {
                    fired = true;
                    action();
                }
                route.handler(exchange);
            },
            original.needsSession);
    }

    // A writes Batch/Gone full of files; the upload pass has sent every file,
    // and the server's records of them are still to come when the user
    // removes the folder and alsoOnServer runs. The folder stays removed.
    void removeBatchGoneWhileListed(std::function<void()> alsoOnServer)
    {
        ASSERT_TRUE(syncAll(1));
        a->write("Batch/keep.txt", "kept");
        for (int i = 0; i < 40; ++i)
            a->write("Batch/Gone/Deep/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
        a->write("Batch/Gone/top.txt", "top");
        beforeTheDeltaListing("Batch/Gone/Deep/f39.txt", [this, alsoOnServer] {
            a->remove("Batch/Gone");
            alsoOnServer();
        });
        EXPECT_TRUE(syncAll());
        ASSERT_TRUE(fired);

        EXPECT_FALSE(a->exists("Batch/Gone"));
        EXPECT_FALSE(b->exists("Batch/Gone"));
        EXPECT_EQ("kept", b->read("Batch/keep.txt"));
        const FerryTest::SyncTree remote = serverTree();
        EXPECT_EQ(0u, remote.entries.count("Batch/Gone")) << listed(remote);
        expectAllEqual();
    }

    FerryTest::HandlerRegistry::Route original;
    std::atomic<bool> fired{false};
};

} // namespace

namespace {

// A file written under one spelling of its name, given another, then edited.
struct Spelling
{
    const char* name;
    std::string written;
    std::string renamedTo;
};

void PrintTo(const Spelling& spelling, std::ostream* out)
{
    *out << spelling.name;
}

const Spelling SPELLINGS[] = {
    {"ComposedRenamedToDecomposed", COMPOSED, DECOMPOSED},
    {"DecomposedKept", DECOMPOSED, DECOMPOSED},
    {"DecomposedRenamedToComposed", DECOMPOSED, COMPOSED},
};

class TwoClientSpelling : public FerryTest::TwoClientFixture,
                          public ::testing::WithParamInterface<std::tuple<Spelling, FerryTest::ClientSettings>>
{
protected:
    TwoClientSpelling() : TwoClientFixture(std::get<1>(GetParam())) {}

    // A writes the file under one spelling, both clients sync it, and A
    // renames it to the other spelling (or keeps it) and syncs again.
    void writeOnAThenRename(const Spelling& spelling)
    {
        ASSERT_TRUE(syncAll(1));
        a->write(spelling.written, "before the rename");
        ASSERT_TRUE(syncAll());
        if (spelling.renamedTo != spelling.written)
            a->rename(spelling.written, spelling.renamedTo);
        EXPECT_TRUE(syncAll());
    }
};

} // namespace

TEST_P(TwoClientSpelling, AnEditAfterARenameToAnotherUnicodeFormStaysOneFile)
{
    const Spelling& spelling = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(writeOnAThenRename(spelling));
    a->write(spelling.renamedTo, "edited after the rename, and longer");
    EXPECT_TRUE(syncAll());

    const FerryTest::SyncTree remote = serverTree();
    ASSERT_EQ(1u, remote.entries.size()) << listed(remote);
    EXPECT_EQ("edited after the rename, and longer", remote.entries.begin()->second.content);
    for (SyncClient* client : {a.get(), b.get()})
    {
        const FerryTest::SyncTree local = client->tree();
        ASSERT_EQ(1u, local.entries.size()) << (client == a.get() ? "A\n" : "B\n") << listed(local);
        EXPECT_EQ("edited after the rename, and longer", local.entries.begin()->second.content);
    }
    // B holds the name the server gives it.
    EXPECT_TRUE(b->tree() == remote) << b->tree().differences(remote);
}

TEST_P(TwoClientSpelling, AnEditFromTheOtherClientAfterARenameToAnotherUnicodeFormStaysOneFile)
{
    const Spelling& spelling = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(writeOnAThenRename(spelling));
    const FerryTest::SyncTree onB = b->tree();
    ASSERT_EQ(1u, onB.entries.size()) << listed(onB);
    b->write(onB.entries.begin()->first, "edited on B after the rename");
    EXPECT_TRUE(syncAll());

    for (SyncClient* client : {a.get(), b.get()})
    {
        const FerryTest::SyncTree local = client->tree();
        ASSERT_EQ(1u, local.entries.size()) << (client == a.get() ? "A\n" : "B\n") << listed(local);
        EXPECT_EQ("edited on B after the rename", local.entries.begin()->second.content);
    }
    const FerryTest::SyncTree remote = serverTree();
    ASSERT_EQ(1u, remote.entries.size()) << listed(remote);
}

INSTANTIATE_TEST_SUITE_P(Spellings, TwoClientSpelling,
    ::testing::Combine(::testing::ValuesIn(SPELLINGS),
        ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults)),
    [](const ::testing::TestParamInfo<TwoClientSpelling::ParamType>& info) {
        std::ostringstream name;
        name << std::get<0>(info.param).name << "_" << std::get<1>(info.param);
        return name.str();
    });

TEST_P(TwoClientLocalChange, AFolderRemovedWhileItsFilesAreListedStaysRemoved)
{
    ASSERT_NO_FATAL_FAILURE(removeBatchGoneWhileListed([] {}));
}

// A folder the client did not send itself, made inside the removed one on
// the server before the listing, does not bring the removed one back.
TEST_P(TwoClientLocalChange, AFolderRemovedWhileItsFilesAreListedStaysRemovedWithAFolderMadeInItMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(removeBatchGoneWhileListed(
        [this] { EXPECT_TRUE(server.makeFolder(USER, own + "/Batch/Gone/FromB")); }));
}

// Both clients turn one file into a folder. B has scanned its change before
// the poll that brings A's folder: the server's item is then of the new kind
// already, and B's change does not remove it.
TEST_P(TwoClientLocalChange, AFileTurnedIntoAFolderOnBothClientsKeepsBothFoldersFiles)
{
    ASSERT_TRUE(syncAll(1));
    a->write("plain.txt", "plain");
    ASSERT_TRUE(syncAll());
    a->remove("plain.txt");
    a->write("plain.txt/a.txt", "from A");
    b->remove("plain.txt");
    b->write("plain.txt/b.txt", "from B");
    clock.advance(20 * 120 + 1);
    a->worker().checkForFSChanges();
    ASSERT_TRUE(a->settle());
    FerryTest::TreeItem folder;
    ASSERT_TRUE(server.item(USER, own + "/plain.txt", folder));
    ASSERT_TRUE(folder.folder && !folder.deleted);
    // B's scan, before B's next poll.
    b->worker().restartFolderCheckActivity();
    ASSERT_NE(nullptr, b->worker().folderCheckActivity());
    b->worker().folderCheckActivity()->activity().wait();

    EXPECT_TRUE(syncAll(3, true));
    EXPECT_EQ("from A", serverRead("plain.txt/a.txt"));
    EXPECT_EQ("from B", serverRead("plain.txt/b.txt"));
    expectAllEqual();
}

// The server has a file that B, before the poll that brings it, has found
// under the other Unicode spelling of its name: one file, under the name the
// server has. Other text of B's waits beside a conflict copy of the server's
// and goes up under that name once the user has settled the conflict; the
// same text is the server's file already.
TEST_P(TwoClientLocalChange, ANameSpelledInTheOtherUnicodeFormOnEachSideStaysOneServerEntry)
{
    struct Case
    {
        std::string composed;
        std::string decomposed;
        const char* onB;
        std::vector<std::string> conflictCopies;
    };
    const std::vector<Case> cases = {
        {"\xc3\x9cn\xc3\xaf" "code.txt", "U\xcc\x88ni\xcc\x88" "code.txt", "B's own text", {"from A"}},
        {"\xc3\x9c" "ber.txt", "U\xcc\x88" "ber.txt", "from A", {}},
    };
    auto conflictCopies = [](const FerryTest::SyncTree& tree) {
        std::map<std::string, std::vector<std::string>> copies;
        for (const auto& entry : tree.entries)
        {
            const std::string name = Varmel::Sync::nfcForm(entry.first);
            const std::string::size_type mark = name.find("(Conflict_");
            if (mark != std::string::npos)
                copies[name.substr(0, mark)].push_back(entry.second.content);
        }
        return copies;
    };
    ASSERT_TRUE(syncAll(1));
    for (const Case& c : cases)
        a->write(c.composed, "from A");
    a->worker().fileChanged();
    ASSERT_TRUE(a->settle());
    // B's scan finds its files before its next poll.
    for (const Case& c : cases)
        b->write(c.decomposed, c.onB);
    b->worker().fileChanged();
    EXPECT_TRUE(b->settle());
    EXPECT_TRUE(syncAll());

    FerryTest::SyncTree remote = serverTree();
    EXPECT_EQ(cases.size(), remote.entries.size()) << listed(remote);
    auto copies = conflictCopies(b->tree(true));
    for (const Case& c : cases)
    {
        ASSERT_EQ(1u, remote.entries.count(c.composed)) << listed(remote);
        EXPECT_EQ("from A", remote.entries.at(c.composed).content) << c.composed;
        EXPECT_EQ(c.onB, b->read(c.decomposed));
        EXPECT_EQ(c.conflictCopies, copies[c.composed.substr(0, c.composed.rfind('.'))]) << c.composed;
        EXPECT_EQ("from A", a->read(c.composed));
    }

    // A changes its file again: the copy B left as it was makes way for the new one.
    const Case& conflicting = cases.front();
    a->write(conflicting.composed, "from A, again");
    EXPECT_TRUE(syncAll());
    EXPECT_EQ("from A, again", serverRead(conflicting.composed));
    EXPECT_EQ((std::vector<std::string>{"from A, again"}),
              conflictCopies(b->tree(true))[conflicting.composed.substr(0, conflicting.composed.rfind('.'))])
        << listed(b->tree(true));
    EXPECT_EQ(conflicting.onB, b->read(conflicting.decomposed));

    // B keeps its own text: it goes up under the server's name.
    for (const auto& entry : b->tree(true).entries)
        if (entry.first.find("(Conflict_") != std::string::npos)
            b->remove(entry.first);
    EXPECT_TRUE(syncAll());
    remote = serverTree();
    EXPECT_EQ(cases.size(), remote.entries.size()) << listed(remote);
    for (const Case& c : cases)
    {
        ASSERT_EQ(1u, remote.entries.count(c.composed)) << listed(remote);
        EXPECT_EQ(c.onB, remote.entries.at(c.composed).content) << c.composed;
        EXPECT_EQ(c.onB, a->read(c.composed));
    }
    EXPECT_EQ(cases.size(), a->tree().entries.size()) << listed(a->tree());
    EXPECT_EQ(cases.size(), b->tree(true).entries.size()) << listed(b->tree(true));
}

INSTANTIATE_TEST_SUITE_P(Settings, TwoClientLocalChange,
    ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults),
    [](const ::testing::TestParamInfo<FerryTest::ClientSettings>& info) {
        std::ostringstream name;
        name << info.param;
        return name.str();
    });
