// The server side of a run: the decision for one listed file, listed entries
// that point outside the job's folder, and listings the server refuses.
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <Poco/File.h>
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflinePaths.h"
#include "offline/FaultyOfflineFileSystem.h"
#include "offline/OfflineJobFixture.h"
#include "scan/AttributeManager.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/XmlAnswer.h"
#include "worker/FSSimulWorker.h"
#include "worker/LocalFileReplacer.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineEntry;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FSActivity;
using Varmel::Sync::FSSimulWorker;

namespace {

const long long SERVER_TIME = 1600000000;

class OfflineJobRemoteTest : public OfflineJobFixture
{
protected:
    Record listedFile(const std::string& name, long long size)
    {
        return Record{{"path", serverPath(name)},       {"dirpath", REMOTE},
                      {"name", name},                   {"type", "file"},
                      {"fullsize", std::to_string(size)}, {"modifiedepoch", std::to_string(SERVER_TIME)}};
    }
    static Poco::Int64 timeValue(long long epoch)
    {
        return Varmel::Sync::AttributeManager::getUTCTimeStampFromEpochStr(std::to_string(epoch)).utcTime();
    }
    // The job's folder empty and nothing recorded, as before a first run.
    void startOver()
    {
        Poco::File(local).remove(true);
        Poco::File(local).createDirectories();
        db->FODeleteRecordsForJobRecord(local);
        db->FODeleteJobRecordForPath(local);
    }
    // A new job of the kind whose folder holds the user's own thesis.txt,
    // with the server holding another.
    FOOfflineJobData thesisJob(int kind, const std::string& users, const std::string& servers)
    {
        startOver();
        server.makeFolder(USER, REMOTE);
        server.putFile(USER, serverPath("thesis.txt"), servers, SERVER_TIME);
        writeLocal("thesis.txt", users);
        return makeJob(kind);
    }
};

// The cases of a listed file: local file (size or missing, and whether it was
// touched since it was recorded), record (size or none), server size and
// time, and what the download pass does.
TEST_F(OfflineJobRemoteTest, ListedFileDecisionTable)
{
    enum Outcome
    {
        Nothing,
        DownloadOver,
        ConflictCopy,
        DeletedOnServer
    };
    const struct
    {
        const char* what;
        int localSize;   // -1: no local file
        int recordSize;  // -1: no record
        int remoteSize;
        bool timesDiffer;
        bool checkModTime;
        bool remoteDelete;
        Outcome outcome;
        bool localTouched = false; // modified since recorded, whatever its size
    } rows[] = {
        {"unchanged", 5, 5, 5, false, false, false, Nothing},
        {"unchanged, times compared", 5, 5, 5, false, true, false, Nothing},
        // The server's time is the only sign of its edits that keep the size.
        {"server time changed", 5, 5, 5, true, true, false, DownloadOver},
        {"server time changed, times not compared", 5, 5, 5, true, false, false, DownloadOver},
        {"server changed", 5, 5, 7, false, false, false, DownloadOver},
        {"local changed", 6, 5, 5, false, false, false, Nothing},
        {"both changed", 6, 5, 7, false, false, false, ConflictCopy},
        {"local edit of the same size, server unchanged", 5, 5, 5, false, false, false, Nothing, true},
        {"local edit of the same size, server changed", 5, 5, 7, false, false, false, ConflictCopy, true},
        {"local edit of the same size, server time changed", 5, 5, 5, true, true, false, ConflictCopy, true},
        {"local edit of the same size, server time changed, times not compared", 5, 5, 5, true, false, false,
         ConflictCopy, true},
        {"unrecorded, same size", 5, -1, 5, false, false, false, Nothing},
        {"unrecorded, other size", 6, -1, 5, false, false, false, ConflictCopy},
        {"deleted locally, delete on server", -1, 5, 5, false, false, true, DeletedOnServer},
        {"deleted locally, kept on server", -1, 5, 5, false, false, false, DownloadOver},
        {"new on the server", -1, -1, 5, false, false, false, DownloadOver},
    };
    server.makeFolder(USER, REMOTE);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::string name = "f.txt";
        const std::string path = local + "/" + name;
        const std::string serverContentText(row.remoteSize, 's');
        const std::string localContentText(row.localSize < 0 ? 0 : row.localSize, 'l');
        server.putFile(USER, serverPath(name), serverContentText, SERVER_TIME);
        startOver();
        if (row.localSize >= 0) writeLocal(name, localContentText);
        const Poco::Int64 recordedTime = timeValue(row.timesDiffer ? SERVER_TIME - 3600 : SERVER_TIME);
        if (row.recordSize >= 0)
        {
            FOOfflineEntry record(path, 1, name, local, row.recordSize, recordedTime, local, "", "");
            db->FOAddRecord(&record);
        }
        // A file left alone since its transfer still carries the recorded time.
        if (row.localSize >= 0 && !row.localTouched)
            Poco::File(path).setLastModified(Varmel::Sync::AttributeManager::getUTCTimestamp(recordedTime));
        config()["checkmodtime"] = row.checkModTime ? "1" : "0";
        FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder, row.remoteDelete);

