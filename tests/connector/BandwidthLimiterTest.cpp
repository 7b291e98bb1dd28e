// The process-wide rate limiter: grants, refills, the order in which waiting
// transfers are served, releases and shutdown. A manual pacer lets the refill
// thread run one interval whenever a test says so.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/ErrorHandler.h>
#include <Poco/Exception.h>
#include <Poco/Stopwatch.h>
#include "connector/BandwidthLimiter.h"
#include "support/FailingLog.h"
#include "support/LogCapture.h"

using Quellstor::BandwidthLimiter;

namespace {

// Each tick lets one pause of the refill thread end; wake() ends every pause
// for good, as the shutdown does.
class ManualPacer : public BandwidthLimiter::Pacer
{
public:
    void pause(long ms) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_lastPause = ms;
        ++m_pauses;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_ticks > 0 || m_woken; });
        if (m_ticks > 0)
            --m_ticks;
    }
    void wake() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
        m_changed.notify_all();
    }
    // Lets one interval pass and waits until the thread has refilled and is
    // pausing again.
    void tick()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int target = m_pauses + 1;
        ++m_ticks;
        m_changed.notify_all();
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_pauses >= target; }));
    }
    void waitForFirstPause()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_pauses >= 1; }));
    }
    long lastPause()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastPause;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pauses = 0;
    int m_ticks = 0;
    long m_lastPause = 0;
    bool m_woken = false;
};

bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

constexpr long KB = 1024;

class BandwidthLimiterTest : public ::testing::Test
{
protected:
    std::shared_ptr<ManualPacer> pacer = std::make_shared<ManualPacer>();
    BandwidthLimiter limiter{pacer};

    // A reservation on another thread; the test waits until it is queued.
    std::future<long> queuedUpload(long wanted)
    {
        const int before = limiter.waitingForUpload();
        auto result = std::async(std::launch::async, [this, wanted] { return limiter.reserveBW_upload(wanted); });
        EXPECT_TRUE(eventually([&] { return limiter.waitingForUpload() == before + 1; }));
        return result;
    }

    static long get(std::future<long>& result)
    {
        EXPECT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(5)));
        return result.get();
    }
};

} // namespace

TEST_F(BandwidthLimiterTest, WorkedExampleOfGrantsAndRefill)
{
    limiter.initBWLimiter(1, 100, -1);
    EXPECT_TRUE(limiter.isInitialized());
    EXPECT_EQ(100 * KB, limiter.getBWLimitForUpload());
    EXPECT_EQ(-1, limiter.getBWLimitForDownload());
    EXPECT_EQ(100 * KB, limiter.availableForUpload());
    EXPECT_EQ(0, limiter.availableForDownload());

    EXPECT_EQ(20000, limiter.reserveBW_upload(20000));
    EXPECT_EQ(82400, limiter.availableForUpload());
    EXPECT_EQ(82400, limiter.reserveBW_upload(90000));
    EXPECT_EQ(0, limiter.availableForUpload());

    // The budget is spent: the next one waits for the refill thread.
    auto next = queuedUpload(200000);
    pacer->waitForFirstPause();
    EXPECT_EQ(1000, pacer->lastPause());
    pacer->tick();
    EXPECT_EQ(100 * KB, get(next));
    EXPECT_EQ(0, limiter.availableForUpload());
    // Unlimited downloads keep an empty budget and are never rationed.
    EXPECT_EQ(0, limiter.availableForDownload());
    EXPECT_EQ(5000000, limiter.reserveBW_download(5000000));
}

TEST_F(BandwidthLimiterTest, RefillReplacesTheBudgetAndUsesTheInterval)
{
    limiter.initBWLimiter(3, 10, 20);
    pacer->waitForFirstPause();
    EXPECT_EQ(3000, pacer->lastPause());
    EXPECT_EQ(30 * KB, limiter.availableForUpload());
    EXPECT_EQ(60 * KB, limiter.availableForDownload());
    EXPECT_EQ(1000, limiter.reserveBW_upload(1000));

    // Bytes not taken in an interval are not carried over.
    pacer->tick();
    EXPECT_EQ(30 * KB, limiter.availableForUpload());
    EXPECT_EQ(60 * KB, limiter.availableForDownload());
}

