// A removal made here meets what another machine did on the server: it saved
// into the removed folder (the folder comes back with what was saved, and
// the user hears why, once), it removed or moved the same item (nothing is
// left to send, and nothing is sent), or its files were being placed into
// the folder as the user removed it (not an error; they come again).
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "worker/ReplaceFileSystem.h"
#include "worker/UiEvent.h"
#include "RemovalFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

const char* const DELETE_PATH = "/app/explorer/deletefile";

class RemovedHere : public FerryTest::RemovalFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override { startWith(GetParam()); }

    // The folders told to come back, with how many items came back in each.
    std::vector<std::pair<std::string, int>> foldersBack() const
    {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& event : events.events())
            if (event.code == Varmel::Sync::FOLDER_COMES_BACK_EVENT)
                out.emplace_back(event.message, event.level);
        return out;
    }
};

} // namespace

// The other machine's saves reach the server before the removal here goes:
// brought by the server pass right before the removals, or seen by the look
// right before them. Either way the folder comes back holding them, the rest
// of it goes, and the user is told once which folder and how many items.
TEST_P(RemovedHere, AFolderThatComesBackBecauseAnotherMachineSavedIntoItIsToldOnce)
{
    struct Row
    {
        const char* name;
        bool passBeforeRemovals;
    };
    const Row rows[] = {{"brought by the server pass before the removals", true},
                        {"landed after that pass, seen by the look", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        syncTree({{"D/a.txt", "a"}, {"D/sub/b.txt", "b"}, {"keep.txt", "k"}});
        removeLocal("D");
        ASSERT_GT(scanLocal(), 0u);
        serverWrite("D/new.txt", "theirs");
        serverWrite("D/s2/new2.txt", "theirs too");
        if (row.passBeforeRemovals)
            pass();

        sendScannedChanges();
        settle();
        expectInStep();
        EXPECT_EQ((std::vector<std::string>{"D", "D/new.txt", "D/s2", "D/s2/new2.txt", "keep.txt"}),
                  serverTree().paths());
        EXPECT_EQ("theirs", readLocal("D/new.txt"));
        EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"My Files/D", 3}}), foldersBack());
        EXPECT_EQ(std::vector<std::string>(), errorLines());
        ASSERT_NO_FATAL_FAILURE(cleanSlate());
    }
}

