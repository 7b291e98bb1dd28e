#pragma once
// The offline manager's clock for tests: the time stands until the test sets
// or advances it, and a wait without a request either ends after a
// millisecond (free, the default), moving the clock on by the wait's length,
// or, while held, only when the test grants a time-out. Waits always end
// early for a request.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <Poco/DateTime.h>
#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timespan.h>

#include "offline/OfflineClock.h"

namespace FerryTest {

class ManualOfflineClock : public Varmel::Sync::OfflineClock
{
public:
    explicit ManualOfflineClock(const Poco::DateTime& utc = Poco::DateTime(2024, 3, 6, 12, 0, 0), int offset = 0)
        : m_now(utc.timestamp()), m_offset(offset)
    {
    }

    Poco::Timestamp now() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    int localOffset() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_offset;
    }

    void set(const Poco::DateTime& utc)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = utc.timestamp();
    }
    // Sets the clock so that local time reads `local` under `offset`.
    void setLocal(const Poco::DateTime& local, int offset)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_offset = offset;
        m_now = (local - Poco::Timespan(offset, 0)).timestamp();
    }

    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free = false;
    }
    void free()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free = true;
    }
    void grant(int timeouts)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_granted += timeouts;
    }
    // Blocks until waitForNotification has been entered `count` times in all, that
    // is until the thread has finished the step before; false after 10 s.
    bool waitForEntries(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entries >= count; });
    }
    int timeouts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timeouts;
    }

    // The manager waits on no event; a signalled one is taken, otherwise the
    // wait ends at once with the clock moved on.
    bool waitForEvent(Poco::Event& event, long milliseconds) override
    {
        if (event.tryWait(0))
            return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += Poco::Timespan::TimeDiff(milliseconds) * 1000;
        return false;
    }

    Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_entries;
        }
        m_changed.notify_all();
        for (;;)
        {
            if (Poco::Notification* request = queue.waitDequeueNotification(1))
                return request;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_free || m_granted > 0)
            {
                if (!m_free)
                    --m_granted;
                m_now += Poco::Timespan::TimeDiff(milliseconds) * 1000;
                ++m_timeouts;
                return nullptr;
            }
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Poco::Timestamp m_now;
    int m_offset;
    bool m_free = true;
    int m_granted = 0;
    int m_entries = 0;
    int m_timeouts = 0;
};

} // namespace FerryTest
