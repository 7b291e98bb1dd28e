#pragma once
// The one process-wide cap on upload and download rates. Per direction it
// holds a limit in bytes per second and the budget still free in the current
// interval; its own thread refills both budgets once per interval, and every
// throttled transfer reserves bytes from its direction before it moves them,
// waiting while the budget is spent. Waiters are served in arrival order.
#include <atomic>
#include <memory>
#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Types.h>

namespace Quellstor {

class BandwidthLimiter : public Poco::Runnable
{
public:
    // What the refill thread waits on between two refills. The program's pacer
    // sleeps for real; tests hand in one that lets a refill happen on demand.
    class Pacer
    {
    public:
        virtual ~Pacer() = default;
        // Waits up to ms milliseconds; returns at once when wake() was called
        // since the last pause (or is called during it).
        virtual void pause(long ms) = 0;
        virtual void wake() = 0;
    };

    BandwidthLimiter();
    explicit BandwidthLimiter(std::shared_ptr<Pacer> pacer);
    ~BandwidthLimiter() override;
    BandwidthLimiter(const BandwidthLimiter&) = delete;
    BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

    // Created on first use, destroyed (thread stopped and joined) at process exit.
    static BandwidthLimiter* getBWLimiterInstance();

    // Limits in KB/s, -1 for none; the first budget is interval x limit.
    // Starts the refill thread.
    void initBWLimiter(Poco::UInt8 interval, long uploadKB, long downloadKB);
    bool isInitialized() const { return m_initialized; }

    void run() override;

    // Takes up to wanted bytes from the direction's budget and returns how many
    // were granted (possibly fewer, down to 0). An empty budget is waited for
    // once: without limit for the time-out -1, else up to that many
    // milliseconds, then Poco::TimeoutException. An unlimited direction grants
    // everything at once.
    long reserveBW_upload(long wanted, Poco::Int8 timeoutMs = -1);
    long reserveBW_download(long wanted, Poco::Int8 timeoutMs = -1);

    // New limit in KB/s from the next refill on. -1 (and 0, which would stall
    // every transfer) means unlimited and releases the transfers waiting now.
    void setMaxBWLimitForUpload(long kb);
    void setMaxBWLimitForDownload(long kb);
    // Bytes per second, -1 when unlimited.
    long getBWLimitForUpload();
    long getBWLimitForDownload();

    // One refill of that direction, as the refill thread does it.
    void resetAvlblBW_forUpload();
    void resetAvlblBW_forDownload();

    // Budget left in the current interval and transfers waiting for it.
    long availableForUpload();
    long availableForDownload();
    int waitingForUpload();
    int waitingForDownload();

private:
    struct Direction
    {
        explicit Direction(const char* n) : name(n) {}
        const char* name;
        long available = 0;
        long limit = -1;
        int waiting = 0;
        Poco::Mutex mutex;
        Poco::Condition condition;
    };

    static long bytesPerSecond(long kb);
    long reserve(Direction& direction, const char* function, long wanted, Poco::Int8 timeoutMs);
    void setLimit(Direction& direction, const char* function, long kb);
    long limitOf(Direction& direction);
    void refill(Direction& direction);
    long availableOf(Direction& direction);
    int waitingOf(Direction& direction);

    Direction m_upload{"upload"};
    Direction m_download{"download"};
    std::atomic<unsigned> m_interval{1};
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_stop{false};
    std::shared_ptr<Pacer> m_pacer;
    Poco::Thread m_thread{"QSCbfs"};
};

} // namespace Quellstor