// What the server pass just took in from another machine (a removal of the
// same item, or a move of it elsewhere) leaves nothing at the path: no
// removal goes for it, and no error is logged.
TEST_P(RemovedHere, NoRemovalGoesForWhatTheServerPassTookInAsGone)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> synced;
        const char* removedHere;
        std::function<void(RemovedHere&)> elsewhere;
        std::vector<std::string> serverPaths;
    };
    const Row rows[] = {
        {"a folder removed on both machines",
         {{"D/a.txt", "a"}, {"D/b.txt", "b"}, {"D/sub/c.txt", "c"}, {"keep.txt", "k"}},
         "D",
         [](RemovedHere& t) { t.serverRemove("D"); },
         {"keep.txt"}},
        {"a file removed on both machines",
         {{"F/x.txt", "x"}, {"F/y.txt", "y"}},
         "F/x.txt",
         [](RemovedHere& t) { t.serverRemove("F/x.txt"); },
         {"F", "F/y.txt"}},
        {"a folder removed here that another machine moved",
         {{"M/a.txt", "a"}, {"M/sub/c.txt", "c"}},
         "M",
         [](RemovedHere& t) { t.serverMove("M", "N"); },
         {"N", "N/a.txt", "N/sub", "N/sub/c.txt"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        syncTree(row.synced);
        removeLocal(row.removedHere);
        ASSERT_GT(scanLocal(), 0u);
        row.elsewhere(*this);
        ASSERT_TRUE(pass());
        server.recorder().clear();

        sendScannedChanges();
        EXPECT_EQ(0, requestCount(DELETE_PATH));
        settle();
        expectInStep();
        EXPECT_EQ(row.serverPaths, serverTree().paths());
        EXPECT_EQ(std::vector<std::string>(), errorLines());
        ASSERT_NO_FATAL_FAILURE(cleanSlate());
    }
}

namespace {

// Removes items of the sync root, as the user does, right after given files
// the server pass places have been put into place: each pair once, in turn.
class RemovedWhilePlaced : public Varmel::Sync::ReplaceFileSystem
{
public:
    bool rename(const std::string& from, const std::string& to, int& error) override
    {
        const bool renamed = ReplaceFileSystem::rename(from, to, error);
        if (renamed && !removals.empty() && to == removals.front().first)
        {
            Poco::File(removals.front().second).remove(true);
            if (once)
                removals.erase(removals.begin());
        }
        return renamed;
    }

    // The file placed, and the item removed then.
    std::vector<std::pair<std::string, std::string>> removals;
    // False: the first pair stays, for every time its file is placed.
    bool once = true;
};

} // namespace

// The user removes a folder, or files in it, while the server pass places
// another machine's files there. Not an error: the log names what went and
// says what comes next. What went was never shown here, so it is not taken
// for seen (its removal would take the other machine's files): the pass is
// not stored, the next one places it again, and a folder comes back with
// it, which the user is told of; what the folder held before goes on the
// server.
TEST_P(RemovedHere, WhatIsRemovedWhileTheServerPassPlacesItComesAgain)
{
    struct Row
    {
        const char* name;
        // Placed, then removed (below "My Files"), in turn.
        std::vector<std::pair<std::string, std::string>> removals;
        const char* told;
        std::vector<std::string> serverPaths;
        std::vector<std::pair<std::string, int>> foldersBack;
    };
    // Placed deepest and last first: a.txt is the last file put into D.
    const Row rows[] = {
        {"the folder",
         {{"D/a.txt", "D"}},
         "The folder My Files/D was removed here while",
         {"D", "D/a.txt", "D/b.txt", "keep.txt"},
         {{"My Files/D", 2}}},
        {"a file placed before",
         {{"D/a.txt", "D/b.txt"}},
         "1 file placed into My Files/D by this pass were removed here meanwhile (My Files/D/b.txt among them)",
         {"D", "D/a.txt", "D/b.txt", "D/old.txt", "keep.txt"},
         {}},
        // The next pass finds a.txt in place, and the user removes it before
        // that pass comes to it.
        {"a file found in place by the next pass",
         {{"D/a.txt", "D/b.txt"}, {"D/b.txt", "D/a.txt"}},
         "1 file placed into My Files/D by this pass were removed here meanwhile (My Files/D/b.txt among them)",
         {"D", "D/a.txt", "D/b.txt", "D/old.txt", "keep.txt"},
         {}},
    };
    RemovedWhilePlaced fileSystem;
    replaceFileSystem = &fileSystem;
    startWith(GetParam());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        syncTree({{"D/old.txt", "old"}, {"keep.txt", "k"}});
        serverWrite("D/a.txt", "their a");
        serverWrite("D/b.txt", "their b");
        for (const auto& removal : row.removals)
            fileSystem.removals.emplace_back(localPath(removal.first), localPath(removal.second));

        clock.advance(worker->syncFrequency() + 1);
        EXPECT_FALSE(pass()) << "not stored: the next pass places what went again";
        EXPECT_FALSE(Poco::File(localPath(row.removals.front().second)).exists());
        EXPECT_EQ(std::vector<std::string>(), errorLines());
        int told = 0;
        for (const auto& line : log.lines())
            told += line.text.find(row.told) != std::string::npos;
        EXPECT_EQ(1, told);
        EXPECT_EQ(0u, activities(Varmel::Sync::FSActivity::TypeSyncError).size());

        // The next polls.
        for (int poll = 0; poll < 2; ++poll)
        {
            clock.advance(worker->syncFrequency() + 1);
            settle();
        }
        expectInStep();
        EXPECT_EQ(row.serverPaths, serverTree().paths());
        EXPECT_EQ("their a", readLocal("D/a.txt"));
        EXPECT_EQ("their b", readLocal("D/b.txt"));
        EXPECT_EQ(row.foldersBack, foldersBack());
        EXPECT_EQ(std::vector<std::string>(), errorLines());
        EXPECT_EQ(0u, activities(Varmel::Sync::FSActivity::TypeSyncError).size());
        fileSystem.removals.clear();
        ASSERT_NO_FATAL_FAILURE(cleanSlate());
    }
}

