// The scheduler of the offline files manager: which stored jobs are due.
#include "offline/FOOfflineFilesManager.h"

#include <sstream>
#include <vector>
#include <Poco/DateTime.h>
#include <Poco/Logger.h>

#include "core/Util.h"
#include "offline/FOOfflineDB.h"

namespace Varmel {
namespace Sync {

namespace {

// Poco creates the logger on first use and returns the same one for this name afterwards.
Poco::Logger& managerLog()
{
    return Poco::Logger::get("FOOfflineFilesManager");
}

// The interval of a schedule text in hours; anything unknown waits 1000 hours.
double intervalHours(const std::string& schedule)
{
    if (schedule == "1h")
        return 1;
    if (schedule == "2h")
        return 2;
    if (schedule == "4h")
        return 4;
    if (schedule == "8h")
        return 8;
    if (schedule == "24h")
        return 24;
    if (schedule == "30m")
        return 0.5;
    return 1000;
}

} // namespace

// The order, oldest last run first, settles only which due job starts first: addNewJob starts one
// when no job runs, and the others wait in the map by folder. A job still in the map can come up
// as due again in a later pass; addNewJob then leaves its entry alone.
void FOOfflineFilesManager::checkScheduledJobs()
{
    if (!m_offlineDB)
        return;
    std::vector<FOOfflineJobDataPtr> jobs;
    m_offlineDB->getAllFOJobRecordSortedByOldestLastRun(jobs);
    for (const FOOfflineJobDataPtr& job : jobs)
    {
        const std::string& schedule = job->schedule;
        if (schedule.find("Custom Schedule") != std::string::npos)
        {
            if (IsScheduledTimeElapsed(schedule, job->lastRun))
            {
                managerLog().trace("Adding Job to Queue as per custom schedule time  " + schedule);
                addNewJob(*job, false);
            }
            // Ends the custom case even when the job is not due. Falling through, the text would
            // count as an unknown interval, and a job that never ran would be added at once.
            continue;
        }
        if (schedule == "manual" || schedule == "realtime")
            continue;
        // There is no time to measure from yet, so the job is due at once, whatever interval its
        // schedule names.
        if (job->lastRun.empty())
        {
            managerLog().trace("Adding Job to Queue as it's never been run");
            addNewJob(*job, false);
            continue;
        }
        Poco::Timespan since;
        if (!timeSinceLastRun(job->lastRun, since))
            continue;
        std::ostringstream line;
        if (schedule == "30m")
        {
            // Whole minutes, and the limit itself still waits: 30 min 59 s counts as 30 and is
            // skipped, 31 min is added. A last run later than the clock gives a negative count and
            // is skipped too.
            const int minutes = since.totalMinutes();
            if (minutes <= 30)
                continue;
            line << "Adding Job to Queue as it's been " << minutes << " since last run and schedule says " << 30
                 << " minutes";
        }
        else
        {
            const int hours = since.totalHours();
            const double interval = intervalHours(schedule);
            // Whole hours again: under "4h", 4 h 59 min counts as 4 and waits, while 5 h is due.
            if (!(static_cast<double>(hours) > interval))
                continue;
            line << "Adding Job to Queue as it's been " << hours << " since last run and schedule says " << interval;
        }
        managerLog().trace(line.str());
        addNewJob(*job, false);
    }
}

// Takes the text apart at "=", "@", "," and ":". "Custom Schedule =1,3@09:30:00" gives days 1 and
// 3 and the start 09:30:00; on a Monday the job is due up to 09:45:59, which is 15 whole minutes,
// and no longer at 09:46:00.
bool FOOfflineFilesManager::IsScheduledTimeElapsed(std::string schedule, std::string lastRun)
{
    const std::vector<std::string> sides = Util::splitKeepingEmpty(schedule, '=');
    const std::string rule = sides.size() >= 2 ? sides[1] : std::string();
    const std::vector<std::string> ruleParts = Util::splitKeepingEmpty(rule, '@');
    const std::string dayText = ruleParts.size() >= 2 ? ruleParts[0] : std::string();
    const std::string timeText = ruleParts.size() >= 2 ? ruleParts[1] : std::string();

    std::vector<int> days;
    for (const std::string& piece : Util::splitKeepingEmpty(dayText, ','))
        days.push_back(Varmel::Util::leadingInt(piece));
    if (days.empty())
        days.push_back(-1);

    // 20:00:00 stands when the time text holds no ":", as in a schedule without "@".
    int hour = 20, minute = 0, second = 0;
    const std::vector<std::string> timeParts = Util::splitKeepingEmpty(timeText, ':');
    if (timeParts.size() >= 3)
    {
        hour = Varmel::Util::leadingInt(timeParts[0]);
        minute = Varmel::Util::leadingInt(timeParts[1]);
        second = Varmel::Util::leadingInt(timeParts[2]);
    }
    else if (timeParts.size() == 2)
    {
        hour = 0;
    }
    // Has to come before start is built, because Poco::DateTime takes only valid fields.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    {
        managerLog().warning("Skipping Job, its custom schedule time is out of range: " + schedule);
        return false;
    }

    // The schedule's day and time are local, so the clock's time is shifted first, and start is
    // built from the shifted fields to be comparable with it. The last run is measured separately,
    // without the offset.
    Poco::DateTime now(m_clock.now());
    now.makeLocal(m_clock.localOffset());
    bool today = false;
    for (int day : days)
        today = today || day == -1 || day == now.dayOfWeek();
    if (!today)
        return false;

    const Poco::DateTime start(now.year(), now.month(), now.day(), hour, minute, second);
    if (now < start)
        return false;
    if (!lastRun.empty())
    {
        Poco::Timespan since;
        // Stops a second start in the same window: a run that ended at 09:32 is 13 minutes old at
        // 09:45, and the 09:30 window closes before it is 16 minutes old.
        if (!timeSinceLastRun(lastRun, since) || since.totalMinutes() <= 15)
            return false;
    }
    return (now - start).totalMinutes() <= 15;
}

// Sets since only when it returns true. Both times are UTC, so no offset is applied.
bool FOOfflineFilesManager::timeSinceLastRun(const std::string& lastRun, Poco::Timespan& since)
{
    Poco::DateTime last;
    if (!parseLastRun(lastRun, last))
    {
        managerLog().warning("Skipping Job, its last run time cannot be read: " + lastRun);
        return false;
    }
    since = Poco::DateTime(m_clock.now()) - last;
    return true;
}

} // namespace Sync
} // namespace Varmel