        auto activity = preparedJob(job);
        {
            FSSimulWorker pool(activity.get(), 2, settings);
            pool.init(loggedIn());
            activity->processRemoteFile(listedFile(name, row.remoteSize), pool);
            EXPECT_TRUE(pool.waitForAllJobs());
        }
        switch (row.outcome)
        {
        case Nothing:
            EXPECT_EQ(localContentText, localContent(name));
            EXPECT_FALSE(isLocal("Conflict_" + name));
            EXPECT_EQ(0, activity->downloadedCount());
            break;
        case DownloadOver:
            EXPECT_EQ(serverContentText, localContent(name));
            EXPECT_EQ(1, activity->downloadedCount());
            ASSERT_TRUE(db->getFORecord(path));
            EXPECT_EQ(row.remoteSize, db->getFORecord(path)->size);
            break;
        case ConflictCopy:
            EXPECT_EQ(localContentText, localContent(name));
            EXPECT_EQ(serverContentText, localContent("Conflict_" + name));
            EXPECT_EQ(1, activity->conflictCount());
            break;
        case DeletedOnServer:
            EXPECT_FALSE(onServer(name));
            EXPECT_FALSE(db->getFORecord(path));
            EXPECT_EQ(1, activity->deletedCount());
            break;
        }
        if (row.outcome != DeletedOnServer)
        {
            EXPECT_EQ(serverContentText, serverContent(name));
        }
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

TEST_F(OfflineJobRemoteTest, ADownloadOfTheWrongSizeIsRecordedAndRemoved)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("f.txt"), "four", SERVER_TIME);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    auto activity = preparedJob(job);
    {
        FSSimulWorker pool(activity.get(), 1, settings);
        pool.init(loggedIn());
        // The listing promised five bytes; four arrive.
        activity->processRemoteFile(listedFile("f.txt", 5), pool);
        EXPECT_TRUE(pool.waitForAllJobs());
    }
    EXPECT_FALSE(isLocal("f.txt"));
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_TRUE(hasActivityContaining(FSActivity::TypeSyncError,
                                      "Failed Download: Size MismatchVQMX-50001-Downloading of the file failed"));
    EXPECT_EQ(0, activity->downloadedCount());
}

// Entries of a listing are outside input: only paths inside the job's folder,
// named by their last component, are used.
TEST_F(OfflineJobRemoteTest, ListedEntriesOutsideTheFolderAreRefused)
{
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    Varmel::Sync::OfflineJobActivity activity(settings, job, db, false);
    const struct
    {
        std::string path;
        std::string name;
        bool accepted;
    } rows[] = {
        {serverPath("a.txt"), "a.txt", true},
        {serverPath("sub/b.txt"), "b.txt", true},
        {REMOTE, "Docs", true},
        {std::string(AREA) + "/Other/a.txt", "a.txt", false},
        {std::string(REMOTE) + "Extra/a.txt", "a.txt", false},
        {serverPath("../a.txt"), "a.txt", false},
        {serverPath(".."), "..", false},
        {serverPath("sub/./a.txt"), "a.txt", false},
        {serverPath("sub//a.txt"), "a.txt", false},
        {serverPath("a.txt"), "../../a.txt", false},
        {serverPath("a.txt"), "b.txt", false},
        {serverPath(std::string("a\0b", 3)), std::string("a\0b", 3), false},
        {serverPath("a.txt"), "", false},
    };
    for (const auto& row : rows)
    {
        std::string localPath;
        std::string reason;
        Record entry{{"path", row.path}, {"name", row.name}, {"type", "file"}};
        EXPECT_EQ(row.accepted, activity.acceptListedEntry(entry, localPath, reason)) << row.path << " " << row.name;
        if (row.accepted)
        {
            EXPECT_EQ(0u, localPath.find(local)) << localPath;
        }
    }
}