// A first sync brings what the server held, not saves another machine made
// into a folder the user had: a folder removed while its first sync places
// it (the pass goes on placing, which makes the folder again) comes back
// whole, nothing of it is removed on the server, and no line says another
// machine saved into it (each subfolder gone with it was said to come back
// so).
TEST_P(RemovedHere, AFolderRemovedWhileTheFirstSyncPlacesItComesBackWithoutTheLineOfAnotherMachine)
{
    RemovedWhilePlaced fileSystem;
    replaceFileSystem = &fileSystem;
    std::vector<std::string> files;
    for (int sub = 0; sub < 4; ++sub)
        for (int i = 0; i < 3; ++i)
            files.push_back("Big/s" + std::to_string(sub) + "/f" + std::to_string(i) + ".txt");
    for (const std::string& file : files)
        serverWrite(file, "text of " + file);
    serverWrite("keep.txt", "k");
    // Placed deepest and last first, each folder after its files: Big goes
    // once s3 is in place and the first file of s2 with it, and the pass goes
    // on with s2, which it makes again.
    fileSystem.removals = {{localPath("Big/s2/f2.txt"), localPath("Big")}};
    startWith(GetParam(), false);

    EXPECT_FALSE(pass()) << "not stored: the next pass places what went again";
    EXPECT_FALSE(localExists("Big/s3"));
    EXPECT_EQ(1, log.count("The folder My Files/Big/s3 was removed here while the server's changes were placed into "
                           "it"));
    for (const auto& line : log.texts())
        if (line.find("was removed here while") != std::string::npos)
            EXPECT_NE(std::string::npos, line.find("nothing of it is removed on the server")) << line;
    for (int poll = 0; poll < 2; ++poll)
    {
        clock.advance(worker->syncFrequency() + 1);
        settle();
    }
    expectInStep();
    for (const std::string& file : files)
        EXPECT_EQ("text of " + file, readLocal(file)) << file;
    EXPECT_EQ(18u, serverTree().paths().size());
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{}), foldersBack());
    EXPECT_EQ(std::vector<std::string>(), errorLines());
}

// A folder removed here stays removed below what came back: under delete
// approval its removal waits, and each later save of another machine into
// a subfolder of it brings that subfolder back too, whether a scan found the
// held removal again right before or not. The user is told once, of the
// topmost folder, that the rest waits for approval (not that it is removed),
// and not again at every pass that brings more.
TEST_P(RemovedHere, AFolderThatComesBackWhileItsRemovalWaitsForApprovalIsToldOnceSo)
{
    std::vector<std::pair<std::string, std::string>> synced;
    for (int sub = 0; sub < 3; ++sub)
        for (int i = 0; i < 4; ++i)
            synced.emplace_back("D/s" + std::to_string(sub) + "/f" + std::to_string(i) + ".txt", "d");
    for (int i = 0; i < 48; ++i)
        synced.emplace_back("other/f" + std::to_string(i) + ".txt", "o");
    syncTree(synced);
    removeLocal("D");
    cycle();
    EXPECT_EQ(1, events.count(6)) << "the removals wait for approval";
    // The saves land between the scans that look for the held removals, and
    // at one.
    for (int sub = 0; sub < 3; ++sub)
    {
        const std::string saved = "D/s" + std::to_string(sub) + "/new.txt";
        serverWrite(saved, "theirs");
        if (sub == 1)
            cycle();
        else
        {
            clock.advance(worker->syncFrequency() + 1);
            pass();
        }
        EXPECT_EQ("theirs", readLocal(saved));
    }
    EXPECT_EQ(1, events.count(6)) << "the same request";
    std::size_t onServer = 0;
    for (const std::string& path : serverTree().paths())
        onServer += path.compare(0, 2, "D/") == 0;
    EXPECT_EQ(3u + 12u + 3u, onServer) << "nothing of D is removed while the approval waits";
    int lines = 0;
    for (const auto& event : events.events())
        if (event.code == Varmel::Sync::FOLDER_COMES_BACK_EVENT)
        {
            ++lines;
            EXPECT_EQ("My Files/D", event.message);
            EXPECT_EQ(1, event.level);
            EXPECT_TRUE(event.flag) << "the rest waits for delete approval";
        }
    EXPECT_EQ(1, lines);
}

