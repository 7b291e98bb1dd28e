// Whole runs of each job kind against the loopback test server: what moves
// which way, what a second run does, how deletions follow the job's
// delete-on-server flag, and the run's ends when the server or the local disk
// refuses.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include "offline/FaultyOfflineFileSystem.h"
#include "offline/OfflineJobFixture.h"
#include "server/BackupEndpoints.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FSActivity;

namespace {

class OfflineJobRunTest : public OfflineJobFixture
{
protected:
    void seedServer()
    {
        server.makeFolder(USER, REMOTE);
        server.putFile(USER, serverPath("a.txt"), "server a", 1600000000);
        server.makeFolder(USER, serverPath("sub"));
        server.putFile(USER, serverPath("sub/b.txt"), "server b!", 1600000000);
    }
    // A run's time taken is "<whole seconds> secs"; how many depends on the
    // machine's load, so any number is taken.
    static bool isTimeTaken(const std::string& text)
    {
        const std::string unit = " secs";
        if (text.size() <= unit.size() || text.compare(text.size() - unit.size(), unit.size(), unit) != 0)
            return false;
        const std::string seconds = text.substr(0, text.size() - unit.size());
        return seconds.find_first_not_of("0123456789") == std::string::npos;
    }
    bool hasCompletedLine(const std::string& counts) const
    {
        const std::string start = "Completed Folder: Docs; Time taken : ";
        const std::string end = "; " + counts;
        for (const std::string& text : events.texts(4))
            if (text.size() > start.size() + end.size() && text.compare(0, start.size(), start) == 0 &&
                text.compare(text.size() - end.size(), end.size(), end) == 0 &&
                isTimeTaken(text.substr(start.size(), text.size() - start.size() - end.size())))
                return true;
        return false;
    }
    void seedLocal()
    {
        writeLocal("c.txt", "local c");
        writeLocal("sub2/d.txt", "local d");
    }
};

TEST_F(OfflineJobRunTest, NetworkFolderMovesBothWaysAndASecondRunMovesNothing)
{
    seedServer();
    seedLocal();
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);

    auto first = runJob(job);
    EXPECT_TRUE(first->isFinished());
    EXPECT_EQ("server a", localContent("a.txt"));
    EXPECT_EQ("server b!", localContent("sub/b.txt"));
    EXPECT_EQ("local c", serverContent("c.txt"));
    EXPECT_EQ("local d", serverContent("sub2/d.txt"));
    EXPECT_EQ(2, first->downloadedCount());
    EXPECT_EQ(2, first->uploadedCount());
    EXPECT_TRUE(temporaryFiles().empty());
    // The downloaded file carries the server's time.
    EXPECT_EQ(1600000000, Poco::File(local + "/a.txt").getLastModified().epochTime());
    Varmel::Sync::FOOfflineJobDataPtr stored = db->getFOJobRecord(local);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->lastRun.empty());
    EXPECT_TRUE(isTimeTaken(stored->lastRunTimeTaken)) << stored->lastRunTimeTaken;
    EXPECT_TRUE(hasCompletedLine(" 2 files downloaded 2 files uploaded"));
    ASSERT_EQ(1, events.count(30));
    EXPECT_NE(std::string::npos, events.texts(30)[0].find("<path>/ann@example/Docs</path>"));

    const int downloadsBefore = downloads();
    const int uploadsBefore = uploads();
    auto second = runJob(job);
    EXPECT_EQ(0, second->downloadedCount());
    EXPECT_EQ(0, second->uploadedCount());
    EXPECT_EQ(downloadsBefore, downloads());
    EXPECT_EQ(uploadsBefore, uploads());

    // A change on either side goes the right way.
    server.putFile(USER, serverPath("a.txt"), "server a, second version", 1600000100);
    writeLocal("c.txt", "local c, second version");
    auto third = runJob(job);
    EXPECT_EQ(1, third->downloadedCount());
    EXPECT_EQ(1, third->uploadedCount());
    EXPECT_EQ("server a, second version", localContent("a.txt"));
    EXPECT_EQ("local c, second version", serverContent("c.txt"));
    EXPECT_EQ(0, third->conflictCount());
}

