#pragma once
// A manager over a fresh offline database, with scripted jobs and a manual
// clock. The thread starts only when a test calls start(); tests that drive
// the manager's operations directly leave it off.
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

#include "offline/FOOfflineFilesManager.h"
#include "offline/OfflineDBFixture.h"
#include "offline/ManualOfflineClock.h"
#include "offline/OfflineJobNotification.h"
#include "offline/ScriptedOfflineJobs.h"

namespace FerryTest {

class OfflineManagerTest : public OfflineDBTest
{
protected:
    OfflineManagerTest()
        : managerLog({"FOOfflineFilesManager"}),
          sharedDB(&db, [](Varmel::Sync::FOOfflineDB*) {}),
          manager("/res", "/data", RecordList(), sharedDB, clock, jobs.factory())
    {
    }

    void TearDown() override
    {
        clock.free();
        manager.shutdown();
    }

    void start() { ASSERT_TRUE(manager.startup()); }

    // A stored job of the local folder with that schedule and last run.
    void storeJob(const std::string& local, const std::string& schedule, const std::string& lastRun)
    {
        Varmel::Sync::FOOfflineJobData job = makeJob(local, "/Server" + local, 0, lastRun);
        job.schedule = schedule;
        ASSERT_TRUE(db.FOAddJobRecord(&job));
    }
    // The last-run text of a run that ended `minutes` before the clock's time.
    std::string minutesAgo(int minutes)
    {
        const Poco::DateTime then(clock.now() - Poco::Timespan::TimeDiff(minutes) * Poco::Timespan::MINUTES);
        return Poco::DateTimeFormatter::format(then, Poco::DateTimeFormat::SORTABLE_FORMAT);
    }

    static Varmel::Sync::FOOfflineJobData request(const std::string& local)
    {
        return makeJob(local, "/Server" + local, 0);
    }
    void post(int command, const std::string& local = "")
    {
        manager.queue().enqueueNotification(new Varmel::Sync::OfflineJobNotification(
            command, local.empty() ? Varmel::Sync::FOOfflineJobData() : request(local)));
    }

    LogCapture managerLog;
    ScriptedOfflineJobs jobs;
    ManualOfflineClock clock;
    boost::shared_ptr<Varmel::Sync::FOOfflineDB> sharedDB;
    Varmel::Sync::FOOfflineFilesManager manager;
};

} // namespace FerryTest
