#pragma once
// A worker clock that never waits: time moves only when the test advances it,
// or by the full length of a wait that found nothing to wait for. It serves
// the worker's folder scans as their clock too.
#include <mutex>
#include <Poco/Event.h>
#include <Poco/Timespan.h>
#include "scan/ScanClock.h"
#include "worker/WorkerClock.h"

namespace FerryTest {

class ManualWorkerClock : public Varmel::Sync::WorkerClock, public Varmel::Sync::ScanClock
{
public:
    void sleep(Poco::Event&, long milliseconds) override { advanceMs(milliseconds); }

    Poco::Timestamp now() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }

    Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) override
    {
        Poco::Notification* notification = queue.dequeueNotification();
        if (!notification)
            advanceMs(milliseconds);
        return notification;
    }

    bool waitForEvent(Poco::Event& event, long milliseconds) override
    {
        if (event.tryWait(0))
            return true;
        advanceMs(milliseconds);
        return false;
    }

    void advance(long seconds) { advanceMs(seconds * 1000L); }
    void advanceMs(long milliseconds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(milliseconds) * 1000);
    }

private:
    std::mutex m_mutex;
    Poco::Timestamp m_now;
};

} // namespace FerryTest
