// The time-control thread: once a minute it pushes the effective bandwidth
// limits into the process-wide limiter and applies the time-active schedule.
#include "app/FSAppRunner.h"

#include <algorithm>
#include <vector>
#include <Poco/Logger.h>

#include "app/ClientConfig.h"
#include "app/GuardedCall.h"
#include "app/Schedules.h"
#include "connector/BandwidthLimiter.h"
#include "core/Util.h"
#include "store/FSSyncDB.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

// A window time that the limiter can use: "H:M:S" (or "H:M") within the day,
// each piece one or two digits. Anything else would read as midnight, or as
// an hour nobody set, and open the window at the wrong time.
bool usableWindowTime(const std::string& text)
{
    // Empty pieces are kept so that "8::30" yields one and fails in the loop, rather than
    // shrinking to "8:30" and passing.
    std::vector<std::string> pieces = Util::splitKeepingEmpty(text, ':');
    // Text without a colon, "8" or an empty string, ends here.
    if (pieces.size() < 2)
        return false;
    // Pieces after the seconds are not read.
    pieces.resize(std::min<std::size_t>(pieces.size(), 3));
    for (const std::string& piece : pieces)
    {
        // Leading spaces do not count towards the two digits, so " 8:30" passes, while "8 :30"
        // fails because the space after the digit is not a digit itself.
        const std::string::size_type digits = piece.find_first_not_of(' ');
        if (digits == std::string::npos || piece.size() - digits > 2 ||
            piece.find_first_not_of("0123456789", digits) != std::string::npos)
            return false;
    }
    // The loop checks only the shape, and "25:00" gets through it; whether the numbers make a time
    // of day is decided here.
    return readTimeOfDay(text, 2).valid();
}

// Microseconds since local midnight.
Poco::Timestamp::TimeDiff sinceMidnight(const Poco::LocalDateTime& time)
{
    // The LL factors keep the sum in 64 bits, since a full day is 86,400,000,000 microseconds.
    // 08:30:15 gives 30,615 seconds, or 30,615,000,000.
    return ((time.hour() * 60LL + time.minute()) * 60LL + time.second()) * 1000000LL + time.millisecond() * 1000LL +
           time.microsecond();
}

} // namespace

// Body of the time-control thread. The first pass runs at once, so limits and schedule do not wait
// a whole interval after the start.
void FSAppRunner::run()
{
    // Signalled before the stop flag is looked at, so a waiter is released even when the thread is
    // about to end without a pass.
    m_timeControlStarted.set();
    if (m_stopTimeControl)
        return;
    for (;;)
    {
        timeControlPass();
        // The sleep is given the wake event that shutdownTimeControlThread sets. The flag is
        // tested right after it, because the return of the sleep alone does not tell a stop from
        // an elapsed interval.
        m_services.clock->sleep(m_timeControlWake, TIME_CONTROL_INTERVAL_MS);
        if (m_stopTimeControl)
            return;
    }
}

void FSAppRunner::timeControlPass()
{
    // A failing step is logged and ends that step only.
    guardedCall(syncLog(), "resetBandwidthLimiter : ", [this] { resetBandwidthLimiter(); });
    // Guarded apart from the step above, so a limiter failure does not keep the schedule from
    // being applied. This step may stop and restart the workers on this very thread, through
    // disableEnableSync.
    guardedCall(syncLog(), "checkTimeActiveHours : ", [this] { checkTimeActiveHours(); });
}

void FSAppRunner::shutdownTimeControlThread()
{
    // The flag goes first: a thread woken before it was set could find it false and go on to
    // another pass and another sleep.
    m_stopTimeControl = true;
    m_timeControlWake.set();
    // The thread itself may ask for the stop (through shutdownAll); it then
    // ends after its pass instead of joining itself, and a later stop from
    // elsewhere (the destructor's) joins it, ended or not.
    m_timeControlJoin.join();
}

// ---- Bandwidth ----