TEST_F(BandwidthLimiterTest, NewLimitShapesTheBudgetFromTheNextRefill)
{
    limiter.initBWLimiter(1, 100, 100);
    limiter.setMaxBWLimitForUpload(50);
    EXPECT_EQ(50 * KB, limiter.getBWLimitForUpload());
    EXPECT_EQ(100 * KB, limiter.availableForUpload());
    limiter.resetAvlblBW_forUpload();
    EXPECT_EQ(50 * KB, limiter.availableForUpload());
    // The other direction is untouched.
    EXPECT_EQ(100 * KB, limiter.getBWLimitForDownload());
    EXPECT_EQ(100 * KB, limiter.availableForDownload());
}

TEST_F(BandwidthLimiterTest, OneRefillIsSharedInArrivalOrder)
{
    limiter.setMaxBWLimitForUpload(100);
    ASSERT_EQ(0, limiter.availableForUpload());
    // The first waiter wants little, the second much: served the other way
    // round, the second would take everything and the first would stay queued.
    auto first = queuedUpload(30000);
    auto second = queuedUpload(500000);
    auto third = queuedUpload(10);
    limiter.resetAvlblBW_forUpload();
    EXPECT_EQ(30000, get(first));
    EXPECT_EQ(100 * KB - 30000, get(second));
    // The refill is spent: the third is still waiting and gets the next one.
    EXPECT_EQ(std::future_status::timeout, third.wait_for(std::chrono::milliseconds(50)));
    EXPECT_EQ(1, limiter.waitingForUpload());
    limiter.resetAvlblBW_forUpload();
    EXPECT_EQ(10, get(third));
    EXPECT_EQ(100 * KB - 10, limiter.availableForUpload());
}

TEST_F(BandwidthLimiterTest, SwitchingToUnlimitedReleasesEveryWaiter)
{
    limiter.setMaxBWLimitForUpload(8);
    limiter.setMaxBWLimitForDownload(8);
    auto a = queuedUpload(1000000);
    auto b = queuedUpload(2000000);
    auto download = std::async(std::launch::async, [this] { return limiter.reserveBW_download(7); });
    ASSERT_TRUE(eventually([&] { return limiter.waitingForDownload() == 1; }));

    limiter.setMaxBWLimitForUpload(-1);
    EXPECT_EQ(1000000, get(a));
    EXPECT_EQ(2000000, get(b));
    EXPECT_EQ(-1, limiter.getBWLimitForUpload());
    // Each direction has its own waiters: the download still waits.
    EXPECT_EQ(std::future_status::timeout, download.wait_for(std::chrono::milliseconds(50)));
    limiter.resetAvlblBW_forDownload();
    EXPECT_EQ(7, get(download));
}

TEST_F(BandwidthLimiterTest, ZeroLimitCountsAsUnlimited)
{
    limiter.initBWLimiter(1, 0, 0);
    EXPECT_EQ(-1, limiter.getBWLimitForUpload());
    EXPECT_EQ(-1, limiter.getBWLimitForDownload());
    EXPECT_EQ(4096, limiter.reserveBW_upload(4096));

    limiter.setMaxBWLimitForDownload(4);
    auto waiting = std::async(std::launch::async, [this] { return limiter.reserveBW_download(100000); });
    ASSERT_TRUE(eventually([&] { return limiter.waitingForDownload() == 1; }));
    limiter.setMaxBWLimitForDownload(0);
    EXPECT_EQ(100000, get(waiting));
    EXPECT_EQ(-1, limiter.getBWLimitForDownload());
}

TEST_F(BandwidthLimiterTest, TimeoutRaisesWhenNoBudgetComes)
{
    limiter.setMaxBWLimitForUpload(1);
    EXPECT_THROW(limiter.reserveBW_upload(10, 20), Poco::TimeoutException);
    EXPECT_EQ(0, limiter.waitingForUpload());
    EXPECT_EQ(0, limiter.reserveBW_upload(0));
}

