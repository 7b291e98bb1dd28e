// A synced folder (or the sync folder itself) that is a link for a while,
// end to end against the loopback server: the server's changes below it are
// neither written through the link nor lost. They wait, nothing local at or
// above them is sent over them, and once a real folder is back they are
// placed; a folder that comes back lacking items gets them back from the
// server instead of deleting them there.
#include <cstdio>
#include <tuple>
#include <ostream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include "worker/UiEvent.h"
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

// What takes the link's place again.
enum class Back
{
    TheFolder,       // the folder the link led to, moved back
    TheFolderEdited, // the same, after the user edited d.txt behind the link
    AFolderWithout,  // a real folder that lacks d.txt and keep.txt
    NothingAtAll,    // the link is removed, nothing put in its place
    TheFolderLater   // the link is removed, and the folder moved back after a scan saw nothing there
};

// What another machine changes on the server while the link stands.
enum class Server
{
    EditsAndAdds, // changes d.txt and adds new.txt
    Adds,         // adds new.txt
    Nothing
};

struct Case
{
    const char* name;
    // "My Files" itself is the link, else "My Files/Docs".
    bool syncFolder;
    Back back;
    // What the other machine does meanwhile.
    Server server;
    // The program restarts while the link stands.
    bool restart;
    Settings settings;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    static const char* const names[] = {"fixture", "tuned", "program defaults"};
    return out << c.name << " (" << names[static_cast<int>(c.settings)] << ")";
}

class LinkedFolderFixture : public FerryTest::LocalToServerFixture
{
protected:
    // The conflict copies of a file beside it, by content.
    std::vector<std::string> conflictCopies(const std::string& relative)
    {
        std::vector<std::string> out;
        const std::string folder = relative.substr(0, relative.rfind('/'));
        const std::string base = relative.substr(folder.size() + 1, relative.rfind('.') - folder.size() - 1);
        for (Poco::DirectoryIterator it(localPath(folder)), end; it != end; ++it)
            if (it.name().compare(0, base.size() + 10, base + "(Conflict_") == 0)
                out.push_back(readLocal(folder + "/" + it.name()));
        return out;
    }

    std::string contentOf(const std::string& relative) const
    {
        return localExists(relative) ? readLocal(relative) : "<missing>";
    }

    // The user moves "Docs" (or the sync folder itself) elsewhere and links
    // it back: the link's path, and where the folder is now.
    void linkAway(bool syncFolder, std::string& linked, std::string& elsewhere)
    {
        linked = syncFolder ? myFiles() : localPath("Docs");
        elsewhere = dir / (syncFolder ? "elsewhere/My Files" : "elsewhere/Docs");
        Poco::File(dir / "elsewhere").createDirectories();
        ASSERT_EQ(0, std::rename(linked.c_str(), elsewhere.c_str()));
        ASSERT_EQ(0, ::symlink(elsewhere.c_str(), linked.c_str()));
    }
};

class LinkedFolderWait : public LinkedFolderFixture, public ::testing::WithParamInterface<Case>
{
protected:
    void SetUp() override { startWith(GetParam().settings); }
};

// Removals and moves on the server, with the sync folder itself (true) or a
// folder in it (false) as the link.
class LinkedFolderServerRemovals : public LinkedFolderFixture,
                                   public ::testing::WithParamInterface<std::tuple<bool, Settings>>
{
protected:
    void SetUp() override { startWith(std::get<1>(GetParam())); }
};

} // namespace