// A server that lists hostile entries: ".." names, paths outside the folder,
// names that are not their path's last component, names that are not UTF-8.
TEST_F(OfflineJobRemoteTest, AHostileListingTouchesNothingOutsideTheFolder)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("good.txt"), "good");
    server.putFile(USER, std::string(AREA) + "/secret.txt", "secret");
    dir.write("outside.txt", "keep me");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder, true);
    runJob(job); // records good.txt
    ASSERT_TRUE(isLocal("good.txt"));

    const std::string remote = REMOTE;
    const std::string area = AREA;
    server.handlers().add("/core/getfilelist", [=](Exchange& ex) {
        XmlAnswer answer("entries");
        auto entry = [&](const std::string& path, const std::string& name, const std::string& type) {
            answer.record("entry", {{"path", path}, {"dirpath", remote}, {"name", name}, {"type", type},
                                    {"fullsize", "6"}, {"modifiedepoch", "1600000000"}});
        };
        entry(remote + "/good.txt", "good.txt", "file");
        entry(remote + "/../outside.txt", "outside.txt", "file");
        entry(area + "/secret.txt", "secret.txt", "file");
        entry(remote + "/x.txt", "../outside.txt", "file");
        entry(remote + "/..", "..", "dir");
        entry(area, "ann@example", "dir");
        ex.sendXml(answer.str());
    });
    // The job's folder lost its content locally: with deletion on the server
    // only items the listing really holds inside the folder may go.
    writeLocal("local.txt", "local");
    auto run = runJob(job);
    EXPECT_TRUE(run->isFinished());
    EXPECT_EQ("keep me", dir.read("outside.txt"));
    EXPECT_FALSE(Poco::File(dir / "secret.txt").exists());
    EXPECT_FALSE(Poco::File(local + "/secret.txt").exists());
    EXPECT_FALSE(Poco::File(dir / "x.txt").exists());
    std::string secret;
    EXPECT_TRUE(server.readFile(USER, area + "/secret.txt", secret));
    EXPECT_TRUE(onServer("good.txt"));
    EXPECT_TRUE(isLocal("good.txt"));
    EXPECT_TRUE(hasActivityContaining(FSActivity::TypeSyncError, "Skipping listed item"));
    EXPECT_EQ(0, run->deletedCount());
}

TEST_F(OfflineJobRemoteTest, ARefusedListingDeletesNothingOfItsFolderOnEitherSide)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("a.txt"), "server a");
    server.makeFolder(USER, serverPath("sub"));
    server.putFile(USER, serverPath("sub/b.txt"), "server b");
    server.putFile(USER, serverPath("sub/c.txt"), "server c");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder, true);
    runJob(job);
    ASSERT_TRUE(isLocal("sub/b.txt"));

    // A local deletion that would go to the server, in the folder whose
    // listing the server refuses.
    Poco::File(local + "/sub/c.txt").remove();
    for (const Fault& fault :
         {Fault::answer("/core/getfilelist", 401, XmlAnswer::command("0", "Authentication Failed")).where("path", serverPath("sub")),
          Fault::answer("/core/getfilelist", 500, "busy").where("path", serverPath("sub"))})
    {
        server.addFault(fault);
        auto run = runJob(job);
        EXPECT_TRUE(run->isFinished());
        EXPECT_TRUE(isLocal("sub/b.txt"));
        EXPECT_TRUE(db->getFORecord(local + "/sub/b.txt"));
        EXPECT_TRUE(onServer("sub/c.txt"));
        EXPECT_TRUE(onServer("a.txt"));
        EXPECT_EQ(0, run->deletedCount());
        EXPECT_TRUE(hasActivityContaining(FSActivity::TypeSyncError, "VQMX-50020-Empty Folder Listing Failed"));
    }
}

// A folder the server keeps failing to list: the rest of the job goes both
// ways as usual, conflicts included, while nothing goes up into that folder,
// whose server side the run has not seen.
TEST_F(OfflineJobRemoteTest, AFolderThatCannotBeListedHoldsBackOnlyItsOwnUploads)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("a.txt"), "server a", SERVER_TIME);
    server.makeFolder(USER, serverPath("sub"));
    server.putFile(USER, serverPath("sub/b.txt"), "server b", SERVER_TIME);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    runJob(job);
    ASSERT_TRUE(isLocal("sub/b.txt"));

    // Both sides edit a file in each folder.
    server.putFile(USER, serverPath("a.txt"), "server a, edited on the server", SERVER_TIME + 100);
    writeLocal("a.txt", "local a, edited");
    server.putFile(USER, serverPath("sub/b.txt"), "server b, edited on the server", SERVER_TIME + 100);
    writeLocal("sub/b.txt", "local b, edited");
    writeLocal("sub/new.txt", "new in the failing folder");
    writeLocal("c.txt", "new beside it");
    Fault failing = Fault::answer("/core/getfilelist", 500, "busy").where("path", serverPath("sub"));
    failing.times = -1;
    server.addFault(failing);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE("run " + std::to_string(i));
        auto run = runJob(job);
        EXPECT_TRUE(run->isFinished());
        EXPECT_EQ("server a, edited on the server", serverContent("a.txt"));
        EXPECT_EQ("local a, edited", localContent("a.txt"));
        EXPECT_EQ("server a, edited on the server", localContent("Conflict_a.txt"));
        EXPECT_EQ("new beside it", serverContent("c.txt"));
        EXPECT_EQ("server b, edited on the server", serverContent("sub/b.txt"));
        EXPECT_EQ("local b, edited", localContent("sub/b.txt"));
        EXPECT_FALSE(onServer("sub/new.txt"));
        EXPECT_TRUE(isLocal("sub/new.txt"));
    }

    // Listed again, the folder catches up: a conflict copy, the new file sent.
    server.faults().clear();
    auto run = runJob(job);
    EXPECT_EQ("server b, edited on the server", serverContent("sub/b.txt"));
    EXPECT_EQ("local b, edited", localContent("sub/b.txt"));
    EXPECT_EQ("server b, edited on the server", localContent("sub/Conflict_b.txt"));
    EXPECT_EQ("new in the failing folder", serverContent("sub/new.txt"));
}