// Under the program's defaults (neither times nor checksums asked for) an
// edit that keeps the file's size still shows in its modification time: it
// goes up once, and a job with nothing changed sends nothing. A server copy
// of the same size is no reason to hold the edit back, also when checksums
// are what finds it.
TEST_F(OfflineJobRunTest, SameSizeLocalEditsGoUpOnceUnderTheDefaults)
{
    config()["checkmodtime"] = "0";
    const struct
    {
        const char* name;
        int syncType;
        const char* scanFirst;
        const char* checkCRC;
    } kinds[] = {
        {"TwoWay", FOOfflineJobData::SyncNetworkFolder, "0", "0"},
        {"Backup", FOOfflineJobData::SyncBackup, "0", "0"},
        {"ListingBackup", FOOfflineJobData::SyncBackup, "1", "0"},
        {"TwoWayByChecksum", FOOfflineJobData::SyncNetworkFolder, "0", "1"},
    };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        config()["scanremotebeforebackup"] = kind.scanFirst;
        config()["checkcrc"] = kind.checkCRC;
        const std::string folder = dir / kind.name;
        const std::string remote = std::string(AREA) + "/" + kind.name;
        server.makeFolder(USER, remote);
        dir.write(std::string(kind.name) + "/a.txt", "version 1");
        Poco::File(folder + "/a.txt").setLastModified(Poco::Timestamp::fromEpochTime(1600000000));
        FOOfflineJobData job = makeJob(kind.syncType, false, folder, remote);
        auto onServerNow = [&]() {
            std::string content;
            server.readFile(USER, remote + "/a.txt", content);
            return content;
        };

        EXPECT_EQ(1, runJob(job)->uploadedCount());
        EXPECT_EQ("version 1", onServerNow());
        const int uploadsBefore = uploads();
        EXPECT_EQ(0, runJob(job)->uploadedCount());
        EXPECT_EQ(uploadsBefore, uploads());

        // Same size, written now: another second than the one recorded.
        dir.write(std::string(kind.name) + "/a.txt", "version 2");
        auto edited = runJob(job);
        EXPECT_EQ(1, edited->uploadedCount());
        EXPECT_EQ(uploadsBefore + 1, uploads());
        EXPECT_EQ("version 2", onServerNow());

        EXPECT_EQ(0, runJob(job)->uploadedCount());
        EXPECT_EQ(uploadsBefore + 1, uploads());
    }
}

// A file the job wrote itself carries the time its record holds, so the
// upload pass that follows, and the next run, leave it alone.
TEST_F(OfflineJobRunTest, FilesTheJobDownloadedAreNotSentBackUnderTheDefaults)
{
    config()["checkmodtime"] = "0";
    config()["checkcrc"] = "0";
    seedServer();
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    auto first = runJob(job);
    EXPECT_EQ(2, first->downloadedCount());
    EXPECT_EQ(0, first->uploadedCount());
    EXPECT_EQ(0, uploads());

    auto second = runJob(job);
    EXPECT_EQ(0, second->downloadedCount());
    EXPECT_EQ(0, second->uploadedCount());

    // A server edit downloaded over a file the job had downloaded before.
    server.putFile(USER, serverPath("a.txt"), "server a, second version", 1600000100);
    auto third = runJob(job);
    EXPECT_EQ(1, third->downloadedCount());
    EXPECT_EQ(0, third->uploadedCount());
    auto fourth = runJob(job);
    EXPECT_EQ(0, fourth->downloadedCount());
    EXPECT_EQ(0, fourth->uploadedCount());
    EXPECT_EQ(0, uploads());
    EXPECT_EQ("server a, second version", serverContent("a.txt"));
}

// One two-way job per way a file's copies came into step: the job
// downloaded it, uploaded it, or found the local file already on the server
// (same size, another time); each in UTC and in a zone east of it (the
// listing's times are read as local times). Copies start as "version 1" at
// known times; every later version keeps its size.
struct SyncedFile
{
    const char* origin;
    bool onServer;
    bool onLocal;
    const char* zone;
};
const SyncedFile kSyncedFiles[] = {{"Downloaded", true, false, "UTC0"},
                                   {"Uploaded", false, true, "UTC0"},
                                   {"Found", true, true, "UTC0"},
                                   {"DownloadedEast", true, false, "FLC-3"},
                                   {"UploadedEast", false, true, "FLC-3"},
                                   {"FoundEast", true, true, "FLC-3"}};