void FSAppRunner::initBWLimiter()
{
    // Left without values because getBWData assigns all seven before it opens the file.
    long globalUp, globalDown, altUp, altDown;
    std::string fromTime, toTime;
    int day;
    getBWData(globalUp, globalDown, altUp, altDown, fromTime, toTime, day);
    setBWData(globalUp, globalDown, altUp, altDown, fromTime, toTime, day);
}

// Reads the limits from the client config file without touching the ones in force; initBWLimiter
// hands the result to setBWData.
void FSAppRunner::getBWData(long& globalUp, long& globalDown, long& altUp, long& altDown, std::string& fromTime,
                            std::string& toTime, int& dayOfWeek)
{
    // These defaults stand if the file cannot be read: -1 is no limit for the four numbers and any
    // day for dayOfWeek.
    globalUp = globalDown = altUp = altDown = -1;
    fromTime.clear();
    toTime.clear();
    dayOfWeek = -1;
    ClientConfig config;
    if (config.read(getConfigFilePath()))
        readBWData(config, globalUp, globalDown, altUp, altDown, fromTime, toTime, dayOfWeek);
}

void FSAppRunner::readBWData(ClientConfig& config, long& globalUp, long& globalDown, long& altUp, long& altDown,
                             std::string& fromTime, std::string& toTime, int& dayOfWeek)
{
    using Number = ClientConfig::TextValue;
    const std::pair<const char*, long*> limits[] = {
        {"globalbwforupload", &globalUp},
        {"globalbwfordownload", &globalDown},
        {"altbwforupload", &altUp},
        {"altbwfordownload", &altDown}};
    // Each number starts as the value in force, which a refusal names.
    for (const auto& limit : limits)
    {
        // getNumber works on a long long, so the value passes through a local and is narrowed only
        // when the call accepts it; otherwise the caller's number stays.
        long long number = *limit.second;
        if (config.getNumber(limit.first, Number::Bandwidth, number))
            *limit.second = static_cast<long>(number);
    }
    config.getString("altbwfromtime", fromTime);
    config.getString("altbwtotime", toTime);
    long long day = dayOfWeek;
    if (config.getNumber("altbwschedule_dayofweek", Number::DayOfWeek, day))
        dayOfWeek = static_cast<int>(day);
}

// Puts a set of values in force and applies it at once instead of waiting for the next minute's
// pass. An unusable window is still stored; it only brings a warning here, and effectiveLimit then
// keeps to the global limit.
void FSAppRunner::setBWData(long globalUp, long globalDown, long altUp, long altDown, const std::string& fromTime,
                            const std::string& toTime, int dayOfWeek)
{
    {
        // All seven values change under one lock, so no reader pairs a new limit with an old
        // window. The block ends before resetBandwidthLimiter, which locks again for each
        // direction.
        Poco::ScopedLock<Poco::Mutex> lock(m_bandwidthMutex);
        m_bandwidth.Init(globalUp, globalDown, altUp, altDown, fromTime, toTime, dayOfWeek);
    }
    // The window matters only with an alternative limit of 1 or more, so empty times without such
    // a limit give no warning.
    if ((altUp >= 1 || altDown >= 1) && !(usableWindowTime(fromTime) && usableWindowTime(toTime)))
        syncLog().warning("Alternative bandwidth window " + fromTime + "-" + toTime +
                          " is not a time of day, the global limits apply");
    resetBandwidthLimiter();
}

void FSAppRunner::saveBWData(long globalUp, long globalDown, long altUp, long altDown, const std::string& fromTime,
                             const std::string& toTime, int dayOfWeek)
{
    // The file is written before the values take effect. The keys must match those in readBWData,
    // or a saved value is lost at the next initBWLimiter.
    updateClientConfig([&](ClientConfig& config) {
        Data::VariantRow& row = config.row();
        row["globalbwforupload"] = Data::VariantField(globalUp);
        row["globalbwfordownload"] = Data::VariantField(globalDown);
        row["altbwforupload"] = Data::VariantField(altUp);
        row["altbwfordownload"] = Data::VariantField(altDown);
        row["altbwfromtime"] = Data::VariantField(fromTime);
        row["altbwtotime"] = Data::VariantField(toTime);
        row["altbwschedule_dayofweek"] = Data::VariantField(dayOfWeek);
    });
    setBWData(globalUp, globalDown, altUp, altDown, fromTime, toTime, dayOfWeek);
}