TEST_F(OfflineJobRemoteTest, AFolderDeletedOnTheServerSkipsOnlyItsOwnItems)
{
    server.makeFolder(USER, REMOTE);
    server.makeFolder(USER, serverPath("ab"));
    server.putFile(USER, serverPath("ab/x.txt"), "x");
    server.makeFolder(USER, serverPath("abc"));
    server.putFile(USER, serverPath("abc/y.txt"), "y");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder, true);
    runJob(job);
    ASSERT_TRUE(isLocal("abc/y.txt"));

    Poco::File(local + "/ab").remove(true);
    Poco::File(local + "/abc/y.txt").remove();
    auto run = runJob(job);
    EXPECT_FALSE(onServer("ab"));
    // The sibling whose name merely begins like the deleted folder is still handled.
    EXPECT_FALSE(onServer("abc/y.txt"));
    EXPECT_EQ(2, run->deletedCount());
}

// A file of the user's own where the server has another: the user's file
// stays and the server's comes down beside it. The job records the copy it
// placed, never the user's file, and later runs neither fetch the copy again
// nor send the user's file while the copy is there; a copy the user removed
// is not brought back, a new server version is.
TEST_F(OfflineJobRemoteTest, AConflictCopyIsRecordedAsItselfAndTheUsersFileIsNot)
{
    const std::string users = "the user's own thesis!!\n";
    const std::string servers = "the server's thesis, quite another text!!!\n";
    ASSERT_EQ(24u, users.size());
    ASSERT_EQ(43u, servers.size());
    for (int kind : {FOOfflineJobData::SyncDownloadOnly, FOOfflineJobData::SyncNetworkFolder})
    {
        SCOPED_TRACE(kind);
        FOOfflineJobData job = thesisJob(kind, users, servers);
        const std::string copy = local + "/Conflict_thesis.txt";

        for (int run = 0; run < 3; ++run)
        {
            SCOPED_TRACE(run);
            auto done = runJob(job);
            EXPECT_EQ(run == 0 ? 1 : 0, done->conflictCount());
            EXPECT_EQ(run == 0 ? 1 : 0, done->downloadedCount());
            EXPECT_EQ(0, done->uploadedCount());
            EXPECT_EQ(users, localContent("thesis.txt"));
            EXPECT_EQ(servers, localContent("Conflict_thesis.txt"));
            EXPECT_EQ(servers, serverContent("thesis.txt"));
            EXPECT_FALSE(db->getFORecord(local + "/thesis.txt"));
            Varmel::Sync::FOOfflineEntryPtr placed = db->getFORecord(copy);
            ASSERT_TRUE(placed);
            EXPECT_EQ(43, placed->size);
            EXPECT_EQ("Conflict_thesis.txt", placed->name);
            EXPECT_EQ(local, placed->parent);
        }

        // Removed by the user: the server's version does not come back. A
        // two-way job then sends the user's file, settling the conflict.
        Poco::File(copy).remove();
        const bool twoWay = kind == FOOfflineJobData::SyncNetworkFolder;
        auto resolved = runJob(job);
        EXPECT_EQ(0, resolved->conflictCount());
        EXPECT_EQ(0, resolved->downloadedCount());
        EXPECT_FALSE(isLocal("Conflict_thesis.txt"));
        EXPECT_EQ(users, localContent("thesis.txt"));
        EXPECT_EQ(twoWay ? users : servers, serverContent("thesis.txt"));

        // A new server version: a conflict copy again where the user's file
        // is still the user's own, an ordinary download where it went up.
        const std::string edited = "the server's thesis, edited once more on the server\n";
        server.putFile(USER, serverPath("thesis.txt"), edited, SERVER_TIME + 100);
        auto again = runJob(job);
        EXPECT_EQ(twoWay ? 0 : 1, again->conflictCount());
        EXPECT_EQ(twoWay ? edited : users, localContent("thesis.txt"));
        if (!twoWay)
        {
            EXPECT_EQ(edited, localContent("Conflict_thesis.txt"));
            EXPECT_FALSE(db->getFORecord(local + "/thesis.txt"));
        }
        EXPECT_EQ(edited, serverContent("thesis.txt"));
    }
}

// The folder's entries, sorted: what a run left behind, temporary files included.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