// The process's time zone for one row, put back afterwards.
class ScopedZone
{
public:
    explicit ScopedZone(const char* zone)
    {
        const char* before = std::getenv("TZ");
        m_had = before != nullptr;
        if (m_had) m_before = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone()
    {
        if (m_had)
            ::setenv("TZ", m_before.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool m_had = false;
    std::string m_before;
};

class SyncedFileRun : public OfflineJobRunTest
{
protected:
    // Under the program's defaults (neither times nor checksums compared),
    // each row in its zone with a job whose file is in step.
    void forEachSyncedFile(const std::function<void(const FOOfflineJobData&)>& check)
    {
        config()["checkmodtime"] = "0";
        config()["checkcrc"] = "0";
        for (const SyncedFile& row : kSyncedFiles)
        {
            SCOPED_TRACE(row.origin);
            ScopedZone zone(row.zone);
            check(syncedJob(row));
        }
    }
    // A folder pair of its own for the row, in step after one run.
    FOOfflineJobData syncedJob(const SyncedFile& row)
    {
        name = row.origin;
        remote = std::string(AREA) + "/" + name;
        server.makeFolder(USER, remote);
        if (row.onServer)
            server.putFile(USER, remote + "/a.txt", "version 1", row.onLocal ? 1600000500 : 1600000000);
        if (row.onLocal)
        {
            dir.write(name + "/a.txt", "version 1");
            Poco::File(dir / (name + "/a.txt")).setLastModified(Poco::Timestamp::fromEpochTime(1600000000));
        }
        FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder, false, dir / name, remote);
        const int uploadsBefore = uploads();
        auto first = runJob(job);
        EXPECT_EQ(row.onLocal ? 0 : 1, first->downloadedCount());
        // A file found on the server counts as uploaded without being sent.
        EXPECT_EQ(row.onLocal ? 1 : 0, first->uploadedCount());
        EXPECT_EQ(row.onLocal && !row.onServer ? uploadsBefore + 1 : uploadsBefore, uploads());
        EXPECT_EQ("version 1", onServerNow());
        EXPECT_EQ("version 1", here("a.txt"));
        return job;
    }
    std::string onServerNow()
    {
        std::string content;
        server.readFile(USER, remote + "/a.txt", content);
        return content;
    }
    std::string here(const std::string& file) const
    {
        return Poco::File(dir / (name + "/" + file)).exists() ? dir.read(name + "/" + file) : std::string("(none)");
    }
    // A run that must move nothing either way.
    void expectIdleRun(const FOOfflineJobData& job)
    {
        const int downloadsBefore = downloads();
        const int uploadsBefore = uploads();
        auto idle = runJob(job);
        EXPECT_EQ(0, idle->downloadedCount());
        EXPECT_EQ(0, idle->uploadedCount());
        EXPECT_EQ(0, idle->conflictCount());
        EXPECT_EQ(downloadsBefore, downloads());
        EXPECT_EQ(uploadsBefore, uploads());
    }

    std::string name;
    std::string remote;
};

// Under the program's defaults a server edit that keeps the size shows in
// the time the server lists, which is not the one the job recorded at its
// last transfer: it comes down, whichever way the file last went. A file the
// job moved itself never looks changed on the next run.
TEST_F(SyncedFileRun, ServerEditsThatKeepTheSizeComeDownUnderTheDefaults)
{
    forEachSyncedFile([this](const FOOfflineJobData& job) {
        expectIdleRun(job);

        server.putFile(USER, remote + "/a.txt", "version 2", 1600000100);
        auto edited = runJob(job);
        EXPECT_EQ(1, edited->downloadedCount());
        EXPECT_EQ(0, edited->uploadedCount());
        EXPECT_EQ(0, edited->conflictCount());
        EXPECT_EQ("version 2", here("a.txt"));
        EXPECT_EQ("version 2", onServerNow());
        expectIdleRun(job);
    });
}

// Same-size edits on both sides between two runs: the local edit stays, the
// server's comes down as the conflict copy, and neither replaces the other.
TEST_F(SyncedFileRun, SameSizeEditsOnBothSidesKeepBothVersionsUnderTheDefaults)
{
    forEachSyncedFile([this](const FOOfflineJobData& job) {
        dir.write(name + "/a.txt", "version L");
        Poco::File(dir / (name + "/a.txt")).setLastModified(Poco::Timestamp::fromEpochTime(1600000200));
        server.putFile(USER, remote + "/a.txt", "version S", 1600000100);

        const int uploadsBefore = uploads();
        auto both = runJob(job);
        EXPECT_EQ(1, both->conflictCount());
        EXPECT_EQ("version L", here("a.txt"));
        EXPECT_EQ("version S", here("Conflict_a.txt"));
        EXPECT_EQ("version S", onServerNow());
        EXPECT_EQ(uploadsBefore, uploads());

        // While the copy is there the local edit waits, and nothing repeats.
        expectIdleRun(job);
        EXPECT_EQ("version S", onServerNow());
        EXPECT_EQ("version L", here("a.txt"));
    });
}

TEST_F(OfflineJobRunTest, DeletionsFollowTheDeleteOnServerFlag)
{
    seedServer();
    for (bool remoteDelete : {false, true})
    {
        SCOPED_TRACE(remoteDelete ? "delete on server" : "keep on server");
        db->FODeleteRecordsForJobRecord(local);
        db->FODeleteJobRecordForPath(local);
        FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder, remoteDelete);
        runJob(job);
        ASSERT_TRUE(isLocal("a.txt"));
        ASSERT_TRUE(isLocal("sub/b.txt"));

        Poco::File(local + "/a.txt").remove();
        Poco::File(local + "/sub").remove(true);
        auto run = runJob(job);
        if (remoteDelete)
        {
            EXPECT_FALSE(onServer("a.txt"));
            EXPECT_FALSE(onServer("sub"));
            EXPECT_FALSE(onServer("sub/b.txt"));
            EXPECT_EQ(2, run->deletedCount());
            EXPECT_FALSE(db->getFORecord(local + "/a.txt"));
            EXPECT_FALSE(db->getFORecord(local + "/sub/b.txt"));
        }
        else
        {
            // The file comes back; the folder is neither restored nor deleted.
            EXPECT_TRUE(onServer("a.txt"));
            EXPECT_TRUE(onServer("sub/b.txt"));
            EXPECT_EQ("server a", localContent("a.txt"));
            EXPECT_FALSE(isLocal("sub"));
            EXPECT_EQ(0, run->deletedCount());
        }
    }
}

TEST_F(OfflineJobRunTest, AnItemDeletedOnTheServerGoesLocally)
{
    seedServer();
    server.putFile(USER, serverPath("keep.txt"), "kept");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    runJob(job);
    ASSERT_TRUE(isLocal("sub/b.txt"));

    server.removeItem(USER, serverPath("sub"));
    server.removeItem(USER, serverPath("a.txt"));
    auto run = runJob(job);
    EXPECT_FALSE(isLocal("sub"));
    EXPECT_FALSE(isLocal("a.txt"));
    EXPECT_EQ(2, run->deletedCount());
    EXPECT_FALSE(db->getFORecord(local + "/sub/b.txt"));
    EXPECT_EQ(0, run->uploadedCount());
    EXPECT_TRUE(isLocal("keep.txt"));

    // An empty listing of the job's own folder removes nothing.
    server.removeItem(USER, serverPath("keep.txt"));
    auto empty = runJob(job);
    EXPECT_TRUE(isLocal("keep.txt"));
    EXPECT_EQ(0, empty->deletedCount());
    EXPECT_TRUE(hasActivityContaining(FSActivity::TypeSyncError, "Top level remote path file listing is empty"));
}

// What the server deleted goes locally only where the local side still holds
// what was synced: anything edited or new since the last run stays and goes
// up again, recreating its folder on the server.
TEST_F(OfflineJobRunTest, AServerDeletionTakesOnlyWhatWasSynced)
{
    seedServer();
    server.putFile(USER, serverPath("e.txt"), "server e", 1600000000);
    server.putFile(USER, serverPath("sub/c.txt"), "server c", 1600000000);
    server.putFile(USER, serverPath("keep.txt"), "kept", 1600000000);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    runJob(job);
    ASSERT_TRUE(isLocal("sub/c.txt"));

    // An edit that keeps the size, one that does not, new items in the folder.
    writeLocal("a.txt", "SERVER A");
    writeLocal("sub/c.txt", "local c, longer");
    writeLocal("sub/new.txt", "new");
    writeLocal("sub/deeper/d.txt", "deep");
    server.removeItem(USER, serverPath("a.txt"));
    server.removeItem(USER, serverPath("e.txt"));
    server.removeItem(USER, serverPath("sub"));
    auto run = runJob(job);
    // Synced and untouched: gone on both sides.
    EXPECT_FALSE(isLocal("e.txt"));
    EXPECT_FALSE(isLocal("sub/b.txt"));
    EXPECT_FALSE(onServer("e.txt"));
    EXPECT_FALSE(onServer("sub/b.txt"));
    // Edited or new: kept, and back on the server.
    EXPECT_EQ("SERVER A", localContent("a.txt"));
    EXPECT_EQ("local c, longer", localContent("sub/c.txt"));
    EXPECT_EQ("new", localContent("sub/new.txt"));
    EXPECT_EQ("deep", localContent("sub/deeper/d.txt"));
    EXPECT_EQ("SERVER A", serverContent("a.txt"));
    EXPECT_EQ("local c, longer", serverContent("sub/c.txt"));
    EXPECT_EQ("new", serverContent("sub/new.txt"));
    EXPECT_EQ("deep", serverContent("sub/deeper/d.txt"));
    EXPECT_EQ(4, run->uploadedCount());

    // Both sides agree again: nothing moves.
    auto second = runJob(job);
    EXPECT_EQ(0, second->downloadedCount());
    EXPECT_EQ(0, second->uploadedCount());
    EXPECT_EQ(0, second->deletedCount());
    EXPECT_EQ("deep", localContent("sub/deeper/d.txt"));
}

TEST_F(OfflineJobRunTest, AFolderThatCannotBeReadStaysAsRecordedWhenTheServerDeletesIt)
{
    seedServer();
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    runJob(job);
    ASSERT_TRUE(isLocal("sub/b.txt"));

    server.removeItem(USER, serverPath("sub"));
    FaultyOfflineFileSystem fileSystem;
    fileSystem.unlistable.insert(local + "/sub");
    auto run = runJob(job, &fileSystem);
    EXPECT_TRUE(isLocal("sub/b.txt"));
    EXPECT_TRUE(db->getFORecord(local + "/sub"));
    EXPECT_TRUE(db->getFORecord(local + "/sub/b.txt"));
    // Nor is it sent back as if it were new.
    EXPECT_FALSE(onServer("sub"));
    EXPECT_EQ(0, run->deletedCount());
}

// A backup only reads the local side: whether it lists the server first or
// not, what the server gained or lost leaves the local folder as it is.
TEST_F(OfflineJobRunTest, ABackupNeverChangesTheLocalSideWhateverTheServerLists)
{
    server.makeFolder(USER, REMOTE);
    for (const std::string scan : {"1", "0"})
    {
        SCOPED_TRACE("scanremotebeforebackup " + scan);
        config()["scanremotebeforebackup"] = scan;
        const std::string name = "Backup" + scan;
        const std::string folder = dir / name;
        const std::string remote = serverPath(name);
        dir.write(name + "/a.txt", "local a");
        dir.write(name + "/sub/b.txt", "local b");
        FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup, true, folder, remote);
        runJob(job);
        ASSERT_EQ("local b", serverContent(name + "/sub/b.txt"));
        ASSERT_TRUE(db->getFORecord(folder + "/sub/b.txt"));

        // The server loses what was backed up and gains items of its own.
        server.removeItem(USER, remote + "/a.txt");
        server.removeItem(USER, remote + "/sub");
        server.putFile(USER, remote + "/s.txt", "server only");
        server.makeFolder(USER, remote + "/srv");
        server.putFile(USER, remote + "/srv/t.txt", "server only too");
        const int downloadsBefore = downloads();
        const int listingsBefore = requestCount("/core/getfilelist");
        auto run = runJob(job);
        EXPECT_TRUE(run->isFinished());
        EXPECT_EQ(scan == "1", requestCount("/core/getfilelist") > listingsBefore);
        EXPECT_EQ("local a", dir.read(name + "/a.txt"));
        EXPECT_EQ("local b", dir.read(name + "/sub/b.txt"));
        EXPECT_FALSE(Poco::File(folder + "/s.txt").exists());
        EXPECT_FALSE(Poco::File(folder + "/srv").exists());
        EXPECT_EQ(downloadsBefore, downloads());
        EXPECT_EQ(0, run->downloadedCount());
        EXPECT_EQ(0, run->deletedCount());
        EXPECT_EQ(0, run->conflictCount());
        // Nor does the server lose what only it holds.
        EXPECT_EQ("server only", serverContent(name + "/s.txt"));
        EXPECT_EQ("server only too", serverContent(name + "/srv/t.txt"));
    }
}

