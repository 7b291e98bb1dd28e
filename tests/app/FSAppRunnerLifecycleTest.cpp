// The start gate, startup and shutdown, and the lifecycle lock that keeps the
// main thread, the time-control thread and request threads from starting and
// stopping the workers over one another.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflineFilesManager.h"
#include "store/FSSyncDB.h"
#include "support/FailingLog.h"
#include "support/LogCapture.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/FSWorker.h"

namespace FerryTest {
namespace {

class FSAppRunnerLifecycleTest : public AppFixture
{
protected:
    bool nothingStarted()
    {
        return !runner->getSyncWorker() && !runner->getOfflineFilesManager() && !runner->getBrowserDataStore() &&
               !runner->isRunning() && !runner->isOfflineManagerRunning();
    }
    // A time-active schedule whose window is closed now (Wednesday noon): sync off.
    void scheduleClosedNow()
    {
        runner->getSyncDB()->setConfigValue("config", "timeactivecontrolsset", "1");
        runner->getSyncDB()->setConfigValue("config", "activesyncschedule", "Custom Schedule =1@08:00:00-09:00:00");
    }
    void scheduleOpenNow()
    {
        runner->getSyncDB()->setConfigValue("config", "activesyncschedule", "Custom Schedule =3@08:00:00-18:00:00");
    }
    // Built with an account and the gate open, and started: the sync worker.
    boost::shared_ptr<Varmel::Sync::FSWorker> startAll()
    {
        build();
        storeAccount();
        runner->openStartGate();
        EXPECT_TRUE(runner->startup(true));
        return runner->getSyncWorker();
    }
};

TEST_F(FSAppRunnerLifecycleTest, BeforeTheGateOpensNothingStarts)
{
    LogCapture log({""});
    build();
    EXPECT_FALSE(runner->isStartGateOpen());
    EXPECT_TRUE(runner->startup(true));
    EXPECT_TRUE(nothingStarted());

    // The first account store restarts the workers: still nothing.
    storeAccount();
    EXPECT_TRUE(nothingStarted());

    // The time-control thread turns sync off and on again, restarting each time.
    scheduleClosedNow();
    ASSERT_TRUE(clock.runPass());
    EXPECT_EQ("1", config("disablesync"));
    EXPECT_TRUE(nothingStarted());
    scheduleOpenNow();
    ASSERT_TRUE(clock.runPass());
    EXPECT_EQ("0", config("disablesync"));
    EXPECT_TRUE(nothingStarted());
    EXPECT_FALSE(log.contains("Sync has been disabled on client"));
    // No worker logged in anywhere.
    EXPECT_TRUE(server.recorder().all().empty());
}

TEST_F(FSAppRunnerLifecycleTest, OnceTheGateIsOpenTheWorkersStartAndStop)
{
    boost::shared_ptr<Varmel::Sync::FSWorker> worker = startAll();
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->isRunning());
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_TRUE(runner->isRunning());
    EXPECT_TRUE(runner->isOfflineManagerRunning());
    EXPECT_TRUE(runner->getBrowserDataStore());
    std::string status;
    EXPECT_TRUE(runner->getWorkerSyncStatus(status));

    // A second start replaces every worker.
    ASSERT_TRUE(runner->startup(true));
    EXPECT_NE(worker, runner->getSyncWorker());
    EXPECT_FALSE(worker->isRunning());

