// The delete-approval test, the unsynced-items check and the failure reports
// of remote deletions and renames.
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include "server/Fault.h"
#include "server/SyncEndpoints.h"
#include "store/FSSyncRecord.h"
#include "core/DataSyncStore.h"
#include "worker/SyncErrorCodes.h"
#include "WorkerFixture.h"

using Varmel::Sync::FSActivity;
using Varmel::Sync::FSSyncRecord;

namespace {

class FSWorkerGuards : public FerryTest::WorkerFixture
{
protected:
    void SetUp() override { worker = startedWorker(); }

    // The database knows this many live files (saved in one go).
    void knownFiles(int count)
    {
        Varmel::DataSync::DataSyncStore store;
        for (int i = 0; i < count; ++i)
        {
            const std::string name = "f" + std::to_string(i) + ".txt";
            store.addNewRecord(boost::shared_ptr<FSSyncRecord>(
                new FSSyncRecord(Poco::UUIDGenerator::defaultGenerator().create(), 1, name, own, own + "/" + name, 1,
                                 0, "", "", "", own, "My Files", "My Files/" + name)));
        }
        int saved = 0;
        Poco::Event cancel;
        ASSERT_TRUE(db->saveDataStore(own, store, saved, cancel, syncRoot(), false));
        db->updateStats();
        ASSERT_EQ(count, db->getTotalFSFiles());
    }

    boost::shared_ptr<FSSyncRecord> entry(int type, const std::string& name, bool deleted, bool renamedTo = false,
                                          const std::string& newName = "")
    {
        boost::shared_ptr<FSSyncRecord> record(new FSSyncRecord(
            Poco::UUIDGenerator::defaultGenerator().create(), type, name, own, own + "/" + name, 1, 0, "", "", "",
            own, "My Files", "My Files/" + name));
        record->deleted = deleted ? 1 : 0;
        record->renamed = renamedTo ? 1 : 0;
        record->renamedFrom = newName;
        return record;
    }

    const std::string own = std::string("/") + USER;
    std::unique_ptr<Varmel::Sync::FSWorker> worker;
};

} // namespace

TEST_F(FSWorkerGuards, DeleteApprovalByShareOfKnownFiles)
{
    struct Case
    {
        int known;
        unsigned removals;
        unsigned updates;
        bool approved;
    };
    // 6 of 51 is 11 %, at or above the default 10 %; 5 of 51 is 9 %. Only
    // removals are held back, so edits alone ask for nothing.
    const Case cases[] = {
        {51, 6, 0, false}, {51, 3, 3, false}, {51, 5, 0, true},
        {50, 50, 0, true}, {51, 0, 0, true},  {51, 0, 51, true},
    };
    for (const Case& c : cases)
    {
        // Each row a request of its own, not one pending from the row before.
        worker = startedWorker();
        db->resetSyncData(true);
        knownFiles(c.known);
        events.clear();
        EXPECT_EQ(c.approved, worker->requestForChangesApproved(c.removals, c.updates)) << c.known << " " << c.removals;
        EXPECT_EQ(c.approved ? 0 : 1, events.count(6)) << c.known << " " << c.removals;
        if (!c.approved)
        {
            EXPECT_EQ(static_cast<int>(c.removals + c.updates), events.events().back().level);
        }
    }
}

// A removed folder counts by the files it held, which are removals of their
// own: the share that asks for approval is that of the changed files among
// the synced files. Counting the folders beside them took a folder of
// 4,860 files in 72 subfolders for more than every synced file.
TEST_F(FSWorkerGuards, DeleteApprovalComparesChangedFilesWithSyncedFiles)
{
    struct Case
    {
        int files;
        int folders;
        bool approved;
        const char* line;
    };
    // Of 100 synced files: 5 files in 10 folders is 5 %, 15 items; 10 files
    // in 10 folders is 10 %, 20 items.
    const Case cases[] = {
        {5, 10, true, nullptr},
        {10, 10, false,
         "Delete approval needed: 20 deleted or emptied items wait for approval (10 changed files against 100 "
         "synced files, 10%)"},
    };
    for (const Case& c : cases)
    {
        worker = startedWorker();
        db->resetSyncData(true);
        knownFiles(100);
        log.clear();
        Varmel::Sync::FSWorker::RecordVector& changes = worker->sendList();
        changes.clear();
        for (int i = 0; i < c.folders; ++i)
        {
            const std::string folder = "gone" + std::to_string(i);
            changes.push_back(entry(0, folder, true));
            if (i < c.files)
                changes.push_back(entry(1, folder + "/a.txt", true));
        }
        const unsigned removals = static_cast<unsigned>(changes.size());
        EXPECT_EQ(c.approved, worker->requestForChangesApproved(removals, 0)) << c.files;
        if (c.line)
        {
            EXPECT_TRUE(log.contains(c.line)) << c.files;
        }
    }
}