// Returns a copy made under the lock, so the caller can read several fields that belong together
// without holding it.
BandwidthControlParams FSAppRunner::getBandwidthParams()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_bandwidthMutex);
    return m_bandwidth;
}

// Picks the limit for one direction at this moment. It reads m_bandwidth without locking, so the
// caller must hold m_bandwidthMutex. With global 500, alternative 100, any day and a window of
// 09:00 to 17:00, noon is 43200, between 32400 and 61200, and gives 100; 18:00 gives 500.
long FSAppRunner::effectiveLimit(long global, long alternative)
{
    if (global == -1 && alternative == -1)
        return -1;
    // Both 0 and -1 count as no alternative limit, whatever the window says.
    if (alternative < 1)
        return global;
    const Poco::LocalDateTime now = m_services.clock->localNow();
    // A stored day of -1 matches every day; other values are compared with Poco's numbering, where
    // 0 is Sunday.
    if (m_bandwidth.altDayOfWeek != now.dayOfWeek() && m_bandwidth.altDayOfWeek != -1)
        return global;
    // A window time that is no time of day (hand-edited, say) closes the window.
    if (!usableWindowTime(m_bandwidth.altFromTime) || !usableWindowTime(m_bandwidth.altToTime))
        return global;
    const long nowSeconds = static_cast<long>(sinceMidnight(now) / 1000000);
    const long from = readTimeOfDay(m_bandwidth.altFromTime, 2).secondsOfDay();
    const long to = readTimeOfDay(m_bandwidth.altToTime, 2).secondsOfDay();
    // Both ends are exclusive in whole seconds: with a start of 09:00 the global limit still holds
    // at 09:00:00 and the alternative begins at 09:00:01.
    return nowSeconds > from && nowSeconds < to ? alternative : global;
}

long FSAppRunner::getUploadBW()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_bandwidthMutex);
    return effectiveLimit(m_bandwidth.globalUploadLimit, m_bandwidth.altUploadLimit);
}

long FSAppRunner::getDownloadBW()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_bandwidthMutex);
    return effectiveLimit(m_bandwidth.globalDownloadLimit, m_bandwidth.altDownloadLimit);
}

// Brings the process-wide limiter in line with the limits of this moment. It runs on every pass
// because a window can open or close without any setting being changed.
void FSAppRunner::resetBandwidthLimiter()
{
    const long up = getUploadBW();
    const long down = getDownloadBW();
    Quellstor::BandwidthLimiter* limiter = Quellstor::BandwidthLimiter::getBWLimiterInstance();
    if (limiter->isInitialized())
    {
        // The limiter reports its limit multiplied by 1024 but is set with the plain number: a
        // limit of 50 compares as 51200. An unchanged limit is not set again.
        if (up * 1024 != limiter->getBWLimitForUpload())
            limiter->setMaxBWLimitForUpload(up);
        if (down * 1024 != limiter->getBWLimitForDownload())
            limiter->setMaxBWLimitForDownload(down);
    }
    else if (up != -1 || down != -1)
    {
        // The limiter is first set up when there is something to limit. From then on the branch
        // above handles changes, including a return to -1.
        limiter->initBWLimiter(1, up, down);
    }
}

// ---- Time-active schedule ----

RecordList FSAppRunner::getTimeActiveSettings()
{
    // The list holds one record even without a store, so callers can take front() without a test.
    RecordList result{RecordPtr(new Record)};
    if (!m_syncDB)
        return result;
    Record& map = *result.front();
    map["activesyncschedule"] = m_syncDB->getConfigValue("config", "activesyncschedule", "");
    map["timeactivecontrolsset"] = m_syncDB->getConfigValue("config", "timeactivecontrolsset", "");
    return result;
}