// Something that removes such files as they come (a cleaner, a scanner)
// holds no pass back for ever: after a few passes that were not stored, the
// rest of the pass goes ahead and only the files that keep going wait for
// their next try.
TEST_P(RemovedHere, APassWhoseFilesKeepGoingIsStoredWithoutThemAfterAFewTries)
{
    RemovedWhilePlaced fileSystem;
    replaceFileSystem = &fileSystem;
    startWith(GetParam());
    syncTree({{"D/old.txt", "old"}});
    serverWrite("D/a.txt", "their a");
    serverWrite("D/b.txt", "their b");
    fileSystem.removals = {{localPath("D/b.txt"), localPath("D/b.txt")}};
    fileSystem.once = false;

    int passes = 0;
    while (passes < 10 && !pass())
        ++passes;
    EXPECT_EQ(2, passes);
    EXPECT_EQ("their a", readLocal("D/a.txt"));
    EXPECT_FALSE(Poco::File(localPath("D/b.txt")).exists());
    EXPECT_EQ(std::vector<std::string>(), errorLines());

    fileSystem.removals.clear();
    clock.advance(worker->syncFrequency() + 1);
    settle();
    expectInStep();
    EXPECT_EQ((std::vector<std::string>{"D", "D/a.txt", "D/b.txt", "D/old.txt"}), serverTree().paths());
    EXPECT_EQ("their b", readLocal("D/b.txt"));
}

// A file this client had stored the version of was shown here: the server
// sending that version again (a pass whose status set stayed) and the user
// removing the file while the pass runs is the user's removal, not a file of
// that pass gone; the pass is stored.
TEST_P(RemovedHere, AFileShownHereAndRemovedWhileThePassRunsIsTheUsersRemoval)
{
    RemovedWhilePlaced fileSystem;
    replaceFileSystem = &fileSystem;
    startWith(GetParam());
    syncTree({{"D/old.txt", "old"}});
    const std::string before = storedStatus();
    serverWrite("D/a.txt", "their a");
    clock.advance(worker->syncFrequency() + 1);
    ASSERT_TRUE(pass());
    ASSERT_EQ("their a", readLocal("D/a.txt"));
    db->setStatusSet(own, before);
    serverWrite("D/z.txt", "their z");
    fileSystem.removals = {{localPath("D/z.txt"), localPath("D/a.txt")}};

    clock.advance(worker->syncFrequency() + 1);
    EXPECT_TRUE(pass());
    for (const auto& line : log.lines())
        EXPECT_EQ(std::string::npos, line.text.find("removed here meanwhile")) << line.text;
    settle();
    expectInStep();
    EXPECT_EQ("their z", readLocal("D/z.txt"));
    EXPECT_EQ(std::vector<std::string>(), errorLines());
}

INSTANTIATE_TEST_SUITE_P(Settings, RemovedHere, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         FerryTest::RemovalFixture::settingsName);