// A download-only job in a folder that already holds the user's own
// "Conflict_" file and a partial download of the user's (a browser's, say):
// neither is ever written over, recorded or removed, whether the server
// answers or fails, and the server's copy takes a numbered name of its own.
TEST_F(OfflineJobRemoteTest, TheUsersOwnConflictAndPartFilesAreNeverTheJobs)
{
    const std::string users = "the user's report";
    const std::string usersConflict = "the user's own file, named like a copy";
    const std::string usersPart = "half of a file a browser was fetching";
    const std::string servers = "the server's report, longer than the user's";
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("report.txt"), servers, SERVER_TIME);
    server.putFile(USER, serverPath("notes.txt"), "the server's notes", SERVER_TIME);
    writeLocal("report.txt", users);
    writeLocal("Conflict_report.txt", usersConflict);
    writeLocal("notes.txt.part", usersPart);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    const std::vector<std::string> usersFiles = {"Conflict_report.txt", "notes.txt.part", "report.txt"};
    auto usersFilesStay = [&] {
        EXPECT_EQ(users, localContent("report.txt"));
        EXPECT_EQ(usersConflict, localContent("Conflict_report.txt"));
        EXPECT_EQ(usersPart, localContent("notes.txt.part"));
        EXPECT_FALSE(db->getFORecord(local + "/Conflict_report.txt"));
        EXPECT_FALSE(db->getFORecord(local + "/notes.txt.part"));
    };

    {
        SCOPED_TRACE("every download fails");
        Fault failing = Fault::answer("/core/downloadfile", 500, "busy");
        failing.times = -1;
        server.addFault(failing);
        auto run = runJob(job);
        usersFilesStay();
        EXPECT_EQ(usersFiles, entriesOf(local)) << "only the failed downloads' own files go";
        EXPECT_TRUE(hasActivityContaining(FSActivity::TypeSyncError, "Failed Download: "));
        EXPECT_EQ(0, run->downloadedCount());
        server.faults().clear();
    }
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE("run " + std::to_string(i));
        auto run = runJob(job);
        usersFilesStay();
        EXPECT_EQ(servers, localContent("Conflict_report_2.txt"));
        EXPECT_EQ("the server's notes", localContent("notes.txt"));
        std::vector<std::string> expected = usersFiles;
        expected.push_back("Conflict_report_2.txt");
        expected.push_back("notes.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, entriesOf(local));
        Varmel::Sync::FOOfflineEntryPtr placed = db->getFORecord(local + "/Conflict_report_2.txt");
        ASSERT_TRUE(placed);
        EXPECT_EQ(static_cast<Poco::Int64>(servers.size()), placed->size);
        EXPECT_EQ("Conflict_report_2.txt", placed->name);
        // The copy holds the server's version: a later run fetches nothing.
        EXPECT_EQ(i == 0 ? 2 : 0, run->downloadedCount());
        EXPECT_EQ(i == 0 ? 1 : 0, run->conflictCount());
    }

    // Gone from the server: the job's copy goes with it, the user's files stay.
    server.removeItem(USER, serverPath("report.txt"));
    runJob(job);
    EXPECT_FALSE(isLocal("Conflict_report_2.txt"));
    usersFilesStay();
}

// A conflict copy the job placed and the user then edited is the user's: a
// new server version comes down beside it under a numbered name.
TEST_F(OfflineJobRemoteTest, AConflictCopyTheUserEditedIsKeptWhenTheServerChangesAgain)
{
    const std::string users = "the user's own thesis!!\n";
    const std::string servers = "the server's thesis, quite another text!!!\n";
    const std::string again = "the server's thesis, edited once more on the server\n";
    const struct
    {
        const char* what;
        std::string edit;  // the user's text in the copy
        bool oldTime;      // the edit leaves an old time on the copy
    } edits[] = {
        {"another size", "the user's notes on the server's thesis\n", false},
        {"the same size", "the server's thesis, annotated by the user\n", true},
    };
    ASSERT_EQ(servers.size(), edits[1].edit.size());
    for (int kind : {FOOfflineJobData::SyncDownloadOnly, FOOfflineJobData::SyncNetworkFolder})
    {
        for (const auto& edit : edits)
        {
            SCOPED_TRACE(std::to_string(kind) + ", " + edit.what);
            FOOfflineJobData job = thesisJob(kind, users, servers);
            runJob(job);
            ASSERT_EQ(servers, localContent("Conflict_thesis.txt"));

            writeLocal("Conflict_thesis.txt", edit.edit);
            if (edit.oldTime)
                Poco::File(local + "/Conflict_thesis.txt")
                    .setLastModified(Poco::Timestamp::fromEpochTime(SERVER_TIME - 7200));
            server.putFile(USER, serverPath("thesis.txt"), again, SERVER_TIME + 100);
            for (int run = 0; run < 2; ++run)
            {
                SCOPED_TRACE(run);
                auto done = runJob(job);
                EXPECT_EQ(edit.edit, localContent("Conflict_thesis.txt"));
                EXPECT_EQ(again, localContent("Conflict_thesis_2.txt"));
                EXPECT_EQ(users, localContent("thesis.txt"));
                EXPECT_EQ(again, serverContent("thesis.txt"));
                EXPECT_EQ(run == 0 ? 1 : 0, done->downloadedCount());
                EXPECT_FALSE(db->getFORecord(local + "/Conflict_thesis.txt"));
                EXPECT_TRUE(db->getFORecord(local + "/Conflict_thesis_2.txt"));
            }
        }
    }
}