TEST_F(OfflineJobRunTest, BackupGoesUpOnlyAndPostsItsRecord)
{
    seedServer();
    seedLocal();
    config()["excludepaths"] = local + "/sub2";
    // A trailing separator does not change the backup set's name.
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup, false, local + "/");
    auto run = runJob(job);

    EXPECT_TRUE(run->isFinished());
    EXPECT_EQ(0, run->downloadedCount());
    EXPECT_EQ(0, downloads());
    EXPECT_FALSE(isLocal("a.txt"));
    EXPECT_EQ("local c", serverContent("c.txt"));
    EXPECT_FALSE(onServer("sub2"));
    EXPECT_TRUE(hasActivityContaining(FSActivity::TypeSkippedBackup, "FCA: Skipping Excluded Path: "));
    EXPECT_EQ(0, requestCount("/core/getfilelist")); // no listing unless asked for

    std::vector<BackupEndpoints::Form> records = server.backup().records(USER);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("cid-1", records[0]["remote_client_id"]);
    EXPECT_EQ("Ann's laptop", records[0]["device_name"]);
    EXPECT_EQ("Docs", records[0]["backup_set_name"]);
    EXPECT_EQ(local, records[0]["backup_set_local_folder"]);
    EXPECT_EQ("1", records[0]["backup_set_filestats"]);
    EXPECT_EQ("0", records[0]["send_email"]);
    for (const RecordedRequest& request : server.recorder().all())
    {
        if (request.path != "/app/backup/addbackuprecord") continue;
        EXPECT_EQ("HTTP/1.0", request.version);
        EXPECT_EQ("application/x-www-form-urlencoded", request.header("Content-Type"));
    }
    EXPECT_TRUE(hasCompletedLine(" 1 files uploaded"));
    // The statistics name the local folder for backups.
    ASSERT_EQ(1, events.count(30));
    EXPECT_NE(std::string::npos, events.texts(30)[0].find("<path>" + local + "/</path>"));
}

