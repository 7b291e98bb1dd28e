/*
 * Runs offline jobs one at a time, directed by a thread of its own. run() waits up to WAIT_MS for
 * a request in m_queue and passes it to handle(), or calls onTimeout() when none came. m_jobs
 * holds one run per local folder, whether queued, running or finished; a time-out reaps the
 * finished ones and starts the next. These steps use m_jobs without a lock, so the thread must be
 * joined before anything else clears it. startup() begins the thread, and shutdown() or the
 * destructor ends it.
 */
#include "offline/FOOfflineFilesManager.h"

#include <exception>
#include <vector>
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/ThreadPool.h>

#include "core/Exception.h"
#include "core/Quietly.h"
#include "offline/FOOfflineDB.h"
#include "offline/OfflineJobNotification.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

Poco::Logger& managerLog()
{
    return Poco::Logger::get("FOOfflineFilesManager");
}

} // namespace

FOOfflineFilesManager::FOOfflineFilesManager(const std::string& resourcePath, const std::string& dataPath,
                                             const RecordList& settings,
                                             const boost::shared_ptr<FOOfflineDB>& offlineDB, OfflineClock& clock,
                                             OfflineJobFactory factory)
    : m_thread("Sync"), m_readyEvent(Poco::Event::EVENT_AUTORESET), m_resourcePath(resourcePath),
      m_dataPath(dataPath), m_settings(settings), m_offlineDB(offlineDB), m_clock(clock),
      m_factory(std::move(factory))
{
}

// Takes the same stopping steps as shutdown(), for an owner that never called it.
FOOfflineFilesManager::~FOOfflineFilesManager()
{
    // A thread left running, or one still leaving run(), would go on with a
    // destroyed object.
    m_stop = true;
    m_queue.wakeUpAll();
    m_threadJoin.join();
    // After the join, because run() works on the map until it returns.
    m_jobs.clear();
}

// Blocks until the new thread has entered run(), so the loop is alive when the caller goes on.
bool FOOfflineFilesManager::startup()
{
    syncLog().trace("Startup FOOfflineFilesManager Thread");
    m_threadJoin.start(*this);
    m_readyEvent.wait();
    return true;
}

bool FOOfflineFilesManager::shutdown()
{
    // A line that cannot be logged never keeps the thread from stopping.
    Util::quietly([] { syncLog().trace("Shutdown FOOfflineFilesManager Thread"); });
    // Set before the wake-up: a thread woken first could still read false and go back to waiting.
    m_stop = true;
    m_queue.wakeUpAll();
    m_threadJoin.join();
    Util::quietly([] { syncLog().trace("FOOfflineFilesManager Thread exited"); });
    return true;
}

void FOOfflineFilesManager::run()
{
    m_readyEvent.set();
    while (!m_stop)
    {
        // Keeps the notification alive until the end of this round; handle() merely borrows it.
        // Null means that no request came.
        Poco::AutoPtr<Poco::Notification> notification(m_clock.waitForNotification(m_queue, WAIT_MS));
        // Checked again after the wait, or a stop that arrived meanwhile would be followed by one
        // more step, which could start a job.
        if (m_stop)
            break;
        // One guard per request or time-out: whatever a job, the database or
        // the pool throws ends this step only, and so does a line about it
        // that cannot be logged.
        try
        {
            if (notification.isNull())
                onTimeout();
            else
                handle(notification.get());
        }
        catch (const Poco::Exception& e)
        {
            // Poco::Exception derives from std::exception, so this handler must stand before that
            // one for displayText() to be logged.
            Util::quietly(
                [&e] { syncLog().error("runPoco Exception caught : " + e.displayText() + " " + e.message()); });
        }
        catch (const Varmel::Exception& e)
        {
            Util::quietly([&e] { syncLog().error("runException caught : " + e.message()); });
        }
        catch (const std::exception& e)
        {
            Util::quietly([&e] { syncLog().error(std::string("runUnknown Exception caught : ") + e.what()); });
        }
        catch (...)
        {
            Util::quietly([] { syncLog().error("runUnknown Exception caught : "); });
        }
    }
}

// Only time-outs advance m_tick, so a steady flow of requests puts the scheduled check off. The
// comparison is strict: with a wait of 1000 and a check interval of 60000, the check would run on
// the 61st time-out.
void FOOfflineFilesManager::onTimeout()
{
    clearJobs(true);
    ++m_tick;
    if (m_tick * WAIT_MS > SCHEDULE_CHECK_MS)
    {
        // Reset first: a pass that throws waits for the next round like any other.
        m_tick = 0;
        checkScheduledJobs();
    }
}