// The name the pass chose for a conflict copy is taken by a file of the
// user's while the copy downloads: the copy moves on to the next name.
TEST_F(OfflineJobRemoteTest, AFileTheUserPutsAtTheCopysNameDuringTheDownloadIsKept)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("thesis.txt"), "the server's thesis", SERVER_TIME);
    writeLocal("thesis.txt", "the user's thesis, longer");
    FaultyOfflineFileSystem fileSystem;
    fileSystem.appearBeforeMove[local + "/Conflict_thesis.txt"] = "made meanwhile";
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    auto run = runJob(job, &fileSystem);
    EXPECT_TRUE(fileSystem.appearBeforeMove.empty());
    EXPECT_EQ("made meanwhile", localContent("Conflict_thesis.txt"));
    EXPECT_EQ("the server's thesis", localContent("Conflict_thesis_2.txt"));
    EXPECT_FALSE(db->getFORecord(local + "/Conflict_thesis.txt"));
    EXPECT_TRUE(db->getFORecord(local + "/Conflict_thesis_2.txt"));
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(1, run->downloadedCount());
}

// The line that announces a conflict copy for a file the job never recorded
// keeps its parts apart.
TEST_F(OfflineJobRemoteTest, TheConflictLineOfAnUnrecordedFileKeepsItsPartsApart)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("plan.txt"), std::string(21, 's'), SERVER_TIME);
    writeLocal("plan.txt", std::string(50, 'l'));
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    runJob(job);
    EXPECT_TRUE(log.contains("OfflineJobActivity:: No entry for Local (new?) and Remote Changed: Creating Conflict "
                             "File: " + local + "/Conflict_plan.txt Local File Size: 50 Remote File Size: 21"))
        << ::testing::PrintToString(log.texts());
}

// A conflict copy the job placed and recorded is edited by the user while
// the server's next version downloads to its name: the edit stays, and the
// download takes the next name.
TEST_F(OfflineJobRemoteTest, ARecordedCopyTheUserEditsDuringTheDownloadIsKept)
{
    const std::string users = "the user's own thesis!!\n";
    const std::string servers = "the server's thesis, quite another text!!!\n";
    const std::string again = "the server's thesis, edited once more on the server\n";
    FOOfflineJobData job = thesisJob(FOOfflineJobData::SyncDownloadOnly, users, servers);
    runJob(job);
    ASSERT_EQ(servers, localContent("Conflict_thesis.txt"));
    ASSERT_TRUE(db->getFORecord(local + "/Conflict_thesis.txt"));

    server.putFile(USER, serverPath("thesis.txt"), again, SERVER_TIME + 100);
    FaultyOfflineFileSystem fileSystem;
    fileSystem.appearBeforeMove[local + "/Conflict_thesis.txt"] = "the user's notes in the copy";
    auto run = runJob(job, &fileSystem);
    EXPECT_TRUE(fileSystem.appearBeforeMove.empty());
    EXPECT_EQ("the user's notes in the copy", localContent("Conflict_thesis.txt"));
    EXPECT_EQ(again, localContent("Conflict_thesis_2.txt"));
    EXPECT_EQ(users, localContent("thesis.txt"));
    EXPECT_EQ(1, run->downloadedCount());
    EXPECT_TRUE(temporaryFiles().empty());
}

// Numbered copy names are also the first copy names of other files
// ("Conflict_a_2.txt" is the first copy of "a_2.txt"): a file's numbered
// copy passes over them, and each copy holds its own file's server version,
// this run and the next.
TEST_F(OfflineJobRemoteTest, ANumberedCopyNeverTakesTheFirstCopyNameOfAnotherFile)
{
    config()["maxthreads"] = "1";
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("a.txt"), "the server's a", SERVER_TIME);
    server.putFile(USER, serverPath("a_2.txt"), "the server's a_2", SERVER_TIME);
    writeLocal("a.txt", "the user's own a, longer");
    writeLocal("a_2.txt", "the user's own a_2, longer");
    writeLocal("Conflict_a.txt", "the user's own file, named like a copy");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        auto done = runJob(job);
        EXPECT_EQ(run == 0 ? 2 : 0, done->downloadedCount());
        EXPECT_EQ("the user's own file, named like a copy", localContent("Conflict_a.txt"));
        EXPECT_EQ("the server's a_2", localContent("Conflict_a_2.txt"));
        EXPECT_EQ("the server's a", localContent("Conflict_a_3.txt"));
        EXPECT_EQ("the user's own a, longer", localContent("a.txt"));
        EXPECT_EQ("the user's own a_2, longer", localContent("a_2.txt"));
    }
}

