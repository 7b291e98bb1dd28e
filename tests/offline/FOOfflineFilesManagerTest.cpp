#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/Notification.h>

#include "offline/OfflineManagerFixture.h"

using namespace FerryTest;
using Varmel::Sync::OfflineJobNotification;

namespace {

typedef std::vector<std::string> Folders;

} // namespace

TEST_F(OfflineManagerTest, QueuedJobsRunOneAtATimeInFolderOrder)
{
    manager.addNewJob(request("/c"), true);
    ASSERT_TRUE(eventually([&] { return jobs.started() == Folders{"/c"}; }));
    EXPECT_TRUE(manager.isActive());
    manager.addNewJob(request("/b"), true);
    manager.addNewJob(request("/a"), true);
    EXPECT_EQ(managerLog.count("FOOfflineFilesManager: Queueing Offline Job: "), 2);

    // Queued, running or ended but not reaped: a folder is taken only once.
    manager.addNewJob(request("/b"), true);
    manager.addNewJob(request("/c"), true);
    EXPECT_EQ(managerLog.count("FOOfflineFilesManager: Job Already Running, Not Adding to Queue "), 2);
    EXPECT_EQ(manager.jobCount(), 3u);
    EXPECT_EQ(jobs.builtFolders(), (Folders{"/c", "/b", "/a"}));

    // Nothing new starts while /c runs.
    manager.clearJobs(true);
    EXPECT_EQ(jobs.started(), Folders{"/c"});

    // Then the waiting jobs go by folder, not by arrival, each once the one
    // before has ended.
    jobs.release("/c");
    ASSERT_TRUE(eventually([&] {
        manager.clearJobs(true);
        return jobs.started().size() == 2;
    }));
    EXPECT_EQ(jobs.started().back(), "/a");
    jobs.release("/a");
    ASSERT_TRUE(eventually([&] {
        manager.clearJobs(true);
        return jobs.started().size() == 3;
    }));
    jobs.release("/b");
    ASSERT_TRUE(eventually([&] {
        manager.clearJobs(true);
        return manager.jobCount() == 0;
    }));
    EXPECT_EQ(jobs.started(), (Folders{"/c", "/a", "/b"}));
    EXPECT_EQ(jobs.mostAtOnce(), 1);
    EXPECT_FALSE(manager.isActive());
    for (const auto& job : jobs.built())
        EXPECT_TRUE(job.second) << job.first;
}

TEST_F(OfflineManagerTest, KillStopsTheRunningJobAndLeavesTheWaitingOnes)
{
    // /a holds until it is released or killed; nothing releases it.
    manager.addNewJob(request("/a"), true);
    manager.addNewJob(request("/c"), true);
    manager.addNewJob(request("/b"), true);
    ASSERT_TRUE(eventually([&] { return jobs.running() == 1; }));

    manager.stopAllJobs();
    EXPECT_EQ(jobs.killed(), Folders{"/a"});
    EXPECT_EQ(jobs.ended(), 1);
    EXPECT_FALSE(manager.isActive());
    EXPECT_EQ(manager.jobCount(), 2u);
    EXPECT_EQ(managerLog.count("JobManager: Stopping job..."), 1);
    EXPECT_EQ(managerLog.count("JobManager: Wait Complete"), 1);

    // The next round starts the first waiting job.
    manager.clearJobs(true);
    ASSERT_TRUE(eventually([&] { return jobs.started().size() == 2; }));
    EXPECT_EQ(jobs.started().back(), "/b");
    EXPECT_TRUE(manager.isActive());
}