TEST_F(OfflineJobRunTest, SkippedFilesAreCountedAndNoticedUnlessRealtime)
{
    server.makeFolder(USER, REMOTE);
    writeLocal("~lock.txt", "skipped");
    writeLocal("a.txt", "kept");
    config()["skippedfilesnotification"] = "1";
    const std::string notice =
        "Some files were ignored during synchronization of Network folders.\r\nPlease check Activity log for details";
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    runJob(job);
    EXPECT_TRUE(events.contains(4, notice));
    int files = 0;
    Poco::Int64 bytes = 0;
    db->getAllOfflineFOJobRecordStats(files, bytes);
    EXPECT_EQ(1, files);
    EXPECT_EQ(4, bytes);

    // A realtime network folder gets neither.
    events.clear();
    db->FODeleteJobRecordForPath(local);
    job.schedule = "realtime";
    ASSERT_TRUE(db->FOAddJobRecord(&job));
    writeLocal("b.txt", "more");
    runJob(job);
    EXPECT_FALSE(events.contains(4, notice));
    db->getAllOfflineFOJobRecordStats(files, bytes);
    EXPECT_EQ(0, files); // the totals of the fresh job row were not recomputed
}

TEST_F(OfflineJobRunTest, BackupCreatesAMissingServerFolderBelowTheArea)
{
    writeLocal("c.txt", "local c");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup, false, "", std::string(REMOTE) + "/deep/er");
    auto run = runJob(job);
    EXPECT_TRUE(onServer("deep/er"));
    std::string content;
    EXPECT_TRUE(server.readFile(USER, serverPath("deep/er/c.txt"), content));
    EXPECT_EQ("local c", content);
    EXPECT_EQ(1, run->uploadedCount());
}

