#pragma once
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

namespace Varmel {
namespace Sync {

// A member function run once per start on a pooled thread, stoppable and
// waited for like Poco::Activity. Poco's activity clears its "running" flag
// before it signals its end, so a waiter that sees it no longer running
// returns at once and may free the object while the pooled thread is still
// inside that signal. Here the end is one step under the lock: once wait()
// returns, or isRunning() reads false, the pooled thread no longer touches
// the object, and the owner may destroy it.
template <class C> class PooledActivity : public Poco::Runnable
{
public:
    typedef void (C::*Callback)();

    PooledActivity(C* owner, Callback method) : m_owner(owner), m_method(method) {}
    ~PooledActivity() override
    {
        stop();
        wait();
    }
    PooledActivity(const PooledActivity&) = delete;
    PooledActivity& operator=(const PooledActivity&) = delete;

    void start() { start(Poco::ThreadPool::defaultPool()); }

    // Does nothing while a run is going on. Throws what the pool throws when
    // it has no thread to give (Poco::NoThreadAvailableException).
    void start(Poco::ThreadPool& pool)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
            return;
        m_stopped = false;
        m_running = true;
        try
        {
            pool.start(*this);
        }
        catch (...)
        {
            m_running = false;
            throw;
        }
    }

    // Asks the body to end; it reads isStopped() at its own check points.
    void stop() { m_stopped = true; }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [this] { return !m_running; });
    }

    // Throws Poco::TimeoutException when the run has not ended in time.
    void wait(long milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_running; }))
            throw Poco::TimeoutException();
    }

    bool isStopped() const { return m_stopped; }

    bool isRunning() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }

protected:
    void run() override
    {
        // The end is marked however the body leaves; an exception still goes
        // on to the pool's error handler, as with Poco's activity.
        struct EndMark
        {
            PooledActivity& activity;
            ~EndMark()
            {
                std::lock_guard<std::mutex> lock(activity.m_mutex);
                activity.m_running = false;
                activity.m_ended.notify_all();
            }
        } mark{*this};
        (m_owner->*m_method)();
    }

private:
    C* m_owner;
    Callback m_method;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_running = false;
    // Read at every check point of the body: no lock for it.
    std::atomic<bool> m_stopped{false};
};

} // namespace Sync
} // namespace Varmel