TEST_F(OfflineManagerTest, RequestsThroughTheQueue)
{
    start();
    post(OfflineJobNotification::RunJob, "/b");
    ASSERT_TRUE(eventually([&] { return jobs.started() == Folders{"/b"}; }));
    post(OfflineJobNotification::RunJob, "/a");
    post(OfflineJobNotification::RunJob, "/b");
    for (int ignored : {1, 2, 3, 6, -1})
        post(ignored, "/x");
    manager.queue().enqueueNotification(new Poco::Notification);
    ASSERT_TRUE(eventually([&] { return manager.queue().empty() && manager.isIdle(); }));
    EXPECT_EQ(jobs.builtFolders(), (Folders{"/b", "/a"}));
    EXPECT_EQ(managerLog.count("FOOfflineFilesManager: Job Already Running, Not Adding to Queue "), 1);

    // Once /b has ended, a time-out reaps it and starts /a.
    jobs.release("/b");
    ASSERT_TRUE(eventually([&] { return jobs.started() == (Folders{"/b", "/a"}); }));
    EXPECT_TRUE(eventually([&] { return manager.isActive(); }));

    // Stop-all ends the running job at once; it is not left to finish.
    post(OfflineJobNotification::ClearAll);
    ASSERT_TRUE(eventually([&] { return jobs.killed() == Folders{"/a"} && jobs.running() == 0; }));
    ASSERT_TRUE(eventually([&] { return !manager.isActive(); }));
    EXPECT_EQ(jobs.mostAtOnce(), 1);
}

TEST_F(OfflineManagerTest, AJobThatThrowsDoesNotStopTheManager)
{
    start();
    // The pool refuses the first job: it is dropped with a log line.
    jobs.refuseStart("/a");
    post(OfflineJobNotification::RunJob, "/a");
    ASSERT_TRUE(eventually([&] { return log.contains("runPoco Exception caught : "); }));
    EXPECT_TRUE(jobs.started().empty());

    // A run that throws out of its body ends unfinished and is started
    // again; its second run finishes and is reaped.
    jobs.script("/b", {ScriptedOfflineJobs::Throw});
    jobs.release("/b");
    post(OfflineJobNotification::RunJob, "/b");
    ASSERT_TRUE(eventually([&] { return jobs.started() == (Folders{"/b", "/b"}) && jobs.running() == 0; }));
    ASSERT_TRUE(eventually([&] { return !manager.isActive(); }));

    // A kill that throws still waits for the run and reaps it.
    jobs.throwOnKill("/c");
    post(OfflineJobNotification::RunJob, "/c");
    ASSERT_TRUE(eventually([&] { return jobs.running() == 1; }));
    post(OfflineJobNotification::ClearAll);
    ASSERT_TRUE(eventually([&] { return jobs.killed() == Folders{"/c"} && jobs.running() == 0; }));

    // The thread still takes requests.
    post(OfflineJobNotification::RunJob, "/d");
    ASSERT_TRUE(eventually([&] { return jobs.started().back() == "/d"; }));
}

TEST_F(OfflineManagerTest, RunManualAddsTheManualJobsOldestFirst)
{
    storeJob("/m-old", "manual", minutesAgo(600));
    storeJob("/m-new", "manual", minutesAgo(60));
    storeJob("/m-never", "manual", "");
    storeJob("/hourly", "1h", "");
    storeJob("/live", "realtime", "");
    // Held: a free clock runs the schedule check within a few milliseconds,
    // which adds the hourly job first on a loaded machine.
    clock.hold();
    start();
    post(OfflineJobNotification::RunManual);
    ASSERT_TRUE(eventually([&] { return jobs.built().size() == 3; }));
    EXPECT_EQ(jobs.built(), (std::vector<std::pair<std::string, bool>>{
                                {"/m-never", true}, {"/m-old", true}, {"/m-new", true}}));
    ASSERT_TRUE(eventually([&] { return !jobs.started().empty(); }));
    EXPECT_EQ(jobs.started(), Folders{"/m-never"});
}

TEST_F(OfflineManagerTest, ScheduleCheckComesAtTheThirteenthTimeOut)
{
    storeJob("/hourly", "1h", "");
    clock.hold();
    start();
    ASSERT_TRUE(clock.waitForEntries(1));
    clock.grant(6);
    ASSERT_TRUE(clock.waitForEntries(7));
    // A request does not count as a time-out.
    post(3);
    ASSERT_TRUE(clock.waitForEntries(8));
    clock.grant(6);
    ASSERT_TRUE(clock.waitForEntries(14));
    EXPECT_TRUE(jobs.built().empty());

    clock.grant(1);
    ASSERT_TRUE(clock.waitForEntries(15));
    EXPECT_EQ(clock.timeouts(), 13);
    // Scheduled runs post no summary.
    EXPECT_EQ(jobs.built(), (std::vector<std::pair<std::string, bool>>{{"/hourly", false}}));
    EXPECT_TRUE(managerLog.contains("Adding Job to Queue as it's never been run"));
}