// Notifications of another type and unknown commands are ignored.
void FOOfflineFilesManager::handle(Poco::Notification* notification)
{
    const OfflineJobNotification* request = dynamic_cast<const OfflineJobNotification*>(notification);
    if (!request)
        return;
    syncLog().trace("Got New Job Notification ");
    switch (request->command)
    {
    case OfflineJobNotification::RunJob:
        addNewJob(request->job, true);
        break;
    case OfflineJobNotification::ClearAll:
        stopAllJobs();
        break;
    case OfflineJobNotification::RunManual:
        runManual();
        break;
    default:
        break;
    }
}

// One run per local folder. A finished run keeps its place until clearJobs removes it, so a
// request for the same folder is dropped until then.
void FOOfflineFilesManager::addNewJob(FOOfflineJobData job, bool notify)
{
    if (m_jobs.count(job.localLinkPath))
    {
        managerLog().trace("FOOfflineFilesManager: Job Already Running, Not Adding to Queue ");
        return;
    }
    // Asks each run itself and does not rely on m_active.
    bool busy = false;
    for (const auto& entry : m_jobs)
        busy = busy || entry.second->isRunning();

    // Built even when it has to queue, so a queued run works with the job data of the time of the
    // request.
    OfflineJobHandlePtr run = m_factory(m_settings, job, m_offlineDB, notify);
    if (busy)
    {
        managerLog().trace("FOOfflineFilesManager: Queueing Offline Job: ");
    }
    else
    {
        managerLog().trace("FOOfflineFilesManager: Starting Offline Job ");
        // A full pool throws here and the request is dropped, as it never
        // entered the map.
        run->start(Poco::ThreadPool::defaultPool());
        m_active = 1;
    }
    m_jobs.emplace(job.localLinkPath, run);
}

// Does nothing while a run is active. The map's order decides which one is next, not the order of
// the requests.
void FOOfflineFilesManager::startNextJob()
{
    if (m_jobs.empty())
    {
        m_active = 0;
        return;
    }
    for (const auto& entry : m_jobs)
    {
        if (!entry.second->isFinished() && entry.second->isRunning())
            return;
    }
    // Cleared before the start below, so a start that throws leaves it at 0.
    m_active = 0;
    // A job that finished after clearJobs looked at it is not reaped yet; its
    // run must not start a second time, so the first unfinished job goes.
    for (const auto& entry : m_jobs)
    {
        if (entry.second->isFinished())
            continue;
        managerLog().trace("FOOfflineFilesManager: No Jobs Running. Starting Next Job: ");
        entry.second->start(Poco::ThreadPool::defaultPool());
        m_active = 1;
        return;
    }
}

void FOOfflineFilesManager::clearJobs(bool startNext)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();)
    {
        // Both conditions are needed: a run that reports finished may still be on its pool thread.
        if (it->second->isFinished() && !it->second->isRunning())
            it = m_jobs.erase(it);
        else
            ++it;
    }
    if (startNext)
        startNextJob();
}

// Blocks the manager's thread until each running job has ended; requests that come in meanwhile
// wait in the queue.
void FOOfflineFilesManager::stopAllJobs()
{
    managerLog().trace("FOOfflineFilesManager: Stopping all Jobs");
    for (const auto& entry : m_jobs)
    {
        const OfflineJobHandlePtr& run = entry.second;
        if (!run->isRunning())
            continue;
        managerLog().error("JobManager: Stopping job...");
        try
        {
            // A throw here is swallowed so that this run is still waited for and the ones after it
            // are still stopped.
            run->killJob();
        }
        catch (...)
        {
        }
        managerLog().trace("JobManager: Wait Begin");
        try
        {
            // Asked again because the run may have ended since the check above.
            if (run->isRunning())
                run->wait();
        }
        catch (...)
        {
        }
        managerLog().trace("JobManager: Wait Complete");
    }
    m_active = 0;
    // With false, stopping does not itself start a queued run.
    clearJobs(false);
}

// Requests the jobs from the oldest run on. When nothing is running, the first one starts at once
// and those after it queue while it runs. If a start throws, the loop ends there and run() logs
// it.
void FOOfflineFilesManager::runManual()
{
    managerLog().trace("Running All Manual Jobs ");
    if (!m_offlineDB)
        return;
    std::vector<FOOfflineJobDataPtr> jobs;
    m_offlineDB->getAllFOJobRecordSortedByOldestLastRun(jobs);
    for (const FOOfflineJobDataPtr& job : jobs)
    {
        // An exact comparison: "Manual" or a trailing space does not match.
        if (job->schedule == "manual")
            addNewJob(*job, true);
    }
}

} // namespace Sync
} // namespace Varmel
