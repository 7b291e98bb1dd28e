#pragma once
#include <mutex>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

namespace Varmel {
namespace Sync {

// Starts a worker's thread and joins it exactly once. Poco's isRunning()
// turns false as soon as the thread function returns, while the thread is
// still leaving it; a stop that joins only a "running" thread can therefore
// let the object the thread runs on be deleted under it. Every started
// thread is joined here, whatever isRunning() says, and a second join (which
// Poco does not allow) is skipped.
class ThreadJoin
{
public:
    explicit ThreadJoin(Poco::Thread& thread) : m_thread(thread) {}
    ThreadJoin(const ThreadJoin&) = delete;
    ThreadJoin& operator=(const ThreadJoin&) = delete;

    void start(Poco::Runnable& target)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_thread.start(target);
        m_started = true;
        m_joinPending = true;
    }

    // Waits until the thread has ended. False when it was never started.
    // The thread itself cannot wait for its own end: called on it, this
    // returns at once and leaves the join to a later call from elsewhere.
    bool join()
    {
        if (Poco::Thread::current() == &m_thread)
            return true;
        // Held across the join: a second caller returns only once the
        // thread has ended, never while the first is still waiting.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_joinPending)
        {
            m_thread.join();
            m_joinPending = false;
        }
        return m_started;
    }

private:
    Poco::Thread& m_thread;
    std::mutex m_mutex;
    bool m_started = false;
    bool m_joinPending = false;
};

} // namespace Sync
} // namespace Varmel