TEST_F(FSWorkerGuards, AnApprovalCoversARequestOfAboutItsSizeOnceAndNotForLong)
{
    knownFiles(200);
    struct Case
    {
        int approved;
        long secondsLater;
        unsigned asked;
        bool accepted;
    };
    const Case cases[] = {
        {100, 0, 91, true}, {100, 599, 109, true}, {100, 0, 90, false}, {100, 0, 110, false},
        {100, 600, 100, false}, {0, 0, 100, false}, {-5, 0, 100, false},
    };
    for (const Case& c : cases)
    {
        worker->changesApproved(c.approved);
        clock.advance(c.secondsLater);
        EXPECT_EQ(c.accepted, worker->requestForChangesApproved(c.asked, 0)) << c.approved << "/" << c.asked;
        if (c.accepted)
        {
            // Used up: the same request right after needs a new approval.
            EXPECT_FALSE(worker->requestForChangesApproved(c.asked, 0)) << c.approved << "/" << c.asked;
        }
    }
}

TEST_F(FSWorkerGuards, SkipDeleteApprovalAndAThresholdOfItsOwn)
{
    knownFiles(100);
    config()["deleteapprovalpct"] = "50";
    worker = startedWorker();
    EXPECT_TRUE(worker->requestForChangesApproved(49, 0));
    EXPECT_FALSE(worker->requestForChangesApproved(50, 0));
    config()["skipdeleteapproval"] = "1";
    worker = startedWorker();
    EXPECT_TRUE(worker->requestForChangesApproved(100, 0));
}

TEST_F(FSWorkerGuards, UnsyncedItemsAtTheTopOfTheSyncRoot)
{
    for (const char* name : {"My Files", "Shared with Me", "Team Folder", "Network Folders", ".hidden", "Icon\r"})
        Poco::File(syncRoot() + "/" + name).createDirectories();
    dir.write("sync/desktop.ini", "");
    dir.write("sync/Thumbs.db", "");

    worker->checkForUnsynced();
    EXPECT_TRUE(activities(FSActivity::TypeUnsyncedWarning).empty());
    EXPECT_EQ(0, events.count(4));

    dir.write("sync/notes.txt", "n");
    dir.write("sync/other.txt", "o");
    worker->checkForUnsynced();
    const auto warnings = activities(FSActivity::TypeUnsyncedWarning);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(Varmel::Sync::SkipIgnoredLocalTopFilesErrorCode().getCode(), warnings[0]->message);
    const std::string name = warnings[0]->fullPath.substr(syncRoot().size() + 1);
    EXPECT_TRUE(name == "notes.txt" || name == "other.txt") << name;
    EXPECT_EQ("Local File", warnings[0]->friendly);
    EXPECT_EQ(1u, db->getIgnoredFileCount(true));
    EXPECT_TRUE(events.contains(4, name + " found at " + syncRoot() +
                                       " will not be synced, remove them or move them inside My Files or other "
                                       "subfolders"));
    // Advice, not a failure, and files are not called folders.
    const std::string advice = "Not synced at the top level of " + syncRoot() + ": ";
    EXPECT_EQ(1, log.count(advice + "2 files; only My Files, Shared with Me"));
    for (const FerryTest::LogCapture::Line& line : log.lines())
    {
        EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.text;
        if (line.text.compare(0, advice.size(), advice) == 0)
        {
            EXPECT_EQ(Poco::Message::PRIO_WARNING, line.priority);
        }
    }
    // Each of them is named with the rule, at information priority.
    for (const char* stray : {"notes.txt", "other.txt"})
    {
        EXPECT_TRUE(log.contains(std::string("Not synced: ") + stray +
                                 " (it lies at the top level of the sync folder, where only My Files, Shared with "
                                 "Me"))
            << stray;
    }
    EXPECT_EQ(2, log.count("Not synced: "));

    // The check follows every scan: the same items are not named again, and
    // one warning stands for them while they are there.
    log.clear();
    worker->checkForUnsynced();
    EXPECT_EQ(0, log.count("Not synced: "));
    EXPECT_FALSE(log.contains(advice));
    EXPECT_EQ(1, events.count(4));
    EXPECT_EQ(1u, activities(FSActivity::TypeUnsyncedWarning).size());

    // A folder joins them: the advice counts each kind.
    Poco::File(syncRoot() + "/Old Photos").createDirectories();
    log.clear();
    worker->checkForUnsynced();
    EXPECT_EQ(1, log.count("Not synced: "));
    EXPECT_EQ(1, log.count(advice + "2 files and 1 folder; only "));
    Poco::File(syncRoot() + "/Old Photos").remove();

    Poco::File(syncRoot() + "/notes.txt").remove();
    Poco::File(syncRoot() + "/other.txt").remove();
    worker->checkForUnsynced();
    EXPECT_TRUE(activities(FSActivity::TypeUnsyncedWarning).empty());
}

