// Moving the sync root, forgetting one sync folder's records, and repairing
// records that claim one path twice.
#include <cstdio>
#include <sstream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include "app/ClientConfig.h"
#include "app/RemoteFixture.h"
#include "core/DataSyncStore.h"
#include "store/FSSyncRecord.h"
#include "support/LogCapture.h"
#include "worker/FSWorker.h"

namespace FerryTest {
namespace {

// Drives a runner through a move of its sync root, the removal of one sync folder and a repair of
// duplicate records, then checks what is left on disk and in the stores. The helpers read the
// client configuration file and the stored jobs afresh, so a test sees what was persisted as well
// as what the runner reports. A successful move has to switch the folder in use, the stored
// setting and the jobs together, while a refused or failed one leaves the old root in force. The
// repair tests add records with ascending ids, because the expected output depends on the order in
// which they are visited.
const char* const COPY_FAILED =
    "Error when changing sync folder, failed to copy content. Please exit sync and fix this first.";

class FSAppRunnerRelocateTest : public RemoteFixture
{
protected:
    bool exists(const std::string& path) { return Poco::File(path).exists(); }
    // Parses the file anew on each call, so the answer is the persisted value and not one the
    // runner holds in memory. The fallback text separates a missing key from an empty one.
    std::string storedSyncFolder()
    {
        Varmel::Sync::ClientConfig file;
        file.read(home + "/syncclientconfig.xml");
        return file.stringOr("syncfolderlocation", "<absent>");
    }
    // Returns the folder of the first stored job with this sync type, which is enough because the
    // tests here add at most one job of a type. The fallback can't be mistaken for a path.
    std::string jobFolder(int type)
    {
        for (const Varmel::Sync::FOOfflineJobDataPtr& job : storedJobs())
            if (job->syncType == type)
                return job->localLinkPath;
        return "<none>";
    }
    // A record of sync folder "/ann" with a chosen id, so the walk's order is known.
    void addRecord(int idNumber, const std::string& localPath, bool deleted)
    {
        // The text takes 24 fixed characters plus 12 padded digits, 36 in all, so 40 bytes leave
        // room for the terminator. Zero padding makes text order agree with number order: 1 ends
        // in 000000000001.
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", idNumber);
        Varmel::DataSync::DataSyncRecord base(Poco::UUID(id), 2, "server", 1, "server", deleted ? 1 : 0, 0, "");
        // For "Docs/a.txt" the slash is at 4 and the name is "a.txt". Without a slash, npos + 1
        // wraps to 0 and the whole text is the name.
        const std::string name = localPath.substr(localPath.rfind('/') + 1);
        // The parent is fixed to Docs, so callers must pass paths directly under it. The remote
        // path is built from the same text: "Docs/a.txt" becomes "/ann/Docs/a.txt".
        Varmel::Sync::FSSyncRecord record(base, 1, name, "/ann/Docs", "/ann/" + localPath, 3, 1618000000, "", "", "",
                                          "/ann", "Docs", localPath, "", "", "fid-" + std::to_string(idNumber));
        // The file id differs for each number, so two records can claim one path and still be
        // separate entries. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(runner->getSyncDB()->FSSyncRecordAdd(&record, "fid-" + std::to_string(idNumber)));
    }
};

TEST_F(FSAppRunnerRelocateTest, TheContentsMoveIntoTheNewRootWithTheirTimes)
{
    temp.write("home/sync/My Files/a.txt", "alpha");
    // This file and the sync.ico file at the root must be left out of the copy. The folder also
    // named sync.ico must be copied, so the name alone does not decide.
    temp.write("home/sync/My Files/sub/desktop.ini", "skip");
    temp.write("home/sync/My Files/sub/sync.ico/inner.txt", "a folder named sync.ico is copied");
    temp.write("home/sync/sync.ico", "skip");
    temp.write("home/sync/.hidden", "h");
    // A time in 2017, so a copy stamped with the time of the move would not compare equal.
    const Poco::Timestamp old = Poco::Timestamp::fromEpochTime(1500000000);
    Poco::File(syncPath + "/My Files/a.txt").setLastModified(old);
    buildAndStart();
    // Three cases for the path rewrite: type 0 and type 1 both lie inside the old root, type 2
    // lies outside it.
    addJob(syncPath + "/Net", 0);
    addJob(syncPath + "/Backup", 1);
    addJob(home + "/elsewhere", 2);
    // Holding this pointer keeps the old worker alive, so a new worker can't be given the same
    // address and the inequality at the end is a real proof of replacement.
    std::shared_ptr<Varmel::Sync::FSRMCWorker> rmc = runner->getRMCWorker();

    // The new root's own name differs from the old one's.
    const std::string moved = home + "/disk/Elsewhere";
    ASSERT_TRUE(runner->changeSyncFolder(moved));
    EXPECT_EQ("alpha", temp.read("home/disk/Elsewhere/My Files/a.txt"));
    EXPECT_EQ(old, Poco::File(moved + "/My Files/a.txt").getLastModified());
    EXPECT_TRUE(exists(moved + "/My Files/sub/sync.ico/inner.txt"));
    EXPECT_TRUE(exists(moved + "/.hidden"));
    EXPECT_FALSE(exists(moved + "/My Files/sub/desktop.ini"));
    EXPECT_FALSE(exists(moved + "/sync.ico"));
    EXPECT_FALSE(exists(moved + "/sync")) << "no folder named after the old root";
    EXPECT_FALSE(exists(home + "/disk/sync"));
    // The old root stays as it was.
    EXPECT_EQ("alpha", temp.read("home/sync/My Files/a.txt"));

    EXPECT_EQ(moved, runner->getSyncFolder());
    EXPECT_EQ(moved, storedSyncFolder());
    // Only the type 0 job follows the root. The type 1 job keeps its path although that path lies
    // under the old root.
    EXPECT_EQ(moved + "/Net", jobFolder(0));
    EXPECT_EQ(syncPath + "/Backup", jobFolder(1));
    EXPECT_EQ(home + "/elsewhere", jobFolder(2));
    EXPECT_TRUE(runner->isRunning());
    ASSERT_TRUE(runner->getRMCWorker());
    EXPECT_NE(rmc, runner->getRMCWorker());
}

TEST_F(FSAppRunnerRelocateTest, AFailedCopyKeepsTheOldRootInUse)
{
    temp.write("home/sync/My Files/a.txt", "alpha");
    temp.write("home/sync/clash", "a file");
    // Where the file must go, the new root already holds a folder.
    temp.write("home/disk/sync/clash/inside.txt", "in the way");
    buildAndStart();
    addJob(syncPath + "/Net", 0);
    // Taken before the attempt, so the later comparison shows that the failed move wrote nothing
    // new to the setting.
    const std::string before = storedSyncFolder();
    LogCapture log({"Sync"});

    EXPECT_FALSE(runner->changeSyncFolder(home + "/disk/sync"));
    // The failure has to reach both channels: an event of code 4 with the full text, and the log.
    EXPECT_TRUE(events.contains(4, COPY_FAILED));
    EXPECT_TRUE(log.contains("----------- >> Error Changing Sync Folder. Failed copying data "));
    EXPECT_EQ(syncPath, runner->getSyncFolder());
    EXPECT_EQ(before, storedSyncFolder());
    EXPECT_EQ(syncPath + "/Net", jobFolder(0));
    EXPECT_EQ("alpha", temp.read("home/sync/My Files/a.txt"));
    EXPECT_TRUE(runner->isRunning()) << "restarted on the old root";
    EXPECT_EQ(syncPath, setting("syncfolderlocation"));
}

TEST_F(FSAppRunnerRelocateTest, ARootThatCannotBeUsedIsRefused)
{
    build();
    LogCapture log({"Sync"});
    // Inside the old root the copy would never end.
    EXPECT_FALSE(runner->changeSyncFolder(syncPath + "/inner"));
    EXPECT_FALSE(exists(syncPath + "/inner"));
    // Without the old root there is nothing to move.
    Poco::File(syncPath).remove(true);
    EXPECT_FALSE(runner->changeSyncFolder(home + "/new"));
    EXPECT_TRUE(log.contains("----------- >> Error Changing Sync Folder. Missing sync data folder"));
    // One event for each of the two refusals above.
    EXPECT_EQ(2, events.count(4));
    EXPECT_EQ(syncPath, runner->getSyncFolder());
}

// However the new root is written, one that lies in the old root, is the old
// root, or holds it is refused before anything is made or copied.
TEST_F(FSAppRunnerRelocateTest, ARootNestedWithTheOldOneIsRefusedBeforeAnyCopy)
{
    temp.write("home/sync/My Files/a.txt", "alpha");
    build();
    // Makes home/link point at the old root, so that a target can reach it without naming it.
    ASSERT_EQ(0, ::symlink(syncPath.c_str(), (home + "/link").c_str()));
    const std::string stored = storedSyncFolder();
    // Comparing the text with the old root would miss several of these. For example,
    // home/link/newroot does not start with the old root's path, yet it lies inside that root once
    // the link is followed.
    const std::string refused[] = {
        home + "//sync/My Files/newroot", // a doubled separator
        syncPath + "/./My Files/newroot",
        home + "/gone/../sync/newroot",
        home + "/link/newroot", // through a link to the old root
        home + "/link/",        // the old root under another name
        home,                   // the old root would lie in the new one
        home + "/link/..",      // the folder above the old root, through the link
    };
    for (const std::string& target : refused)
    {
        SCOPED_TRACE(target);
        EXPECT_FALSE(runner->changeSyncFolder(target));
        EXPECT_EQ(syncPath, runner->getSyncFolder());
    }
    // One event for each entry of the list above, so this number changes with the list.
    EXPECT_EQ(7, events.count(4));
    EXPECT_FALSE(exists(syncPath + "/My Files/newroot"));
    EXPECT_FALSE(exists(syncPath + "/newroot"));
    // Resolving "gone/.." must not create the folder "gone" on the way.
    EXPECT_FALSE(exists(home + "/gone"));
    EXPECT_FALSE(exists(home + "/My Files")) << "nothing copied into the folder above";
    EXPECT_EQ(stored, storedSyncFolder());
}

TEST_F(FSAppRunnerRelocateTest, RemovingALimitFolderForgetsItsRecordsOnly)
{
    build();
    runner->getSyncDB()->setStatusSet("/ann", "server,2;");
    addRecord(1, "Docs/a.txt", false);
    runner->getSyncDB()->setStatusSet("/ann/Other", "server,3;");
    std::vector<std::string> paths{"/ann/Other"};
    runner->getSyncDB()->addLimitPaths(paths);
    EXPECT_TRUE(runner->removeLimitFolder("/ann"));
    EXPECT_EQ(std::vector<std::string>{"/ann/Other"}, syncFolders());
    // An empty id means that no record is found for the path any more.
    EXPECT_EQ("", runner->getSyncDB()->getFileIDFromDB("Docs/a.txt"));
    // "/ann/Other" begins with "/ann" and still stays, both here and among the sync folders, so
    // the removal has to match the whole folder and not a prefix.
    EXPECT_EQ(std::vector<std::string>{"/ann/Other"}, limitPaths());
}

TEST_F(FSAppRunnerRelocateTest, RepairMarksTheLiveTwinOfADeletedRecordDeleted)
{
    build();
    runner->getSyncDB()->setStatusSet("/ann", "server,2;");
    // Three pairs, each sharing one path: live then deleted, both live, deleted then live.
    addRecord(1, "Docs/a.txt", false);
    addRecord(2, "Docs/a.txt", true);
    addRecord(3, "Docs/b.txt", false);
    addRecord(4, "Docs/b.txt", false);
    addRecord(5, "Docs/c.txt", true);
    addRecord(6, "Docs/c.txt", false);
    std::ostringstream out;
    runner->repairDB(out);
    // In a "Found Dups" line, "deleted" is the state of the record met second and "original" that
    // of the first. The fixes come after all the findings, and b.txt gets none because neither of
    // its twins is deleted.
    EXPECT_EQ("Found Dups: /ann/Docs/a.txt deleted: 1 original: 0\n"
              "Found Dups: /ann/Docs/b.txt deleted: 0 original: 0\n"
              "Found Dups: /ann/Docs/c.txt deleted: 0 original: 1\n"
              "Fixing : /ann/Docs/a.txt Is Deleted: 0\n"
              "Fixing : /ann/Docs/c.txt Is Deleted: 0\n",
              out.str());

    Varmel::DataSync::DataSyncStore store;
    ASSERT_TRUE(runner->getSyncDB()->getDataStore("/ann", "", store));
    // One digit for each record in id order. Before the repair it would read 010010; marking
    // records 1 and 6 turns it into 110011.
    std::string deleted;
    for (const auto& entry : store.getRecords())
        deleted += entry.second->deleted ? "1" : "0";
    EXPECT_EQ("110011", deleted);
}

} // namespace
} // namespace FerryTest