TEST_P(LinkedFolderWait, ServerChangesBelowItWaitAndArriveOnceARealFolderIsBack)
{
    const Case& c = GetParam();
    writeLocal("Docs/d.txt", "v1", nextChangeTime());
    writeLocal("Docs/keep.txt", "keep", nextChangeTime());
    syncUp();
    ASSERT_EQ("v1", serverRead("Docs/d.txt"));

    // The user moves the folder elsewhere and links it back.
    std::string linked;
    std::string elsewhere;
    events.clear();
    ASSERT_NO_FATAL_FAILURE(linkAway(c.syncFolder, linked, elsewhere));
    const std::string docs = c.syncFolder ? elsewhere + "/Docs" : elsewhere;
    cycle();

    // Another machine changes the folder on the server.
    const bool serverEdit = c.server == Server::EditsAndAdds;
    const bool serverAdds = c.server != Server::Nothing;
    const std::string added = serverAdds ? "new from the other machine" : "<missing>";
    if (serverEdit)
        serverWrite("Docs/d.txt", "v2 from the other machine");
    if (serverAdds)
        serverWrite("Docs/new.txt", "new from the other machine");
    log.clear();
    server.recorder().clear();
    for (int poll = 0; poll < 3; ++poll)
    {
        cycle();
        if (c.restart && poll == 0)
        {
            restartWorker();
            pass();
        }
    }

    // Nothing is written behind the link, nothing is taken away on the
    // server, and nothing blames the server.
    EXPECT_EQ("v1", dir.read((c.syncFolder ? "elsewhere/My Files/Docs" : "elsewhere/Docs") + std::string("/d.txt")));
    EXPECT_FALSE(Poco::File(docs + "/new.txt").exists());
    EXPECT_EQ(serverEdit ? "v2 from the other machine" : "v1", serverRead("Docs/d.txt"));
    EXPECT_EQ(serverAdds ? "new from the other machine" : "", serverRead("Docs/new.txt"));
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_TRUE(errorLines().empty()) << ::testing::PrintToString(errorLines());
    EXPECT_FALSE(log.contains("outside the sync folder"));
    EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeSyncError).empty());
    // The terminal is told once, a restart included, naming the folder that is a link.
    EXPECT_EQ(std::vector<std::string>{c.syncFolder ? "My Files" : "My Files/Docs"},
              events.texts(Varmel::Sync::LINKED_FOLDER_EVENT));

    EXPECT_EQ(0, events.count(Varmel::Sync::FOLDER_BACK_EVENT));

    // A real folder takes the link's place again.
    ASSERT_EQ(0, ::unlink(linked.c_str()));
    if (c.back == Back::TheFolderLater)
        scanLocal();
    if (c.back == Back::TheFolderEdited)
        dir.write((c.syncFolder ? "elsewhere/My Files/Docs" : "elsewhere/Docs") + std::string("/d.txt"),
                  "edited behind the link");
    if (c.back == Back::TheFolder || c.back == Back::TheFolderEdited || c.back == Back::TheFolderLater)
        ASSERT_EQ(0, std::rename(elsewhere.c_str(), linked.c_str()));
    else if (c.back == Back::AFolderWithout)
        writeLocal("Docs/mine.txt", "made in the new folder", nextChangeTime());
    // The edit is dated by the clock of the user's other edits: dated before
    // it, the edit below would go up dated after this one instead of by its
    // own time.
    if (c.back == Back::TheFolderEdited)
        setLocalTime("Docs/d.txt", nextChangeTime());
    for (int poll = 0; poll < 3; ++poll)
        cycle();

    EXPECT_EQ(added, contentOf("Docs/new.txt"));
    EXPECT_EQ(serverAdds ? added : "", serverRead("Docs/new.txt"));
    EXPECT_EQ("keep", contentOf("Docs/keep.txt")) << "what the folder lacked comes back";
    // The end of the link is told once too, once the folder lacks nothing.
    const std::vector<std::string> back{c.syncFolder ? "My Files" : "My Files/Docs"};
    EXPECT_EQ(back, events.texts(Varmel::Sync::FOLDER_BACK_EVENT));
    EXPECT_EQ("keep", serverRead("Docs/keep.txt"));
    if (c.back == Back::TheFolderEdited && serverEdit)
    {
        // Both changed it: the user's text stays, the other machine's lands beside it.
        EXPECT_EQ("edited behind the link", readLocal("Docs/d.txt"));
        EXPECT_EQ(std::vector<std::string>{"v2 from the other machine"}, conflictCopies("Docs/d.txt"));
        EXPECT_EQ("v2 from the other machine", serverRead("Docs/d.txt"));
        return;
    }
    const std::string expected = c.back == Back::TheFolderEdited ? "edited behind the link"
                                 : serverEdit                    ? "v2 from the other machine"
                                                                 : "v1";
    EXPECT_EQ(expected, contentOf("Docs/d.txt"));
    EXPECT_EQ(expected, serverRead("Docs/d.txt"));
    EXPECT_TRUE(conflictCopies("Docs/d.txt").empty()) << "the file here was the synced one";
    if (c.back == Back::AFolderWithout)
    {
        EXPECT_EQ("made in the new folder", serverRead("Docs/mine.txt"));
    }
    expectInStep();

    // From here on the folder syncs as any other: the user's next edit goes
    // up on top of what the other machine wrote, and a removal is sent.
    writeLocal("Docs/d.txt", expected + ", and a line more", nextChangeTime());
    Poco::File(localPath("Docs/keep.txt")).remove();
    cycle();
    EXPECT_EQ(expected + ", and a line more", serverRead("Docs/d.txt"));
    EXPECT_EQ("", serverRead("Docs/keep.txt"));
    expectInStep();
    EXPECT_EQ(back, events.texts(Varmel::Sync::FOLDER_BACK_EVENT));
}