TEST_F(BandwidthLimiterTest, LogsItsSettingsOnItsOwnLogger)
{
    FerryTest::LogCapture capture({"QSCbfs"});
    limiter.initBWLimiter(1, 100, -1);
    // The refill thread has written its first line and is quiet from here on.
    pacer->waitForFirstPause();
    EXPECT_TRUE(capture.contains("run Starting BandwidthLimiter thread"));
    limiter.setMaxBWLimitForDownload(7);
    limiter.reserveBW_upload(10);
    EXPECT_TRUE(capture.contains("initBWLimiter: User Set BW for upload = 100KB"));
    EXPECT_TRUE(capture.contains("initBWLimiter: User Set BW for download = -1KB"));
    EXPECT_TRUE(capture.contains("setMaxBWLimitForDownload: Reset BW for download to  7KB"));
    EXPECT_TRUE(capture.contains("reserveBW_upload : signalling other thread(s) that BW is available"));
    EXPECT_TRUE(capture.contains("reserveBW_upload: 10 bytes returned "));
}

TEST(BandwidthLimiter, ShutdownEndsALongSleepAtOnce)
{
    FerryTest::LogCapture capture({"QSCbfs"});
    Poco::Stopwatch watch;
    {
        // The real pacer with the longest interval there is.
        BandwidthLimiter limiter;
        limiter.initBWLimiter(255, 1, 1);
        ASSERT_TRUE(eventually([&] { return capture.contains("run Starting BandwidthLimiter thread"); }));
        watch.start();
    }
    watch.stop();
    EXPECT_LT(watch.elapsedSeconds(), 5);
    EXPECT_TRUE(capture.contains("~BandwidthLimiter : Stopping BandwidthLimiter thread"));
    EXPECT_TRUE(capture.contains("run: BandwidthLimiter worker thread exited"));
}

TEST(BandwidthLimiter, OneInstanceForTheProcess)
{
    BandwidthLimiter* limiter = BandwidthLimiter::getBWLimiterInstance();
    ASSERT_NE(nullptr, limiter);
    EXPECT_EQ(limiter, BandwidthLimiter::getBWLimiterInstance());
    EXPECT_FALSE(limiter->isInitialized());
    EXPECT_EQ(-1, limiter->getBWLimitForUpload());
    EXPECT_EQ(-1, limiter->getBWLimitForDownload());
}

namespace {

// What leaves a thread's run: Poco's threads hand it to the error handler
// (and the thread is gone).
class EscapedExceptions : public Poco::ErrorHandler
{
public:
    EscapedExceptions() : m_previous(Poco::ErrorHandler::set(this)) {}
    ~EscapedExceptions() override { Poco::ErrorHandler::set(m_previous); }
    EscapedExceptions(const EscapedExceptions&) = delete;
    EscapedExceptions& operator=(const EscapedExceptions&) = delete;

    void exception(const Poco::Exception&) override { ++m_count; }
    void exception(const std::exception&) override { ++m_count; }
    void exception() override { ++m_count; }
    int count() const { return m_count; }

private:
    Poco::ErrorHandler* m_previous;
    std::atomic<int> m_count{0};
};

} // namespace

TEST(BandwidthLimiter, TheRefillThreadGoesOnWhileItsLogFails)
{
    EscapedExceptions escaped;
    FerryTest::FailingLog failing;
    auto pacer = std::make_shared<ManualPacer>();
    {
        BandwidthLimiter limiter(pacer);
        // The thread's first line is the first that fails.
        failing.failFrom("run Starting BandwidthLimiter thread");
        limiter.initBWLimiter(1, -1, 1);
        pacer->waitForFirstPause();
        EXPECT_EQ(1, failing.refused());
        failing.heal();
        EXPECT_EQ(KB, limiter.reserveBW_download(KB));
        EXPECT_EQ(0, limiter.availableForDownload());
        pacer->tick();
        EXPECT_EQ(KB, limiter.availableForDownload());
        // Its last line fails too as it stops.
        failing.fail();
    }
    EXPECT_EQ(0, escaped.count());
}