// A file whose conflict copy name would pass the file-name limit: the
// server's version lands under a shortened name, without a line for every
// name that cannot be tried; later runs leave it, and a copy the user edits
// is followed by a numbered one.
TEST_F(OfflineJobRemoteTest, AConflictCopyOfALongNameTakesAShortenedName)
{
    const std::string name = std::string(246, 'n') + ".txt";
    const std::string users = "the user's own long-named file";
    const std::string servers = "the server's long-named file, another text";
    const std::string again = "the server's long-named file, edited on the server";
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath(name), servers, SERVER_TIME);
    writeLocal(name, users);
    const std::string first = Varmel::Sync::FOConflictCopyName(name, 1);
    const std::string second = Varmel::Sync::FOConflictCopyName(name, 2);
    ASSERT_EQ(255u, first.size());
    ASSERT_EQ(".txt", first.substr(first.size() - 4));
    ASSERT_EQ("_2.txt", second.substr(second.size() - 6));
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        log.clear();
        auto done = runJob(job);
        EXPECT_EQ(run == 0 ? 1 : 0, done->downloadedCount());
        EXPECT_EQ(run == 0 ? 1 : 0, done->conflictCount());
        EXPECT_EQ(servers, localContent(first));
        EXPECT_EQ(users, localContent(name));
        EXPECT_TRUE(db->getFORecord(local + "/" + first));
        EXPECT_FALSE(log.contains("Cannot tell whether the conflict copy exists"));
    }

    writeLocal(first, "the user's notes in the copy");
    server.putFile(USER, serverPath(name), again, SERVER_TIME + 100);
    log.clear();
    auto done = runJob(job);
    EXPECT_EQ(1, done->downloadedCount());
    EXPECT_EQ("the user's notes in the copy", localContent(first));
    EXPECT_EQ(again, localContent(second));
    EXPECT_FALSE(log.contains("Cannot tell whether the conflict copy exists"));
}

// What a conflict copy's name cannot be checked for, no other name can: one
// line says so, not one for each of the names the job may try.
TEST_F(OfflineJobRemoteTest, AConflictCopyThatCannotBeLookedForIsSaidOnce)
{
    struct Unanswering : FaultyOfflineFileSystem
    {
        bool exists(const std::string& path, bool& found, std::string& error) override
        {
            if (path.find("/Conflict_") == std::string::npos)
                return FaultyOfflineFileSystem::exists(path, found, error);
            error = "Permission denied";
            return false;
        }
    } fileSystem;
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("plan.txt"), "the server's plan", SERVER_TIME);
    writeLocal("plan.txt", "the user's plan, longer");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    auto done = runJob(job, &fileSystem);
    EXPECT_EQ(1, log.count("Cannot tell whether the conflict copy exists"));
    EXPECT_EQ(0, done->downloadedCount());
    EXPECT_EQ("the user's plan, longer", localContent("plan.txt"));
}

// The user's own files named as the job names its temporary files, in the
// job's folder, in a folder the server lists and in one the server no
// longer has: none is ever taken for a download's, by any kind of job that
// downloads.
TEST_F(OfflineJobRemoteTest, TheUsersFilesNamedLikeTemporaryFilesStay)
{
    const std::string part = std::string(Varmel::Sync::LocalFileReplacer::TEMP_PREFIX) + "1-2.part";
    ASSERT_TRUE(Varmel::Sync::FOIsDownloadTemporaryName(part));
    for (int kind : {FOOfflineJobData::SyncDownloadOnly, FOOfflineJobData::SyncNetworkFolder})
    {
        SCOPED_TRACE(kind);
        startOver();
        server.removeItem(USER, REMOTE);
        server.putFile(USER, serverPath("a.txt"), "server a", SERVER_TIME);
        server.putFile(USER, serverPath("sub/b.txt"), "server b", SERVER_TIME);
        server.putFile(USER, serverPath("old/c.txt"), "server c", SERVER_TIME);
        FOOfflineJobData job = makeJob(kind);
        runJob(job);
        ASSERT_EQ("server c", localContent("old/c.txt"));

        for (const std::string folder : {"", "sub/", "old/"})
            writeLocal(folder + part, "the user's own file in " + folder);
        server.removeItem(USER, serverPath("old"));
        log.clear();
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE(run);
            runJob(job);
            for (const std::string folder : {"", "sub/", "old/"})
                EXPECT_EQ("the user's own file in " + folder, localContent(folder + part));
            EXPECT_EQ(std::vector<std::string>{part}, entriesOf(local + "/old"));
        }
        EXPECT_FALSE(log.contains("Removed the temporary file of a download cut short"));
    }
}

