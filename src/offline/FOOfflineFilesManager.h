#pragma once
// Runs the offline-folder jobs of the client, one at a time, on a thread of
// its own ("Sync"). The controller posts OfflineJobNotification requests into
// queue(); every 5 s without a request the thread reaps the jobs that have
// finished, starts the next waiting one and, about once a minute, adds the
// jobs whose schedule is due.
//
// Jobs wait in a map keyed by their local folder, so waiting jobs start in the
// byte order of their folders, and a folder is never queued twice. Only the
// manager's thread touches the map; startup, shutdown, isActive, isIdle and
// the destructor are for the controller's thread.
#include <atomic>
#include <map>
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>

#include "core/RecordList.h"
#include "core/ThreadJoin.h"
#include "offline/FOOfflineJobData.h"
#include "offline/OfflineClock.h"
#include "offline/OfflineActivityHandle.h"
#include "offline/OfflineJobHandle.h"

namespace Varmel {
namespace Sync {

class FOOfflineDB;

class FOOfflineFilesManager : public Poco::Runnable
{
public:
    // The thread waits this long for a request before it does its rounds.
    static const long WAIT_MS = 5000;
    // The schedules are checked once the waits add up to more than this.
    static const long SCHEDULE_CHECK_MS = 60000;

    // The paths are kept for the controller; no operation reads them. The
    // clock times the waits and the schedules; the factory builds each job.
    FOOfflineFilesManager(const std::string& resourcePath, const std::string& dataPath, const RecordList& settings,
                          const boost::shared_ptr<FOOfflineDB>& offlineDB,
                          OfflineClock& clock = OfflineClock::system(),
                          OfflineJobFactory factory = OfflineActivityHandle::factory());
    // Shuts the thread down when shutdown was not called. Releasing the jobs
    // stops and waits for a run still in progress.
    ~FOOfflineFilesManager() override;
    FOOfflineFilesManager(const FOOfflineFilesManager&) = delete;
    FOOfflineFilesManager& operator=(const FOOfflineFilesManager&) = delete;

    // Starts the thread and returns once it runs. Always true.
    bool startup();
    // Stops the thread after its current step and joins it; running jobs go
    // on (the controller posts ClearAll first). Always true.
    bool shutdown();
    // The thread body.
    void run() override;

    // The controller's way in.
    Poco::NotificationQueue& queue() { return m_queue; }

    // A job was started and has not yet been reaped. Any thread.
    bool isActive() const { return m_active.load() == 1; }
    // The thread is waiting for a request.
    bool isIdle() { return m_queue.hasIdleThreads(); }

    // --- The thread's operations (public so that a test can drive them) ---

    // Adds the job unless its local folder is in the map already; starts it
    // when no job runs, otherwise it waits.
    void addNewJob(FOOfflineJobData job, bool notify);
    // Starts the first job of the map when none runs.
    void startNextJob();
    // Drops the jobs that have finished and ended, then optionally starts the next.
    void clearJobs(bool startNext);
    // Stops every running job and waits for it; jobs that never started stay.
    void stopAllJobs();
    // Adds every job whose schedule is "manual", oldest last run first.
    void runManual();
    // One scheduling pass: adds every job that is due (interval or custom
    // schedule). A job whose last run or custom time cannot be read is
    // skipped with a log line; the pass goes on.
    void checkScheduledJobs();
    // True when a custom-schedule job ("Custom Schedule =days@hh:mm:ss") is
    // due now: on a listed day (0 Sunday .. 6 Saturday, -1 or none: every
    // day), in the 16 minutes from its time of day, and not within 16 minutes
    // of its last run. False, with a log line, for a time of day out of range
    // or an unreadable last run.
    bool IsScheduledTimeElapsed(std::string schedule, std::string lastRun);

    // Jobs queued, running or ended but not yet reaped. The manager's thread only.
    std::size_t jobCount() const { return m_jobs.size(); }

private:
    // Acts on one request of the queue.
    void handle(Poco::Notification* notification);
    // One queue time-out: reap, start the next job, and now and then the schedules.
    void onTimeout();
    // The time since the job's last run, or false (logged) when it is unreadable.
    bool timeSinceLastRun(const std::string& lastRun, Poco::Timespan& since);

    Poco::Thread m_thread;
    ThreadJoin m_threadJoin{m_thread};
    Poco::Event m_readyEvent;
    Poco::NotificationQueue m_queue;
    std::atomic<bool> m_stop{false};
    std::string m_resourcePath;
    std::string m_dataPath;
    RecordList m_settings;
    boost::shared_ptr<FOOfflineDB> m_offlineDB;
    std::map<std::string, OfflineJobHandlePtr> m_jobs;
    int m_tick = 0;
    std::atomic<int> m_active{0};
    OfflineClock& m_clock;
    OfflineJobFactory m_factory;
};

} // namespace Sync
} // namespace Varmel
