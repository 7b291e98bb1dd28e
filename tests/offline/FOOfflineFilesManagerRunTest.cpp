// The manager with the program's own jobs against the loopback test server:
// requests run whole jobs one after the other, and stop-all reaches a job in
// the middle of its transfers.
#include <string>
#include <Poco/File.h>

#include "offline/FOOfflineFilesManager.h"
#include "offline/ManualOfflineClock.h"
#include "offline/OfflineJobFixture.h"
#include "offline/OfflineJobNotification.h"
#include "offline/ScriptedOfflineJobs.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineFilesManager;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::OfflineJobNotification;

namespace {

class OfflineManagerRunTest : public OfflineJobFixture
{
protected:
    void SetUp() override
    {
        OfflineJobFixture::SetUp();
        server.makeFolder(USER, REMOTE);
        server.putFile(USER, serverPath("a.txt"), "server a", 1600000000);
        server.putFile(USER, serverPath("b.txt"), "server b", 1600000000);
        manager.reset(new FOOfflineFilesManager("/res", "/data", settings, db, clock));
        ASSERT_TRUE(manager->startup());
    }
    void TearDown() override
    {
        manager->shutdown();
        manager.reset();
    }

    // A download-only job into the local folder, left out of the schedules.
    FOOfflineJobData downloadJob(const std::string& localFolder)
    {
        Poco::File(localFolder).createDirectories();
        FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly, false, localFolder);
        job.schedule = "manual";
        EXPECT_TRUE(db->FOUpdateJobRecord(&job));
        return job;
    }
    std::string lastRun(const std::string& localFolder) { return db->getFOJobRecord(localFolder)->lastRun; }
    void post(int command, const FOOfflineJobData& job = FOOfflineJobData())
    {
        manager->queue().enqueueNotification(new OfflineJobNotification(command, job));
    }

    ManualOfflineClock clock;
    std::unique_ptr<FOOfflineFilesManager> manager;
};

} // namespace

TEST_F(OfflineManagerRunTest, RequestedJobsRunToTheirEndsOneAfterTheOther)
{
    const std::string second = dir / "Second";
    post(OfflineJobNotification::RunJob, downloadJob(local));
    post(OfflineJobNotification::RunJob, downloadJob(second));
    ASSERT_TRUE(eventually([&] { return !lastRun(local).empty() && !lastRun(second).empty(); }));
    ASSERT_TRUE(eventually([&] { return !manager->isActive(); }));
    EXPECT_EQ(localContent("a.txt"), "server a");
    EXPECT_EQ(dir.read("Second/b.txt"), "server b");
    EXPECT_EQ(downloads(), 4);
}

TEST_F(OfflineManagerRunTest, StopAllEndsARunningJobWithoutRecordingARun)
{
    // Each download takes half a second: the stop comes long before the run's end.
    Fault slow = Fault::delay("/core/downloadfile", 500);
    slow.times = -1;
    server.addFault(slow);
    post(OfflineJobNotification::RunJob, downloadJob(local));
    ASSERT_TRUE(eventually([&] { return manager->isActive(); }));

    post(OfflineJobNotification::ClearAll);
    ASSERT_TRUE(eventually([&] { return !manager->isActive(); }));
    // A stopped run leaves the job due: no end time, no duration.
    EXPECT_TRUE(lastRun(local).empty());
}
