// One transfer of a run as the pool starts it: the outcome it hands back,
// the failure texts it records, and how it tells a conflict copy from an
// ordinary download.
#include <Poco/File.h>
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

} // namespace
