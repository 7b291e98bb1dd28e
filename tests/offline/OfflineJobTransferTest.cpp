// One transfer of a run as the pool starts it: the outcome it hands back,
// the failure texts it records, and how it tells a conflict copy from an
// ordinary download.
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <Poco/File.h>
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
// kind of job that downloads. Later runs leave both as they are.
TEST_F(OfflineJobTransferTest, AFileTheUserMakesOrChangesDuringItsDownloadStays)
{
    const std::string first = "the server's race, first version";
    const std::string second = "the server's race, second version, a longer one";
    const std::string users = "the user's own forty bytes of race notes";
    ASSERT_EQ(40u, users.size());
    const std::string path = local + "/race.txt";
    // Another file put in the place of the synced one, with its size and
    // its time to the nanosecond: only the file itself differs.
    auto putAnotherInItsPlace = [&] {
        struct stat synced;
        ASSERT_EQ(0, ::stat(path.c_str(), &synced));
        const std::string other = local + "/race.new";
        writeLocal("race.new", std::string(first.size(), 'u'));
        const struct timespec times[2] = {synced.st_mtim, synced.st_mtim};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, other.c_str(), times, 0));
        ASSERT_EQ(0, ::rename(other.c_str(), path.c_str()));
    };
    const struct
    {
        const char* what;
        bool synced;     // race.txt synced before, in its first version
        std::string kept; // what the user leaves at race.txt meanwhile
    } cases[] = {
        {"a new file of the user's", false, users},
        {"an edit of the synced file", true, users},
        {"another file in the synced one's place", true, std::string(first.size(), 'u')},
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
            }
            server.putFile(USER, serverPath("race.txt"), second, 1600000100);
            log.clear();
            {
                HeldDownload held(server, "race.txt");
                auto activity = makeActivity(job, false, nullptr);
                activity->activity().start();
                ASSERT_TRUE(held.arrived());
                if (row.kept == users)
                    writeLocal("race.txt", users);
                else
                    putAnotherInItsPlace();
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

} // namespace
