// One transfer of a run as the pool starts it: the outcome it hands back,
// the failure texts it records, and how it tells a conflict copy from an
// ordinary download.
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <Poco/File.h>
#include "offline/FaultyOfflineFileSystem.h"
#include "offline/HeldDownload.h"
#include "offline/OfflineJobFixture.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/XmlAnswer.h"

using namespace FerryTest;
using Varmel::Sync::ActiveThreadContext;
using Varmel::Sync::FOOfflineEntry;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FSActivity;
using Varmel::Sync::OfflineJobActivity;

namespace {

ino_t getInode(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class OfflineJobTransferTest : public OfflineJobFixture
{
protected:
    ActiveThreadContext download(const std::string& serverFile, const std::string& name, Poco::Int64 size)
    {
        ActiveThreadContext job;
        job.mode = Varmel::Sync::ACTIVE_DOWNLOAD;
        job.remotePath = serverFile;
        job.localPath = local + "/" + name;
        job.targetPath = job.localPath + ".part";
        job.name = name;
        job.connector = loggedIn();
        job.offlineEntry = FOOfflineEntry(job.localPath, 1, name, local, size, 0, local, "", "");
        return job;
    }

    ActiveThreadContext run(OfflineJobActivity& activity, const ActiveThreadContext& job)
    {
        Poco::ActiveResult<ActiveThreadContext> result = activity.startJob(job);
        result.wait();
        return result.data();
    }
};

TEST_F(OfflineJobTransferTest, AnUnknownModeEndsWithoutAnOutcome)
{
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    OfflineJobActivity activity(settings, job, db, false);
    ActiveThreadContext context = download(serverPath("a.txt"), "a.txt", 1);
    context.mode = static_cast<Varmel::Sync::ActiveEvent>(2);
    context.slot = 3;
    ActiveThreadContext result = run(activity, context);
    EXPECT_FALSE(result.success);
    EXPECT_EQ("Unknown Mode", result.result);
    EXPECT_EQ(3, result.slot);
}

TEST_F(OfflineJobTransferTest, AFailedDownloadOfALongPathSaysSo)
{
    server.makeFolder(USER, REMOTE);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    OfflineJobActivity activity(settings, job, db, false);
    const std::string head = std::string(REMOTE) + "/";
    for (std::size_t length : {240u, 241u})
    {
        db->activityDeleteAll();
        const std::string name(length - head.size(), 'n');
        ActiveThreadContext result = run(activity, download(head + name, name, 4));
        EXPECT_TRUE(result.success);
        std::vector<std::string> messages = activityMessages(FSActivity::TypeSyncError);
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(0u, messages[0].find("Failed Download: "));
        const std::string hint = "; Check if the pathname has more than 250 characters";
        const bool hinted = messages[0].size() > hint.size() &&
                            messages[0].compare(messages[0].size() - hint.size(), hint.size(), hint) == 0;
        EXPECT_EQ(length > 240, hinted) << length;
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

TEST_F(OfflineJobTransferTest, ALockAnswerWithoutItsFieldIsNoLock)
{
    server.makeFolder(USER, REMOTE);
    server.handlers().add("/core/getfilelockinfo", [](Exchange& ex) {
        ex.sendXml(XmlAnswer("filelockinfos").record("filelockinfo", {{"path", ex.query().get("path")}}).str());
    });
    config()["checklockedbeforeupload"] = "1";
    writeLocal("a.txt", "local");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup);
    auto activity = runJob(job);
    EXPECT_EQ(1, activity->uploadedCount());
    EXPECT_EQ("local", serverContent("a.txt"));
}

// Only the download pass's own decision makes a conflict copy: a server
// folder whose name holds "Conflict_" is downloaded like any other.
TEST_F(OfflineJobTransferTest, ConflictCopiesAreMarkedByTheJobNotByTheName)
{
    server.makeFolder(USER, REMOTE);
    server.makeFolder(USER, serverPath("Old Conflict_s"));
    server.putFile(USER, serverPath("Old Conflict_s/a.txt"), "server a", 1600000000);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    auto activity = runJob(job);
    EXPECT_EQ("server a", localContent("Old Conflict_s/a.txt"));
    EXPECT_TRUE(temporaryFiles("Old Conflict_s").empty());
    EXPECT_EQ(1600000000, Poco::File(local + "/Old Conflict_s/a.txt").getLastModified().epochTime());
    EXPECT_EQ(0, activity->conflictCount());
}

// A conflict download records the copy it placed, under the copy's own path;
// the local file beside it is left as it is, unrecorded.
TEST_F(OfflineJobTransferTest, AConflictDownloadRecordsTheCopyUnderItsOwnPath)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("a.txt"), "server a", 1600000000);
    writeLocal("a.txt", "local");
    config()["checkcrc"] = "1";
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    OfflineJobActivity activity(settings, job, db, false);
    activity.readSettings();
    ActiveThreadContext context = download(serverPath("a.txt"), "a.txt", 8);
    context.targetPath = local + "/Conflict_a.txt";
    context.conflictCopy = true;
    context.offlineEntry = FOOfflineEntry(context.targetPath, 1, "Conflict_a.txt", local, 8, 0, local, "", "");
    ActiveThreadContext result = run(activity, context);
    EXPECT_TRUE(result.success);
    EXPECT_EQ("local", localContent("a.txt"));
    EXPECT_EQ("server a", localContent("Conflict_a.txt"));
    EXPECT_FALSE(db->getFORecord(local + "/a.txt"));
    Varmel::Sync::FOOfflineEntryPtr record = db->getFORecord(local + "/Conflict_a.txt");
    ASSERT_TRUE(record);
    EXPECT_EQ(8, record->size);
    EXPECT_FALSE(record->fileCRC.empty());
    EXPECT_FALSE(record->fileMod.empty());
}

// The user makes or changes the local file while the server's version of it
// downloads: when the download ends, the user's file stays as the user left
// it and the server's version lands beside it as a conflict copy, for every
// kind of job that downloads. Later runs leave both as they are. An edit in
// place whose time is put back (as "touch -r" or a copy keeping times does)
// still counts: by its size, or by the nanoseconds a time put back to the
// microsecond loses.
TEST_F(OfflineJobTransferTest, AFileTheUserMakesOrChangesDuringItsDownloadStays)
{
    const std::string first = "the server's race, first version";
    const std::string second = "the server's race, second version, a longer one";
    const std::string users = "the user's own forty bytes of race notes";
    ASSERT_EQ(40u, users.size());
    const std::string sameSize(first.size(), 'u');
    const std::string path = local + "/race.txt";
    enum How
    {
        Write,              // written (made, or edited in place), its time the clock's
        PutAnother,         // another file put in its place, with its size and time to the nanosecond
        EditTimeBack,       // edited in place to another size, its time put back to the nanosecond
        EditTimeBackToMicro // edited in place to the same size, its time put back to the microsecond
    };
    // The synced file's time as the pass saw it, to the nanosecond.
    auto syncedTime = [&] {
        struct stat synced;
        EXPECT_EQ(0, ::stat(path.c_str(), &synced));
        return synced.st_mtim;
    };
    auto setTime = [](const std::string& file, const struct timespec& when) {
        const struct timespec times[2] = {when, when};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
    };
    const struct
    {
        const char* what;
        bool synced;      // race.txt synced before, in its first version
        How how;
        std::string kept; // what the user leaves at race.txt meanwhile
    } cases[] = {
        {"a new file of the user's", false, Write, users},
        {"an edit of the synced file", true, Write, users},
        {"another file in the synced one's place", true, PutAnother, sameSize},
        {"an edit to another size, its time put back", true, EditTimeBack, users},
        {"an edit of the same size, its time put back to the microsecond", true, EditTimeBackToMicro, sameSize},
    };
    for (int kind : {FOOfflineJobData::SyncDownloadOnly, FOOfflineJobData::SyncNetworkFolder})
    {
        for (const auto& row : cases)
        {
            SCOPED_TRACE(std::to_string(kind) + ", " + row.what);
            Poco::File(local).remove(true);
            Poco::File(local).createDirectories();
            db->FODeleteRecordsForJobRecord(local);
            db->FODeleteJobRecordForPath(local);
            db->activityDeleteAll();
            server.removeItem(USER, REMOTE);
            server.makeFolder(USER, REMOTE);
            FOOfflineJobData job = makeJob(kind);
            if (row.synced)
            {
                server.putFile(USER, serverPath("race.txt"), first, 1600000000);
                runJob(job);
                ASSERT_EQ(first, localContent("race.txt"));
                ASSERT_TRUE(db->getFORecord(path));
                // Within the second the record keeps: the file is as synced.
                setTime(path, {1600000000, 123456789});
            }
            server.putFile(USER, serverPath("race.txt"), second, 1600000100);
            log.clear();
            {
                HeldDownload held(server, "race.txt");
                auto activity = makeActivity(job, false, nullptr);
                activity->activity().start();
                ASSERT_TRUE(held.arrived());
                if (row.how == Write)
                {
                    writeLocal("race.txt", row.kept);
                }
                else if (row.how == PutAnother)
                {
                    const struct timespec synced = syncedTime();
                    writeLocal("race.new", row.kept);
                    setTime(local + "/race.new", synced);
                    ASSERT_EQ(0, ::rename((local + "/race.new").c_str(), path.c_str()));
                }
                else
                {
                    struct timespec synced = syncedTime();
                    if (row.how == EditTimeBackToMicro)
                        synced.tv_nsec = synced.tv_nsec / 1000 * 1000;
                    const ino_t inode = Poco::File(path).exists() ? getInode(path) : 0;
                    writeLocal("race.txt", row.kept);
                    setTime(path, synced);
                    ASSERT_EQ(inode, getInode(path)) << "edited in place";
                }
                held.release();
                activity->activity().wait();
                EXPECT_EQ(1, activity->downloadedCount());
                EXPECT_EQ(1, activity->conflictCount());
                EXPECT_EQ(0, activity->uploadedCount());
            }
            EXPECT_EQ(row.kept, localContent("race.txt"));
            EXPECT_EQ(second, localContent("Conflict_race.txt"));
            EXPECT_EQ(second, serverContent("race.txt"));
            EXPECT_FALSE(log.contains("Download Remote File to " + path + " OK"));
            EXPECT_TRUE(hasActivityContaining(FSActivity::TypeConflict, path));
            EXPECT_TRUE(db->getFORecord(local + "/Conflict_race.txt"));
            EXPECT_TRUE(temporaryFiles().empty());

            auto later = runJob(job);
            EXPECT_EQ(0, later->downloadedCount());
            EXPECT_EQ(0, later->uploadedCount());
            EXPECT_EQ(0, later->conflictCount());
            EXPECT_EQ(row.kept, localContent("race.txt"));
            EXPECT_EQ(second, localContent("Conflict_race.txt"));
            EXPECT_EQ(second, serverContent("race.txt"));
        }
    }
}

// The temporary file of a download is recorded, as the very file the
// download made, before the server's answer is written to it, and the record
// goes once the download has ended, however it ended: placed, refused for
// its size, or cut short by the job's stop. Only a download that never ends
// (the program killed) leaves a record for the next run.
TEST_F(OfflineJobTransferTest, ADownloadRecordsItsTemporaryFileUntilItEnds)
{
    enum End
    {
        Placed,
        WrongSize,
        Stopped
    };
    for (End end : {Placed, WrongSize, Stopped})
    {
        SCOPED_TRACE(end);
        Poco::File(local).remove(true);
        Poco::File(local).createDirectories();
        db->FODeleteRecordsForJobRecord(local);
        db->FODeleteJobRecordForPath(local);
        server.removeItem(USER, REMOTE);
        server.putFile(USER, serverPath("sub/big.txt"), "the server's file", 1600000000);
        FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
        {
            // Made before the hold, so that a failed check lets the hold go
            // before the run is waited for.
            auto activity = makeActivity(job, false, nullptr);
            HeldDownload held(server, "big.txt");
            activity->activity().start();
            ASSERT_TRUE(held.arrived());
            const std::vector<Varmel::Sync::FODownloadPart> parts = db->getFODownloadParts(local);
            ASSERT_EQ(1u, parts.size());
            const std::vector<std::string> made = temporaryFiles("sub");
            ASSERT_EQ(1u, made.size());
            EXPECT_EQ(local + "/sub/" + made[0], parts[0].fullPath);
            struct stat file;
            ASSERT_EQ(0, ::lstat(parts[0].fullPath.c_str(), &file));
            EXPECT_EQ(static_cast<Poco::UInt64>(file.st_dev), parts[0].device);
            EXPECT_EQ(static_cast<Poco::UInt64>(file.st_ino), parts[0].inode);
            if (end == WrongSize)
                server.putFile(USER, serverPath("sub/big.txt"), "the server's file, changed since it was listed",
                               1600000000);
            if (end == Stopped)
                activity->killJob();
            held.release();
            activity->activity().wait();
            if (end != Stopped)
            {
                EXPECT_EQ(end == Placed ? 1 : 0, activity->downloadedCount());
            }
        }
        EXPECT_TRUE(db->getFODownloadParts(local).empty());
        EXPECT_TRUE(temporaryFiles("sub").empty());
        if (end != Stopped)
        {
            EXPECT_EQ(end == Placed, isLocal("sub/big.txt"));
        }
    }
}

// A download whose way to the file cannot be trusted makes nothing there:
// a folder on the way that became a link after the pass chose the download
// (the temporary file would land wherever the link leads), or one whose
// kind cannot be told.
TEST_F(OfflineJobTransferTest, ADownloadWritesNothingWhereItsWayIsNotKnownFree)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("sub/new.txt"), "the server's new file", 1600000000);
    ActiveThreadContext context = download(serverPath("sub/new.txt"), "sub/new.txt", 21);
    context.name = "new.txt";
    for (bool linked : {true, false})
    {
        SCOPED_TRACE(linked ? "a link on the way" : "a folder on the way that cannot be looked at");
        TempDir outside;
        outside.write("mine.txt", "the user's own file");
        Poco::File(local).remove(true);
        Poco::File(local).createDirectories();
        FaultyOfflineFileSystem fileSystem;
        if (linked)
            ASSERT_EQ(0, ::symlink(outside.path().c_str(), (local + "/sub").c_str()));
        else
        {
            Poco::File(local + "/sub").createDirectories();
            fileSystem.uninspectable.insert(local + "/sub");
        }
        FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
        OfflineJobActivity activity(settings, job, db, false, fileSystem);
        const ActiveThreadContext result = run(activity, context);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(0, activity.downloadedCount());
        EXPECT_EQ(0, downloads()) << "nothing was asked of the server";
        std::vector<std::string> names;
        Poco::File(outside.path()).list(names);
        EXPECT_EQ(std::vector<std::string>{"mine.txt"}, names);
        EXPECT_TRUE(db->getFODownloadParts(local).empty());
        if (!linked)
        {
            Poco::File(local + "/sub").list(names);
            EXPECT_EQ(std::vector<std::string>{}, names);
        }
        db->FODeleteJobRecordForPath(local);
    }
}

} // namespace
