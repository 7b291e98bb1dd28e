/*
 * Rations bytes per direction: a transfer takes its share through reserve, and the worker in run
 * tops both budgets up after each pause of the pacer. Limit, budget and waiter count of a
 * direction are shared by transfers, setters and worker, and are touched only under that
 * direction's mutex, so uploads never block downloads. A limit of -1 skips the budget altogether.
 * initBWLimiter starts the worker; setting a limit alone does not, so without it a spent budget
 * comes back only through the resetAvlblBW calls.
 */
#include "connector/BandwidthLimiter.h"
#include <string>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/SingletonHolder.h>
#include "connector/AnswerWatch.h"
#include "core/Quietly.h"

namespace Quellstor {

namespace {

Poco::Logger& limiterLog()
{
    return Poco::Logger::get("QSCbfs");
}

// The event remembers a wake() that comes before the pause, so a stop request between two pauses
// is not lost; auto-reset makes each wake end one pause only. Whether the pause timed out or was
// woken is dropped, since run tests m_stop itself.
class SleepingPacer : public BandwidthLimiter::Pacer
{
public:
    void pause(long ms) override { m_wake.tryWait(ms); }
    void wake() override { m_wake.set(); }

private:
    Poco::Event m_wake{Poco::Event::EVENT_AUTORESET};
};

} // namespace

BandwidthLimiter::BandwidthLimiter() : BandwidthLimiter(std::make_shared<SleepingPacer>())
{
}

BandwidthLimiter::BandwidthLimiter(std::shared_ptr<Pacer> pacer) : m_pacer(std::move(pacer))
{
}

BandwidthLimiter::~BandwidthLimiter()
{
    Varmel::Util::quietly([] { limiterLog().trace("~BandwidthLimiter : Stopping BandwidthLimiter thread"); });
    if (m_thread.isRunning())
    {
        // The flag goes up before the wake: the other way round, the worker could wake, find it
        // still false and sleep another whole interval. The join keeps the mutexes and the pacer
        // alive until the worker has let go of them.
        m_stop = true;
        m_pacer->wake();
        m_thread.join();
    }
}

BandwidthLimiter* BandwidthLimiter::getBWLimiterInstance()
{
    static Poco::SingletonHolder<BandwidthLimiter> holder;
    return holder.get();
}

// Converts KB/s to bytes per second: 100 gives 102400, while 0 and negative values all become -1,
// the mark for unlimited.
long BandwidthLimiter::bytesPerSecond(long kb)
{
    // A limit of 0 would never let a byte through; only positive limits throttle.
    return kb > 0 ? kb * 1024 : -1;
}

void BandwidthLimiter::initBWLimiter(Poco::UInt8 interval, long uploadKB, long downloadKB)
{
    // A zero interval would refill in a busy loop.
    m_interval = interval == 0 ? 1u : interval;
    for (Direction* direction : {&m_upload, &m_download})
    {
        const long kb = direction == &m_upload ? uploadKB : downloadKB;
        Poco::Mutex::ScopedLock lock(direction->mutex);
        direction->limit = bytesPerSecond(kb);
        // The budget covers a whole interval, not one second: 100 KB/s with an interval of 5 gives
        // 102400 * 5 = 512000 bytes. An unlimited direction keeps 0, which reserve never looks at.
        direction->available = direction->limit == -1 ? 0 : direction->limit * static_cast<long>(m_interval);
    }
    m_initialized = true;
    if (limiterLog().trace())
    {
        limiterLog().trace("initBWLimiter: User Set BW for upload = " + std::to_string(uploadKB) + "KB");
        limiterLog().trace("initBWLimiter: User Set BW for download = " + std::to_string(downloadKB) + "KB");
    }
    // A repeated call only sets new limits and budgets; the running worker picks up the new
    // interval at its next pause.
    if (!m_thread.isRunning())
        m_thread.start(*this);
}

void BandwidthLimiter::run()
{
    // Without this thread no budget is refilled and every limited transfer
    // waits for ever: a line it cannot log never ends it.
    Varmel::Util::quietly([] { limiterLog().trace("run Starting BandwidthLimiter thread"); });
    while (!m_stop)
    {
        m_pacer->pause(static_cast<long>(m_interval) * 1000);
        refill(m_upload);
        refill(m_download);
    }
    Varmel::Util::quietly([] { limiterLog().trace("run: BandwidthLimiter worker thread exited"); });
}

// Replaces the budget rather than adding to it, so bytes left unused in one interval are not saved
// up for the next. One waiter is signalled; reserve passes the signal on while bytes remain.
void BandwidthLimiter::refill(Direction& direction)
{
    Poco::Mutex::ScopedLock lock(direction.mutex);
    direction.available = 0;
    if (direction.limit != -1)
    {
        direction.available = direction.limit * static_cast<long>(m_interval);
        direction.condition.signal();
    }
}

// Grants at most what is left and leaves the rest to the caller, who must ask again for the
// missing bytes. The wait is not repeated: a woken thread that finds the budget already spent by
// another returns 0, so 0 is no error.
long BandwidthLimiter::reserve(Direction& direction, const char* function, long wanted, Poco::Int8 timeoutMs)
{
    if (wanted <= 0)
        return 0;
    long grant = 0;
    {
        Poco::Mutex::ScopedLock lock(direction.mutex);
        if (direction.limit != -1 && direction.available == 0)
        {
            ++direction.waiting;
            bool signalled = true;
            const AnswerWatch::Clock::time_point waitStart = AnswerWatch::Clock::now();
            // Both waits release the mutex while they sleep, or no refill could get in, and hold
            // it again on return. Negative time-outs other than -1 do not wait at all; the Int8
            // type caps a bounded wait at 127 ms.
            if (timeoutMs == -1)
                direction.condition.wait(direction.mutex);
            else
                signalled = direction.condition.tryWait(direction.mutex, timeoutMs < 0 ? 0 : timeoutMs);
            // The answer of a throttled download waits for this, not for its server.
            AnswerWatch::ownWait(AnswerWatch::Clock::now() - waitStart);
            --direction.waiting;
            if (!signalled)
                throw Poco::TimeoutException(std::string(function) + ": no bandwidth available");
        }
        // Tested again after the wait, because setLimit may have lifted the limit meanwhile.
        // Otherwise, with 1000 bytes left, a wish for 400 leaves 600 and wakes the next waiter; a
        // wish for 1000 or 3000 gets 1000 and wakes nobody, as nothing is left to share.
        if (direction.limit == -1)
        {
            // Unlimited, possibly since this transfer began waiting: nothing to ration.
            grant = wanted;
        }
        else if (direction.available > wanted)
        {
            direction.available -= wanted;
            grant = wanted;
            limiterLog().trace(std::string(function) + " : signalling other thread(s) that BW is available");
            direction.condition.signal();
        }
        else
        {
            grant = direction.available;
            direction.available = 0;
        }
    }
    if (limiterLog().trace())
        limiterLog().trace(std::string(function) + ": " + std::to_string(grant) + " bytes returned ");
    return grant;
}

long BandwidthLimiter::reserveBW_upload(long wanted, Poco::Int8 timeoutMs)
{
    return reserve(m_upload, "reserveBW_upload", wanted, timeoutMs);
}

long BandwidthLimiter::reserveBW_download(long wanted, Poco::Int8 timeoutMs)
{
    return reserve(m_download, "reserveBW_download", wanted, timeoutMs);
}

// Leaves the current budget alone, so a changed limit shows in the next refill. Lifting it must
// broadcast: the unlimited path in reserve passes no signal on, and a single signal would free
// just one waiter.
void BandwidthLimiter::setLimit(Direction& direction, const char* function, long kb)
{
    {
        Poco::Mutex::ScopedLock lock(direction.mutex);
        direction.limit = bytesPerSecond(kb);
        // Transfers waiting for a budget that will never come again go on unthrottled.
        if (direction.limit == -1)
            direction.condition.broadcast();
    }
    if (limiterLog().trace())
        limiterLog().trace(std::string(function) + ": Reset BW for " + direction.name + " to  " + std::to_string(kb) +
                           "KB");
}

void BandwidthLimiter::setMaxBWLimitForUpload(long kb)
{
    setLimit(m_upload, "setMaxBWLimitForUpload", kb);
}

void BandwidthLimiter::setMaxBWLimitForDownload(long kb)
{
    setLimit(m_download, "setMaxBWLimitForDownload", kb);
}

long BandwidthLimiter::limitOf(Direction& direction)
{
    Poco::Mutex::ScopedLock lock(direction.mutex);
    return direction.limit;
}

long BandwidthLimiter::getBWLimitForUpload()
{
    return limitOf(m_upload);
}

long BandwidthLimiter::getBWLimitForDownload()
{
    return limitOf(m_download);
}

void BandwidthLimiter::resetAvlblBW_forUpload()
{
    refill(m_upload);
}

void BandwidthLimiter::resetAvlblBW_forDownload()
{
    refill(m_download);
}

// A snapshot that may be outdated once the lock is gone. After a limit is lifted, the old
// remainder still shows until a refill sets it to 0.
long BandwidthLimiter::availableOf(Direction& direction)
{
    Poco::Mutex::ScopedLock lock(direction.mutex);
    return direction.available;
}

int BandwidthLimiter::waitingOf(Direction& direction)
{
    Poco::Mutex::ScopedLock lock(direction.mutex);
    return direction.waiting;
}

long BandwidthLimiter::availableForUpload()
{
    return availableOf(m_upload);
}

long BandwidthLimiter::availableForDownload()
{
    return availableOf(m_download);
}

int BandwidthLimiter::waitingForUpload()
{
    return waitingOf(m_upload);
}

int BandwidthLimiter::waitingForDownload()
{
    return waitingOf(m_download);
}

} // namespace Quellstor
