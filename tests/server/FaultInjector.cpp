/*
 * Keeps a list of faults to hand out to requests, and lets stores and late changes wait for a
 * test's release. One mutex guards the whole state, and one condition variable announces every
 * change of the held count, the release count, the late-change count and the stop flag. Request
 * threads and late threads block on it through awaitRelease, while tests wait on it for counts to
 * be reached. After stop no new hold or late change begins.
 */
#include "server/FaultInjector.h"
#include <chrono>

namespace FerryTest {

void FaultInjector::add(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void FaultInjector::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

namespace {
bool fieldsMatch(const Fault& fault, const FaultInjector::FieldLookup& lookup)
{
    for (const auto& field : fault.fields)
    {
        std::string value;
        // A missing lookup, a missing field or a different value each rule the fault out; a fault
        // without fields passes the loop untouched.
        if (!lookup || !lookup(field.first, value) || value != field.second) return false;
    }
    return true;
}
} // namespace

bool FaultInjector::take(const std::string& path, Fault& out)
{
    return take(path, FieldLookup(), out);
}

bool FaultInjector::take(const std::string& path, const FieldLookup& lookup, Fault& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it)
    {
        // Faults are tried in the order they were added, and the first match decides alone.
        if (it->path != path || !fieldsMatch(*it, lookup)) continue;
        // With skip 1 and times 2, the first matching request passes, the next two are hit, and
        // the fault is then erased. A skipped request ends the search, so later faults for the
        // path are not tried.
        if (it->skip > 0)
        {
            --it->skip;
            return false;
        }
        out = *it;
        // Only a positive count is lowered, so -1 stays in the list until clear. The copy in out
        // was made before this and stays usable after the erase.
        if (it->times > 0 && --it->times == 0) m_faults.erase(it);
        return true;
    }
    return false;
}

std::size_t FaultInjector::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults.size();
}

void FaultInjector::waitToStore(long ms, const std::function<void(long)>& sleep)
{
    if (ms >= 0)
    {
        sleep(ms);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) return;
    awaitRelease(lock, holdLocked());
}

unsigned long FaultInjector::holdLocked()
{
    ++m_held;
    m_storesChanged.notify_all();
    return m_releases;
}

void FaultInjector::awaitRelease(std::unique_lock<std::mutex>& lock, unsigned long release)
{
    // Comparing with the count noted at the hold means a release that comes before this wait
    // starts is not missed, and a spurious wake-up changes nothing.
    m_storesChanged.wait(lock, [&] { return m_stopped || m_releases != release; });
    --m_held;
    m_storesChanged.notify_all();
}

int FaultInjector::heldStores() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

bool FaultInjector::waitForHeldStores(int count, long timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_storesChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_held >= count; });
}

int FaultInjector::releaseHeldStores()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int released = m_held;
    ++m_releases;
    m_storesChanged.notify_all();
    return released;
}

void FaultInjector::later(long ms, const std::function<void(long)>& sleep, std::function<void()> change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) return;
    // Counted before the thread exists, so waitForLateChanges cannot see zero between this call
    // and the thread's start.
    ++m_lateChanges;
    // A held change counts from here, before the request is answered.
    const unsigned long release = ms < 0 ? holdLocked() : 0;
    m_lateThreads.emplace_back([this, ms, release, sleep, change] {
        if (ms >= 0) sleep(ms);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (ms < 0) awaitRelease(lock, release);
        const bool stopped = m_stopped;
        // The change runs without the mutex, so it may take its time or call back into this object
        // without a deadlock.
        lock.unlock();
        if (!stopped) change();
        lock.lock();
        --m_lateChanges;
        m_storesChanged.notify_all();
    });
}

bool FaultInjector::waitForLateChanges(long timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_storesChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lateChanges == 0; });
}

void FaultInjector::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_storesChanged.notify_all();
        // The threads are moved out and joined without the lock, since each needs the mutex to
        // finish. A second stop finds an empty list.
        threads.swap(m_lateThreads);
    }
    for (std::thread& thread : threads) thread.join();
}

FaultInjector::~FaultInjector()
{
    stop();
}

} // namespace FerryTest