namespace {

std::vector<Case> linkCases()
{
    const Settings any = Settings::Fixture;
    const std::vector<Case> base = {
        {"the folder moved back", false, Back::TheFolder, Server::EditsAndAdds, false, any},
        {"the folder moved back after a restart", false, Back::TheFolder, Server::EditsAndAdds, true, any},
        {"the folder moved back, edited behind the link", false, Back::TheFolderEdited, Server::EditsAndAdds, false,
         any},
        {"the folder moved back, edited behind the link, no server edit", false, Back::TheFolderEdited, Server::Adds,
         false, any},
        {"a real folder lacking the files", false, Back::AFolderWithout, Server::EditsAndAdds, false, any},
        {"a real folder lacking the files, no server edit", false, Back::AFolderWithout, Server::Adds, false, any},
        {"a real folder lacking the files, after a restart", false, Back::AFolderWithout, Server::Adds, true, any},
        {"a real folder lacking the files, nothing changed on the server", false, Back::AFolderWithout,
         Server::Nothing, false, any},
        {"the link removed", false, Back::NothingAtAll, Server::EditsAndAdds, false, any},
        {"the link removed, nothing changed on the server", false, Back::NothingAtAll, Server::Nothing, false, any},
        {"the sync folder moved back", true, Back::TheFolder, Server::EditsAndAdds, false, any},
        {"the sync folder moved back after a restart", true, Back::TheFolder, Server::EditsAndAdds, true, any},
        {"an empty sync folder", true, Back::AFolderWithout, Server::EditsAndAdds, false, any},
        {"an empty sync folder, nothing changed on the server", true, Back::AFolderWithout, Server::Nothing, false,
         any},
        {"the sync folder's link removed", true, Back::NothingAtAll, Server::EditsAndAdds, false, any},
        {"the sync folder moved back after a scan saw nothing there", true, Back::TheFolderLater,
         Server::EditsAndAdds, false, any},
        {"the folder moved back after a scan saw nothing there", false, Back::TheFolderLater,
         Server::EditsAndAdds, false, any},
    };
    std::vector<Case> all;
    for (Settings settings : {Settings::Fixture, Settings::Tuned, Settings::ProgramDefaults})
        for (Case c : base)
        {
            c.settings = settings;
            all.push_back(c);
        }
    return all;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, LinkedFolderWait, ::testing::ValuesIn(linkCases()));

// The server removes and moves items below the folder while it is a link: the
// removals wait like any other change, and the folder put back loses what the
// server removed or moved away; nothing stays behind that the server lacks,
// also where another item lived and went at a removed path meanwhile.
TEST_P(LinkedFolderServerRemovals, WaitAndAreAppliedOnceTheFolderIsBack)
{
    const bool syncFolder = std::get<0>(GetParam());
    writeLocal("Docs/d.txt", "v1", nextChangeTime());
    writeLocal("Docs/keep.txt", "keep", nextChangeTime());
    writeLocal("Docs/Sub/s.txt", "sub", nextChangeTime());
    syncUp();
    ASSERT_EQ("sub", serverRead("Docs/Sub/s.txt"));

    std::string linked;
    std::string elsewhere;
    ASSERT_NO_FATAL_FAILURE(linkAway(syncFolder, linked, elsewhere));
    cycle();

    serverRemove("Docs/keep.txt");
    serverMove("Docs/d.txt", "Docs/e.txt");
    serverRemove("Docs/Sub");
    for (int poll = 0; poll < 3; ++poll)
        cycle();
    const std::string behind = syncFolder ? "elsewhere/My Files/Docs/" : "elsewhere/Docs/";
    EXPECT_EQ("keep", dir.read(behind + "keep.txt")) << "nothing is removed behind the link";
    EXPECT_EQ("sub", dir.read(behind + "Sub/s.txt"));
    // Another machine puts a folder where Sub was, and a file where keep.txt
    // was, and removes them again: the removals this client asked for once
    // more are the newer ones now.
    serverMkdir("Docs/Sub");
    serverRemove("Docs/Sub");
    serverWrite("Docs/keep.txt", "keep, for a moment");
    serverRemove("Docs/keep.txt");
    cycle();

    ASSERT_EQ(0, ::unlink(linked.c_str()));
    ASSERT_EQ(0, std::rename(elsewhere.c_str(), linked.c_str()));
    for (int poll = 0; poll < 3; ++poll)
        cycle();
    EXPECT_EQ("<missing>", contentOf("Docs/keep.txt"));
    EXPECT_EQ("<missing>", contentOf("Docs/d.txt"));
    EXPECT_EQ("v1", contentOf("Docs/e.txt"));
    EXPECT_EQ("<missing>", contentOf("Docs/Sub"));
    expectInStep();
}

namespace {

std::string removalCaseName(const ::testing::TestParamInfo<LinkedFolderServerRemovals::ParamType>& info)
{
    static const char* const names[] = {"Fixture", "Tuned", "ProgramDefaults"};
    return std::string(std::get<0>(info.param) ? "SyncFolder_" : "Folder_") +
           names[static_cast<int>(std::get<1>(info.param))];
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Settings, LinkedFolderServerRemovals,
    ::testing::Combine(::testing::Bool(),
        ::testing::Values(Settings::Fixture, Settings::Tuned, Settings::ProgramDefaults)),
    removalCaseName);

namespace {

// The same pairs of the link's place and the settings.
using LinkedFolderMetFirstByAServerPass = LinkedFolderServerRemovals;

} // namespace

// The user swaps the folder for a link between two scans, and the server
// pass meets the link first, with another machine's changes below it: the
// pass marks the folder as one that was a link, as a scan would. A real
// folder that then takes the link's place lacking items gets them back from
// the server; the scan that finds them missing sends no removal.
TEST_P(LinkedFolderMetFirstByAServerPass, MarksItAndNoRemovalBelowItGoesOnceARealFolderIsBack)
{
    const bool syncFolder = std::get<0>(GetParam());
    writeLocal("Docs/d.txt", "v1", nextChangeTime());
    writeLocal("Docs/keep.txt", "keep", nextChangeTime());
    syncUp();
    ASSERT_EQ("keep", serverRead("Docs/keep.txt"));

    std::string linked;
    std::string elsewhere;
    ASSERT_NO_FATAL_FAILURE(linkAway(syncFolder, linked, elsewhere));
    serverWrite("Docs/d.txt", "v2 from the other machine");
    serverWrite("Docs/new.txt", "new from the other machine");
    events.clear();
    clock.advance(worker->syncFrequency() + 1);
    pass();
    EXPECT_EQ(std::vector<std::string>{syncFolder ? "My Files" : "My Files/Docs"},
              events.texts(Varmel::Sync::LINKED_FOLDER_EVENT));

    // A real folder without the synced files takes the link's place.
    ASSERT_EQ(0, ::unlink(linked.c_str()));
    writeLocal("Docs/mine.txt", "made in the new folder", nextChangeTime());
    server.recorder().clear();
    for (int poll = 0; poll < 3; ++poll)
        cycle();

    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("keep", serverRead("Docs/keep.txt"));
    EXPECT_EQ("keep", contentOf("Docs/keep.txt")) << "what the folder lacked comes back";
    EXPECT_EQ("v2 from the other machine", contentOf("Docs/d.txt"));
    EXPECT_EQ("new from the other machine", contentOf("Docs/new.txt"));
    EXPECT_EQ("made in the new folder", serverRead("Docs/mine.txt"));
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(Settings, LinkedFolderMetFirstByAServerPass,
    ::testing::Combine(::testing::Bool(),
        ::testing::Values(Settings::Fixture, Settings::Tuned, Settings::ProgramDefaults)),
    removalCaseName);