    ASSERT_TRUE(runner->shutdown(false));
    EXPECT_TRUE(nothingStarted());
    EXPECT_FALSE(runner->getWorkerSyncStatus(status));
    ASSERT_TRUE(runner->shutdown(true));
}

// A stop goes to its end whatever the log does: every worker and the
// browser store go, and nothing the failing log throws leaves the stop.
TEST_F(FSAppRunnerLifecycleTest, AStopGoesOnWhileTheLogFails)
{
    boost::shared_ptr<Varmel::Sync::FSWorker> worker = startAll();
    ASSERT_TRUE(worker);
    ASSERT_TRUE(runner->getBrowserDataStore());
    FailingLog log;
    log.fail();
    bool stopped = false;
    EXPECT_NO_THROW(stopped = runner->shutdown(true));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(nothingStarted());
    EXPECT_FALSE(worker->isRunning());
    EXPECT_GT(log.refused(), 0);
}

TEST_F(FSAppRunnerLifecycleTest, WithSyncDisabledOnlyTheBrowserStoreStarts)
{
    build();
    storeAccount();
    runner->getSyncDB()->setConfigValue("config", "disablesync", "1");
    LogCapture log({""});
    runner->openStartGate();
    runner->startup(true);
    EXPECT_FALSE(runner->getSyncWorker());
    EXPECT_FALSE(runner->getOfflineFilesManager());
    EXPECT_TRUE(runner->getBrowserDataStore());
    EXPECT_TRUE(log.contains("Sync has been disabled on client, Not Starting My Files Sync"));
    EXPECT_TRUE(log.contains("Sync has been disabled on client, Not Starting Offline Jobs"));
}

TEST_F(FSAppRunnerLifecycleTest, WithoutAnAccountTheSyncWorkerIsMadeButNotStarted)
{
    build();
    LogCapture log({""});
    runner->openStartGate();
    runner->startup(true);
    ASSERT_TRUE(runner->getSyncWorker());
    EXPECT_FALSE(runner->isRunning());
    EXPECT_TRUE(runner->isOfflineManagerRunning());
    // The browser store cannot log in without an account.
    EXPECT_FALSE(runner->getBrowserDataStore());
    // Said as what it is: the console program starts no web service.
    EXPECT_TRUE(log.contains("Remote file browser: not logged in (no account is stored or the server could not be "
                             "reached); remote listings for the local web service are not available"));
    EXPECT_FALSE(log.contains("Web Server Worker"));
}

TEST_F(FSAppRunnerLifecycleTest, TheTimeControlThreadRestartsTheWorkersOnceTheGateIsOpen)
{
    build();
    storeAccount();
    runner->openStartGate();
    runner->startup(true);
    ASSERT_TRUE(runner->isRunning());

    scheduleClosedNow();
    ASSERT_TRUE(clock.runPass());
    EXPECT_FALSE(runner->getSyncWorker());
    EXPECT_FALSE(runner->isOfflineManagerRunning());
    EXPECT_FALSE(runner->IsSyncActiveDuringTACHours());

    scheduleOpenNow();
    ASSERT_TRUE(clock.runPass());
    EXPECT_TRUE(runner->isRunning());
    EXPECT_TRUE(runner->IsSyncActiveDuringTACHours());
}

TEST_F(FSAppRunnerLifecycleTest, ConcurrentStartsAndStopsNeverOverlap)
{
    build();
    storeAccount();
    runner->openStartGate();
    std::atomic<bool> stop{false};
    // The time-control thread flips sync off and on at every pass meanwhile.
    scheduleClosedNow();
    std::thread flipper([&] {
        bool open = false;
        while (!stop)
        {
            runner->getSyncDB()->setConfigValue("config", "activesyncschedule",
                                                open ? "Custom Schedule =3@08:00:00-18:00:00"
                                                     : "Custom Schedule =1@08:00:00-09:00:00");
            open = !open;
            clock.runPass();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i)
            {
                if ((i + t) % 2)
                    runner->startup(true);
                else
                    runner->shutdown(true);
                runner->isRunning();
                runner->checkForFSChanges();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    stop = true;
    flipper.join();

    // Whatever ran last, exactly one set of workers (or none) is left, and a
    // final stop leaves none.
    runner->shutdown(true);
    EXPECT_TRUE(nothingStarted());
}

TEST_F(FSAppRunnerLifecycleTest, DestroyingWhileTheTimeControlThreadRestartsDoesNotDeadlock)
{
    build();
    storeAccount();
    runner->openStartGate();
    runner->startup(true);
    scheduleClosedNow();
    // The pass that stops the workers is under way when the destructor runs.
    auto destroyed = std::async(std::launch::async, [&] {
        clock.releasePass();
        runner.reset();
    });
    ASSERT_EQ(std::future_status::ready, destroyed.wait_for(std::chrono::seconds(60)));
}

TEST_F(FSAppRunnerLifecycleTest, TheTimeControlThreadCanStopItselfWithoutJoiningItself)
{
    build();
    storeAccount();
    runner->openStartGate();
    runner->startup(true);
    std::atomic<bool> stopped{false};
    clock.onSleep([&] {
        if (!stopped.exchange(true))
            runner->shutdownAll(true);
    });
    ASSERT_TRUE(clock.runPass());
    EXPECT_TRUE(nothingStarted());
    // The thread ends by itself; the destructor joins it without waiting long.
    auto destroyed = std::async(std::launch::async, [&] { runner.reset(); });
    ASSERT_EQ(std::future_status::ready, destroyed.wait_for(std::chrono::seconds(30)));
}

TEST_F(FSAppRunnerLifecycleTest, StopPostsClearAllSoThatRunningOfflineJobsEnd)
{
    build();
    storeAccount();
    runner->openStartGate();
    runner->startup(true);
    const Varmel::Sync::FOOfflineJobData job = makeJob(temp / "offline", "/ann/offline", 0);
    runner->addOfflineJob(boost::shared_ptr<Varmel::Sync::FOOfflineJobData>(new Varmel::Sync::FOOfflineJobData(job)));
    ASSERT_TRUE(eventually([&] { return jobs.running() == 1; }));
    runner->shutdown(true);
    EXPECT_EQ(0, jobs.running());
}

} // namespace
} // namespace FerryTest