TEST_F(OfflineJobRunTest, DownloadOnlyGoesDownOnly)
{
    seedServer();
    seedLocal();
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    auto run = runJob(job);
    EXPECT_EQ("server a", localContent("a.txt"));
    EXPECT_EQ("server b!", localContent("sub/b.txt"));
    EXPECT_EQ(0, uploads());
    EXPECT_FALSE(onServer("c.txt"));
    EXPECT_EQ(2, run->downloadedCount());
}

TEST_F(OfflineJobRunTest, BothSidesChangedKeepsTheLocalFileAndAConflictCopy)
{
    seedServer();
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    runJob(job);
    server.putFile(USER, serverPath("a.txt"), "server a changed", 1600000200);
    writeLocal("a.txt", "local edit of a");

    auto run = runJob(job);
    EXPECT_EQ("local edit of a", localContent("a.txt"));
    EXPECT_EQ("server a changed", localContent("Conflict_a.txt"));
    EXPECT_EQ(1, run->conflictCount());
    EXPECT_EQ("server a changed", serverContent("a.txt"));
    EXPECT_FALSE(onServer("Conflict_a.txt"));
    EXPECT_EQ(1u, activityMessages(FSActivity::TypeConflict).size());

    // While the copy is there the local edit is not sent.
    const int uploadsBefore = uploads();
    runJob(job);
    EXPECT_EQ(uploadsBefore, uploads());
    EXPECT_EQ("server a changed", serverContent("a.txt"));
}