void FSAppRunner::setTimeActiveSettings(RecordList& records)
{
    // Held across stop, write and start, so no other lifecycle step gets in between.
    Poco::ScopedLock<Poco::Mutex> lifecycle(m_lifecycleMutex);
    shutdown(true);
    if (!m_syncDB || records.empty() || !records.front())
        return;
    Record& values = *records.front();
    // A key missing from the record is stored as empty text, so callers should pass both values.
    m_syncDB->setConfigValue("config", "timeactivecontrolsset", values["timeactivecontrolsset"]);
    m_syncDB->setConfigValue("config", "activesyncschedule", values["activesyncschedule"]);
    startup(true);
    uiPostEvent(16, "", 0, false);
}

// Stores "1" to disable sync or "0" to enable it, with the workers stopped during the write and
// started again afterwards, so they begin with the new value.
void FSAppRunner::disableEnableSync(const std::string& value)
{
    Poco::ScopedLock<Poco::Mutex> lifecycle(m_lifecycleMutex);
    shutdown(true);
    if (!m_syncDB)
        return;
    m_syncDB->setConfigValue("config", "disablesync", value);
    startup(true);
    uiPostEvent(16, "", 0, false);
}

void FSAppRunner::checkTimeActiveHours()
{
    Poco::ScopedLock<Poco::Mutex> runner(m_runnerMutex);
    // Sync counts as active unless a schedule says otherwise: this value stays when there is no
    // store, the controls are off or document-edit-only mode is selected. Those exits also leave
    // the stored disablesync alone.
    m_timeActive = true;
    if (!m_syncDB)
        return;
    if (configValue("timeactivecontrolsset", "0") != "1" || IsDocumentEditOnlyModeSelected())
        return;

    std::string dayList, range;
    splitActiveSchedule(configValue("activesyncschedule", ""), dayList, range);
    std::vector<int> days = readDayList(dayList);
    // No listed day means every day, which -1 stands for in the test below.
    if (days.empty())
        days.push_back(-1);
    std::string startText, endText;
    const std::string::size_type dash = range.find('-');
    // Exactly one dash is accepted; with none or several, both texts stay empty.
    if (dash != std::string::npos && range.find('-', dash + 1) == std::string::npos)
    {
        startText = range.substr(0, dash);
        endText = range.substr(dash + 1);
    }
    TimeOfDay start = readTimeOfDay(startText, 3);
    TimeOfDay end = readTimeOfDay(endText, 3);
    // An hour outside 0 to 23 is replaced on its own, by 8 for the start and 20 for the end, while
    // the minutes and seconds read with it are kept if they are in range.
    if (start.hours < 0 || start.hours > 23)
        start.hours = 8;
    if (end.hours < 0 || end.hours > 23)
        end.hours = 20;
    for (int* part : {&start.minutes, &start.seconds, &end.minutes, &end.seconds})
        if (*part < 0 || *part > 60)
            *part = 0;

    const Poco::LocalDateTime now = m_services.clock->localNow();
    const bool today = std::find(days.begin(), days.end(), now.dayOfWeek()) != days.end() ||
                       std::find(days.begin(), days.end(), -1) != days.end();
    // The disablesync value wanted now: "1" outside the active hours, "0" inside them.
    std::string target = "1";
    m_timeActive = false;
    if (today)
    {
        // Minutes and seconds of 60 carry into the next minute or hour.
        const Poco::Timestamp::TimeDiff current = sinceMidnight(now);
        // A start of 8:60:00 is 28800 + 3600 = 32400 seconds, the same as 9:00:00.
        const Poco::Timestamp::TimeDiff from = start.secondsOfDay() * 1000000LL;
        const Poco::Timestamp::TimeDiff to = end.secondsOfDay() * 1000000LL;
        if (current > from && current < to)
        {
            target = "0";
            m_timeActive = true;
        }
    }
    // Restarts the workers only when the stored value differs; without this test they would be
    // stopped and started every minute. m_timeActive is already settled by then.
    if (configValue("disablesync", "0") != target)
        disableEnableSync(target);
}

bool FSAppRunner::IsSyncActiveDuringTACHours()
{
    // Waits for a running check to finish, so another thread does not take the provisional true
    // set at its start for the answer.
    Poco::ScopedLock<Poco::Mutex> runner(m_runnerMutex);
    return m_timeActive;
}

} // namespace Sync
} // namespace Varmel