TEST_F(FSWorkerGuards, FailedRemoteDeletionsAndRenamesAreReportedAndTheWalkGoesOn)
{
    ASSERT_TRUE(server.putFile(USER, own + "/stays.txt", "s"));
    ASSERT_TRUE(server.makeFolder(USER, own + "/Dir"));
    ASSERT_TRUE(server.putFile(USER, own + "/later.txt", "l"));
    // Synced and then removed here: a removal never takes what this client
    // has not seen.
    ASSERT_TRUE(worker->doSyncFromServer());
    Poco::File(syncRoot() + "/My Files/stays.txt").remove();
    Poco::File(syncRoot() + "/My Files/later.txt").remove();
    events.clear();
    auto& list = worker->sendList();
    list = {entry(1, "gone.txt", true), entry(1, "stays.txt", true), entry(0, "Dir", false, true, "Folder"),
            entry(0, "Missing", false, true, "Other"), entry(1, "later.txt", true)};
    server.addFault(FerryTest::Fault::refuse("/app/explorer/deletefile", "Permission denied").where("name", "stays.txt"));

    EXPECT_TRUE(worker->doDeleteFiles());
    const std::vector<std::string> results = events.texts(25);
    ASSERT_EQ(3u, results.size());
    EXPECT_EQ(0u, results[0].find("Deletion failed:" + own + "/gone.txt:")) << results[0];
    EXPECT_EQ(0u, results[1].find("Deletion failed:" + own + "/stays.txt:")) << results[1];
    EXPECT_TRUE(log.contains("FS Remote Delete FAILED: " + syncRoot() + "/My Files/stays.txt"));
    // The item still on the server is rechecked; the one already gone is not.
    EXPECT_EQ((std::vector<std::string>{own + "/stays.txt"}), server.sync().rechecks(USER));
    EXPECT_TRUE(events.contains(25, "Deleted Remote File Object:" + own + "/later.txt"));

    EXPECT_TRUE(worker->doRenameFilesandFolders());
    EXPECT_TRUE(events.contains(25, "Renamed Remote File Object:" + own + "/Dir"));
    std::vector<std::string> failed;
    for (const std::string& text : events.texts(25))
        if (text.compare(0, 14, "Rename failed:") == 0)
            failed.push_back(text);
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(0u, failed[0].find("Rename failed:" + own + "/Missing: "));
    // Renamed folders are remembered with their server parent as stored;
    // the one the server did not rename is not.
    EXPECT_EQ((std::set<std::string>{own + "/Folder"}), worker->renamedFolders());
    // Items at and below a renamed folder count as handled; a sibling whose
    // name begins with the folder's does not.
    EXPECT_TRUE(worker->inRenamedList(own + "/Folder"));
    EXPECT_TRUE(worker->inRenamedList(own + "/Folder/Sub/plan.txt"));
    EXPECT_FALSE(worker->inRenamedList(own + "/Folder 2024/plan.txt"));
    EXPECT_FALSE(worker->inRenamedList(own + "/Folders"));
    EXPECT_FALSE(worker->inRenamedList(own + "/Archive" + own + "/Folder/x.txt"));
}
