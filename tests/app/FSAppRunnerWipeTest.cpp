// Block, wipe and reset: what the client synced goes, everything else stays,
// with a running worker, with one that was only created, and with folder
// names and offline folders that point at places a wipe must never remove.
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include "app/RemoteFixture.h"
#include "store/FSActivity.h"
#include "worker/FOOfflineEntry.h"
#include "support/LogCapture.h"
#include "worker/FSWorker.h"

namespace FerryTest {
namespace {

using Varmel::Sync::FSActivity;

class FSAppRunnerWipeTest : public RemoteFixture
{
protected:
    bool exists(const std::string& path) { return Poco::File(path).exists(); }
    // Every file and folder below the path, as relative paths.
    std::vector<std::string> tree(const std::string& root)
    {
        std::vector<std::string> out;
        std::vector<std::string> names;
        Poco::File(root).list(names);
        for (const std::string& name : names)
        {
            const std::string path = root + "/" + name;
            out.push_back(name);
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                for (const std::string& below : tree(path))
                    out.push_back(name + "/" + below);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Every seeded file below the roots, as the client recorded it.
    void recordSeeded()
    {
        for (const char* path : {"My Files/Docs", "My Files/Docs/a.txt", "My Files/link", "Shared with Me/b.txt",
                                 "Network Folders/n.txt", "Team Folders/t.txt"})
            recordSynced(path, std::string(path) == "My Files/Docs");
        recordMirrored(home + "/net", home + "/net/n.txt");
        recordMirrored(home + "/download", home + "/download/d.txt");
        recordMirrored(home + "/backup", home + "/backup/b.txt");
    }
    int activities()
    {
        std::vector<Varmel::Sync::FSActivityPtr> activity;
        runner->getSyncDB()->activityCollectionGet(activity, -3);
        return static_cast<int>(activity.size());
    }
    // The roots a wipe removes and the things beside them that it keeps.
    void seedFiles()
    {
        temp.write("home/sync/My Files/Docs/a.txt", "a");
        temp.write("home/sync/Shared with Me/b.txt", "b");
        temp.write("home/sync/Network Folders/n.txt", "n");
        temp.write("home/sync/Team Folders/t.txt", "t");
        temp.write("home/sync/keep.txt", "k");
        temp.write("home/sync/Other/o.txt", "o");
        temp.write("home/net/n.txt", "n");
        temp.write("home/download/d.txt", "d");
        temp.write("home/backup/b.txt", "b");
        temp.write("home/outside/precious.txt", "p");
        temp.write("home/data/.cache/c.bin", "c");
        temp.write("home/data/profile.png", "p");
        ASSERT_EQ(0, ::symlink((home + "/outside").c_str(), (home + "/sync/My Files/link").c_str()));
    }
    void expectWiped()
    {
        for (const char* gone : {"sync/My Files", "sync/Shared with Me", "sync/Network Folders", "sync/Team Folders",
                                 "net", "download", "data/.cache", "data/profile.png"})
            EXPECT_FALSE(exists(home + "/" + gone)) << gone;
        for (const char* kept : {"sync/keep.txt", "sync/Other/o.txt", "backup/b.txt", "outside/precious.txt",
                                 "data/syncclient.db", "data/offline.db"})
            EXPECT_TRUE(exists(home + "/" + kept)) << kept;

        std::vector<std::string> folders, paths;
        runner->getSyncDB()->getSyncFolders(folders);
        runner->getSyncDB()->getLimitPaths(paths);
        EXPECT_TRUE(folders.empty());
        EXPECT_TRUE(paths.empty());
        EXPECT_EQ(0, activities());
        EXPECT_TRUE(storedJobs().empty());
        EXPECT_EQ("", config("url"));
        EXPECT_EQ("", config("profile"));
        EXPECT_TRUE(events.contains(28, "Wipe"));
        EXPECT_TRUE(events.contains(4, "Admin has blocked and issued remote wipe of this client. Login disallowed"));
        EXPECT_EQ(1, events.count(18));
    }
    void addJobs()
    {
        addJob(home + "/net", 0);
        addJob(home + "/download", 2);
        addJob(home + "/backup", 1);
    }
};

TEST_F(FSAppRunnerWipeTest, AWipeReleasesARunningWorkerAndRemovesOnlyTheSyncedRoots)
{
    seedFiles();
    buildAndStart();
    ASSERT_TRUE(runner->isRunning());
    seedSyncDB();
    addJobs();
    recordSeeded();
    const std::string clientId = config("RMC_CLIENT_ID");
    runner->processLoginBlockedAndWipe();
    EXPECT_FALSE(runner->getSyncWorker());
    EXPECT_FALSE(runner->getOfflineFilesManager());
    EXPECT_TRUE(runner->getRMCWorker());
    expectWiped();
    EXPECT_EQ(clientId, config("RMC_CLIENT_ID"));
}

TEST_F(FSAppRunnerWipeTest, AWipeAlsoReleasesAWorkerThatWasOnlyCreated)
{
    seedFiles();
    build();
    runner->openStartGate();
    runner->startup(true);
    // No account: the worker exists but does not run.
    ASSERT_TRUE(runner->getSyncWorker());
    ASSERT_FALSE(runner->isRunning());
    seedSyncDB();
    addJobs();
    recordSeeded();
    const std::string clientId = config("RMC_CLIENT_ID");
    runner->processLoginBlockedAndWipe();
    EXPECT_FALSE(runner->getSyncWorker());
    expectWiped();
    EXPECT_EQ(clientId, config("RMC_CLIENT_ID"));
}

TEST_F(FSAppRunnerWipeTest, ABlockForgetsTheAccountAndKeepsEveryFile)
{
    seedFiles();
    build();
    storeAccount();
    seedSyncDB();
    addJobs();
    const std::string before = runner->getSyncDB()->getConfigValue("config", "RMC_CLIENT_ID", "");
    runner->openStartGate();
    runner->getSyncDB()->setConfigValue("config", "disablesync", "0");
    runner->getSyncDB()->setConfigValue("config", "url", "");
    runner->startup(true);
    ASSERT_TRUE(runner->getSyncWorker());
    ASSERT_FALSE(runner->isRunning());

    runner->processLoginBlocked();
    EXPECT_FALSE(runner->getSyncWorker());
    EXPECT_EQ("", config("profile"));
    EXPECT_EQ("", config("friendlyname"));
    EXPECT_EQ(before, config("RMC_CLIENT_ID"));
    EXPECT_TRUE(events.contains(28, "Unauthorized"));
    EXPECT_TRUE(events.contains(4, "Admin has blocked this client. Login disallowed"));
    // Files, records and jobs stay.
    EXPECT_TRUE(exists(syncPath + "/My Files/Docs/a.txt"));
    EXPECT_TRUE(exists(dataPath + "/.cache/c.bin"));
    EXPECT_EQ(1u, syncFolders().size());
    EXPECT_EQ(3u, storedJobs().size());
}

TEST_F(FSAppRunnerWipeTest, HostileFolderNamesAndOfflineFoldersAreNeverRemoved)
{
    build();
    storeAccount();
    // A marker in every folder that must survive.
    const std::vector<std::string> markers = {temp / "marker", home + "/marker", syncPath + "/marker",
                                              dataPath + "/marker", home + "/important/marker"};
    for (const std::string& marker : markers)
        temp.write(marker.substr(temp.path().size() + 1), "stay");
    temp.write("home/sync/My Files/a.txt", "goes");
    recordSynced("My Files/a.txt");
    // A root that is a link elsewhere is not followed, and the link was never synced.
    ASSERT_EQ(0, ::symlink((home + "/important").c_str(), (syncPath + "/Shared with Me").c_str()));
    recordSynced("Shared with Me/marker");
    const std::vector<std::string> before = tree(temp.path());

    const struct
    {
        const char* networkFolderName;
        const char* teamFolderName;
    } names[] = {{"../..", ".."}, {".", ""}, {"/", "a/b"}, {"..\\..", "x/../.."}};
    const std::vector<std::string> hostileJobs = {
        temp.path(), home, syncPath, dataPath, syncPath + "/", home + "/sync/../data", "relative-folder",
        home + "//sync", dataPath + "/.."};
    for (const auto& row : names)
    {
        SCOPED_TRACE(row.networkFolderName);
        runner->getSyncDB()->setConfigValue("config", "networkfoldername", row.networkFolderName);
        runner->getSyncDB()->setConfigValue("config", "teamfoldername", row.teamFolderName);
        runner->getOfflineDB()->deleteAllJobRecords();
        for (const std::string& job : hostileJobs)
        {
            addJob(job, 0);
            // As if the job had mirrored the marker that must stay.
            recordMirrored(job, job + "/marker");
        }
        LogCapture log({""});
        runner->doRemoteWipe();
        EXPECT_EQ(2, log.count("Remote wipe refused for the "));
        EXPECT_EQ(static_cast<int>(hostileJobs.size()) + 2, log.count("Remote wipe refused for "));
        for (const std::string& marker : markers)
            EXPECT_TRUE(exists(marker)) << marker;
    }
    // Only the synced file went, and "My Files" with it once empty. (The
    // databases' own side files may come and go below the data folder; its
    // marker is checked above.)
    auto outsideData = [this](const std::vector<std::string>& entries) {
        std::vector<std::string> out;
        for (const std::string& entry : entries)
            if (entry.find("home/data/") != 0)
                out.push_back(entry);
        return out;
    };
    std::vector<std::string> expected;
    for (const std::string& entry : outsideData(before))
        if (entry.find("home/sync/My Files") != 0)
            expected.push_back(entry);
    EXPECT_EQ(expected, outsideData(tree(temp.path())));
}

TEST_F(FSAppRunnerWipeTest, AWipeRemovesWhatTheClientSyncedAndNothingItNeverTransferred)
{
    build();
    storeAccount();
    // Synced: recorded by the sync folder or by a job.
    temp.write("home/sync/My Files/Docs/a.txt", "synced");
    temp.write("home/sync/My Files/Old/b.txt", "synced");
    temp.write("home/sync/Team Folders/t.txt", "synced");
    temp.write("home/net/x.txt", "mirrored");
    temp.write("home/net/sub/y.txt", "mirrored");
    // Never transferred: put there by the user, or a folder the job never ran on.
    temp.write("home/sync/My Files/Docs/mine.txt", "user's own");
    temp.write("home/sync/Network Folders/n.txt", "user's own");
    temp.write("home/net/own.txt", "user's own");
    temp.write("home/Documents/thesis.txt", "never synced");
    temp.write("home/outside/p.txt", "elsewhere");
    // A synced folder that was swapped for a link: the link goes, never what it points to.
    ASSERT_EQ(0, ::symlink((home + "/outside").c_str(), (syncPath + "/My Files/Linked").c_str()));
    for (const char* path : {"My Files/Docs/a.txt", "My Files/Old", "My Files/Old/b.txt", "My Files/Linked",
                             "My Files/Linked/p.txt", "Team Folders/t.txt"})
        recordSynced(path, std::string(path) == "My Files/Old");
    addJob(home + "/net", 0);
    recordMirrored(home + "/net", home + "/net/x.txt");
    recordMirrored(home + "/net", home + "/net/sub", true);
    recordMirrored(home + "/net", home + "/net/sub/y.txt");
    addJob(home + "/Documents", 2);

    runner->processLoginBlockedAndWipe();

    for (const char* gone : {"sync/My Files/Docs/a.txt", "sync/My Files/Old", "sync/My Files/Linked",
                             "sync/Team Folders", "net/x.txt", "net/sub"})
        EXPECT_FALSE(exists(home + "/" + gone)) << gone;
    for (const char* kept : {"sync/My Files/Docs/mine.txt", "sync/Network Folders/n.txt", "net/own.txt",
                             "Documents/thesis.txt", "outside/p.txt"})
        EXPECT_TRUE(exists(home + "/" + kept)) << kept;
}

// A wipe removes a recorded file only while it is as the client left it (its
// size and modification time): what the user wrote over it or touched since
// stays, in the sync folder and in offline folders alike. A job that met the
// user's thesis.txt where the server had another kept it and placed the
// server's as Conflict_thesis.txt; a record of thesis.txt with the server's
// size (as such a job once wrote it) does not make the user's file go.
TEST_F(FSAppRunnerWipeTest, AWipeKeepsRecordedFilesThatChangedSinceTheClientLeftThem)
{
    build();
    storeAccount();
    const Poco::Timestamp later = Poco::Timestamp::fromEpochTime(1700003600);
    const std::string download = home + "/download";
    temp.write("home/sync/My Files/as-synced.txt", "synced");
    temp.write("home/sync/My Files/rewritten.txt", "synced");
    temp.write("home/sync/My Files/touched.txt", "synced");
    temp.write("home/download/Conflict_thesis.txt", "the server's thesis, quite another text!!!\n");
    temp.write("home/download/as-mirrored.txt", "mirrored");
    temp.write("home/download/rewritten.txt", "mirrored");
    for (const char* path : {"My Files/as-synced.txt", "My Files/rewritten.txt", "My Files/touched.txt"})
        recordSynced(path);
    addJob(download, 2);
    for (const char* name : {"Conflict_thesis.txt", "as-mirrored.txt", "rewritten.txt"})
        recordMirrored(download, download + "/" + name);
    // The record an earlier version wrote for the user's file: the server's size.
    Varmel::Sync::FOOfflineEntry thesis(download + "/thesis.txt", 1, "thesis.txt", download, 43,
                                        Poco::Timestamp::fromEpochTime(1700000000).utcTime(), download, "", "");
    ASSERT_TRUE(runner->getOfflineDB()->FOAddRecord(&thesis));
    temp.write("home/download/thesis.txt", "the user's own thesis.\n!");

    // The user's edits since: other bytes of another length, and a file
    // rewritten with the same length at another time.
    temp.write("home/sync/My Files/rewritten.txt", "the user's own text");
    temp.write("home/download/rewritten.txt", "the user's own text");
    temp.write("home/sync/My Files/touched.txt", "edited");
    Poco::File(syncPath + "/My Files/touched.txt").setLastModified(later);

    runner->processLoginBlockedAndWipe();

    for (const char* gone : {"sync/My Files/as-synced.txt", "download/Conflict_thesis.txt", "download/as-mirrored.txt"})
        EXPECT_FALSE(exists(home + "/" + gone)) << gone;
    for (const char* kept : {"sync/My Files/rewritten.txt", "sync/My Files/touched.txt", "download/thesis.txt",
                             "download/rewritten.txt"})
        EXPECT_TRUE(exists(home + "/" + kept)) << kept;
    EXPECT_EQ("the user's own thesis.\n!", temp.read("home/download/thesis.txt"));
}

TEST_F(FSAppRunnerWipeTest, TheHomeFolderIsRefusedAlsoWhenTheSyncAndDataFoldersLieOutsideIt)
{
    // Nothing else protects the home here: neither the sync folder nor the
    // data folder lies below it.
    syncPath = temp / "elsewhere/sync";
    dataPath = temp / "elsewhere/data";
    build();
    storeAccount();
    temp.write("home/notes.txt", "the user's");
    for (const std::string& job : {home, home + "/", home + "//"})
    {
        SCOPED_TRACE(job);
        runner->getOfflineDB()->deleteAllJobRecords();
        addJob(job, 0);
        recordMirrored(job, home + "/notes.txt");
        LogCapture log({""});
        runner->doRemoteWipe();
        EXPECT_EQ(1, log.count("Remote wipe refused for " + job));
        EXPECT_TRUE(exists(home + "/notes.txt"));
    }
}

TEST_F(FSAppRunnerWipeTest, RemovingAllSyncedDataKeepsTheAccountAndRestartsTheWorkers)
{
    buildAndStart();
    boost::shared_ptr<Varmel::Sync::FSWorker> worker = runner->getSyncWorker();
    seedSyncDB();
    // A folder that the restarted worker does not list again.
    runner->getSyncDB()->setStatusSet("/bob", "server,3;");
    EXPECT_TRUE(runner->removeAllSyncedData());
    EXPECT_NE(worker, runner->getSyncWorker());
    EXPECT_TRUE(runner->isRunning());
    EXPECT_EQ(USER, config("profile"));
    EXPECT_EQ(std::vector<std::string>{"/ann/Docs"}, limitPaths());
    const std::vector<std::string> folders = syncFolders();
    EXPECT_EQ(folders.end(), std::find(folders.begin(), folders.end(), "/bob"));

    // With no sync folders at all only the activity log is emptied.
    runner->shutdown(true);
    Varmel::Sync::FSActivityPtr entry(
        new FSActivity(FSActivity::LevelNormal, FSActivity::TypeDownload, "b.txt", "/p/b.txt", "b"));
    ASSERT_TRUE(runner->getSyncDB()->activityAdd(entry));
    runner->getSyncDB()->resetSyncData(true);
    ASSERT_TRUE(runner->getSyncDB()->activityAdd(entry));
    EXPECT_TRUE(runner->removeAllSyncedData());
    EXPECT_EQ(0, activities());
}

TEST_F(FSAppRunnerWipeTest, AResetWithoutPicturesStillRemovesTheCache)
{
    build();
    temp.write("home/data/.cache/c.bin", "c");
    runner->resetSyncData();
    EXPECT_FALSE(exists(dataPath + "/.cache"));
    EXPECT_EQ(1, events.count(18));
    // No cache: the databases are reset, event 18 is not posted.
    events.clear();
    runner->resetSyncData();
    EXPECT_EQ(0, events.count(18));
}

} // namespace
} // namespace FerryTest