// A download cut short (the program killed, say) leaves its temporary file
// and the record of it; the job's next run removes that file, in every
// folder the server lists and in folders the server no longer has. Nothing
// else goes: not a file the record does not describe (another file at that
// name now, a folder, a link, a name the job never gives, a place outside
// the job's folder or behind a link), nor any file that is not recorded.
TEST_F(OfflineJobRemoteTest, TemporaryFilesOfDownloadsCutShortGoOnTheNextRun)
{
    const std::string prefix = Varmel::Sync::LocalFileReplacer::TEMP_PREFIX;
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("a.txt"), "server a", SERVER_TIME);
    server.putFile(USER, serverPath("sub/b.txt"), "server b", SERVER_TIME);
    server.putFile(USER, serverPath("old/c.txt"), "server c", SERVER_TIME);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    runJob(job);
    ASSERT_EQ("server c", localContent("old/c.txt"));

    // What a killed download leaves: its file, and its record.
    auto recordAsLeft = [&](const std::string& path, const std::string& identityOf) {
        struct stat made;
        ASSERT_EQ(0, ::lstat(identityOf.c_str(), &made)) << identityOf;
        Varmel::Sync::FODownloadPart part;
        part.fullPath = path;
        part.device = made.st_dev;
        part.inode = made.st_ino;
        ASSERT_TRUE(db->FOAddDownloadPart(local, part));
    };
    auto leftBehind = [&](const std::string& rel) {
        writeLocal(rel, "half of a download");
        recordAsLeft(local + "/" + rel, local + "/" + rel);
    };
    TempDir outside;
    outside.write("target.part", "the user's file elsewhere");
    outside.write(prefix + "4000001-9.part", "the user's file, named as a download's");
    outside.write("linked/" + prefix + "4000001-10.part", "the user's file behind a link");
    leftBehind(prefix + "4000001-3.part");
    leftBehind("sub/" + prefix + "4000001-4.part");
    leftBehind("old/" + prefix + "4000001-5.part");
    // Recorded, then replaced by a file of the user's moved to that name.
    leftBehind(prefix + "4000001-6.part");
    writeLocal("put-there.txt", "the user's file, put there since");
    ASSERT_EQ(0, ::rename((local + "/put-there.txt").c_str(), (local + "/" + prefix + "4000001-6.part").c_str()));
    // Recorded, and now a folder, a link, a file the job never names so.
    Poco::File(local + "/" + prefix + "4000001-7.part").createDirectories();
    recordAsLeft(local + "/" + prefix + "4000001-7.part", local + "/" + prefix + "4000001-7.part");
    ASSERT_EQ(0, ::symlink((outside / "target.part").c_str(), (local + "/" + prefix + "4000001-8.part").c_str()));
    recordAsLeft(local + "/" + prefix + "4000001-8.part", local + "/" + prefix + "4000001-8.part");
    writeLocal("notes.txt", "the user's notes");
    recordAsLeft(local + "/notes.txt", local + "/notes.txt");
    writeLocal(prefix + "4000001-11.txt", "the user's file, nearly named as a download's");
    recordAsLeft(local + "/" + prefix + "4000001-11.txt", local + "/" + prefix + "4000001-11.txt");
    // Outside the job's folder, and behind a link below it.
    recordAsLeft(outside / (prefix + "4000001-9.part"), outside / (prefix + "4000001-9.part"));
    ASSERT_EQ(0, ::symlink((outside / "linked").c_str(), (local + "/linked").c_str()));
    recordAsLeft(local + "/linked/" + prefix + "4000001-10.part", outside / ("linked/" + prefix + "4000001-10.part"));
    // Not recorded at all.
    writeLocal("sub/" + prefix + "4000001-12.part", "the user's file in sub");

    server.removeItem(USER, serverPath("old"));
    runJob(job);
    EXPECT_EQ((std::vector<std::string>{prefix + "4000001-11.txt", prefix + "4000001-6.part",
                                        prefix + "4000001-7.part", prefix + "4000001-8.part", "a.txt", "linked",
                                        "notes.txt", "sub"}),
              entriesOf(local));
    EXPECT_EQ((std::vector<std::string>{prefix + "4000001-12.part", "b.txt"}), entriesOf(local + "/sub"));
    EXPECT_FALSE(isLocal("old"));
    EXPECT_EQ("the user's file, put there since", localContent(prefix + "4000001-6.part"));
    EXPECT_EQ("the user's notes", localContent("notes.txt"));
    EXPECT_EQ("the user's file, nearly named as a download's", localContent(prefix + "4000001-11.txt"));
    EXPECT_EQ("the user's file elsewhere", outside.read("target.part"));
    EXPECT_EQ("the user's file, named as a download's", outside.read(prefix + "4000001-9.part"));
    EXPECT_EQ("the user's file behind a link", outside.read("linked/" + prefix + "4000001-10.part"));
    EXPECT_EQ(3, log.count("Removed the temporary file of a download cut short: "));
    // Each record that was settled is gone; the one behind the link waits.
    std::vector<std::string> kept;
    for (const Varmel::Sync::FODownloadPart& part : db->getFODownloadParts(local))
        kept.push_back(part.fullPath);
    EXPECT_EQ(std::vector<std::string>{local + "/linked/" + prefix + "4000001-10.part"}, kept);
}

} // namespace
