#pragma once
// The controller's clock for tests: local time stands where the test puts it,
// and each sleep of the time-control thread (the end of one pass) waits until
// the test lets the next pass run, or until the controller wakes the thread
// to stop it. A hook can run code on the thread at the end of a pass.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <Poco/LocalDateTime.h>

#include "app/AppClock.h"

namespace FerryTest {

class ManualAppClock : public Varmel::Sync::AppClock
{
public:
    // A Wednesday noon, in a zone without offset.
    ManualAppClock() : m_now(0, 2024, 3, 6, 12, 0, 0, 0, 0) {}

    Poco::LocalDateTime localNow() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_throwNext > 0)
        {
            --m_throwNext;
            throw std::runtime_error("clock broken for this pass");
        }
        return m_now;
    }

    void sleep(Poco::Event& wake, long) override
    {
        std::function<void()> hook;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_passes;
            hook = m_onSleep;
            m_changed.notify_all();
        }
        if (hook)
            hook();
        for (;;)
        {
            // The controller's wake-up (a stop) ends the sleep at once.
            if (wake.tryWait(1))
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_released > 0)
            {
                --m_released;
                return;
            }
        }
    }

    // Sets local time: a date, a time of day, weekday following from the date.
    void set(int year, int month, int day, int hour, int minute, int second)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = Poco::LocalDateTime(0, year, month, day, hour, minute, second, 0, 0);
    }

    // Passes finished so far (a pass ends where its sleep begins).
    int passes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_passes;
    }
    // Lets the thread run one more pass and waits until it has finished it.
    bool runPass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int target = m_passes + 1;
        ++m_released;
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_passes >= target; });
    }
    // Lets the thread run one more pass and returns at once.
    void releasePass()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_released;
    }
    // Waits for the first pass, which runs as the thread starts.
    bool firstPassDone()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_passes >= 1; });
    }
    void throwOnNextReads(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_throwNext = count;
    }
    // Runs on the time-control thread at the end of every pass.
    void onSleep(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onSleep = std::move(hook);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Poco::LocalDateTime m_now;
    int m_passes = 0;
    int m_released = 0;
    int m_throwNext = 0;
    std::function<void()> m_onSleep;
};

} // namespace FerryTest