TEST_F(OfflineJobRunTest, AdminRefusalEndsTheRunFinished)
{
    server.setStatusField("allowbackup", "0");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup);
    writeLocal("c.txt", "local c");
    auto run = runJob(job);
    EXPECT_TRUE(run->isFinished());
    EXPECT_TRUE(events.contains(4, "Backup has been disabled by Admin"));
    EXPECT_EQ(0, uploads());
}

TEST_F(OfflineJobRunTest, LoginFailuresEndTheRunOrLeaveItToBeStartedAgain)
{
    config()["password"] = "wrong";
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    auto refused = runJob(job);
    EXPECT_TRUE(refused->isFinished());
    EXPECT_EQ(1, events.count(7));

    config()["url"] = "http://127.0.0.1:1";
    auto unreachable = runJob(job);
    EXPECT_FALSE(unreachable->isFinished());
    EXPECT_TRUE(log.contains("Failed Connection"));
}

TEST_F(OfflineJobRunTest, AMissingServerFolderOfANetworkFolderIsRecorded)
{
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    writeLocal("c.txt", "local c");
    auto run = runJob(job);
    EXPECT_TRUE(run->isFinished());
    EXPECT_TRUE(hasActivityContaining(FSActivity::TypeSyncError,
                                      "ERROR: VQMX-50023-Remote Path doesn't exist Remote Path doesn't exist"));
    EXPECT_FALSE(onServer(""));
    EXPECT_EQ(0, uploads());
}

TEST_F(OfflineJobRunTest, ALocalFolderThatCannotBeMadeEndsTheRunWithoutDeleting)
{
    seedServer();
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder, true);
    runJob(job);
    ASSERT_TRUE(db->getFORecord(local + "/a.txt"));

    // The folder is gone and a file stands where it would be made.
    Poco::File(local).remove(true);
    dir.write("Docs", "not a folder");
    auto run = runJob(job);
    EXPECT_TRUE(run->isFinished());
    EXPECT_TRUE(onServer("a.txt"));
    EXPECT_TRUE(onServer("sub/b.txt"));
    EXPECT_TRUE(db->getFORecord(local + "/a.txt"));
    EXPECT_EQ(0, run->deletedCount());
    EXPECT_TRUE(log.contains("FO Failed creating local base directory "));
}

} // namespace
