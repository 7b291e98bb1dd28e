#pragma once
#include "server/Fault.h"
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FerryTest {

// Holds the injected faults and hands out the one that hits a request.
class FaultInjector
{
public:
    FaultInjector() = default;
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    void add(const Fault& fault);
    void clear();
    // Answers whether the request carries a query or form field of that name
    // and gives its value; asked only for faults that name fields.
    using FieldLookup = std::function<bool(const std::string& name, std::string& value)>;

    // The fault that hits this request to path, counting it; false when none.
    // Without a lookup, faults that name fields never hit.
    bool take(const std::string& path, Fault& out);
    bool take(const std::string& path, const FieldLookup& lookup, Fault& out);
    // Faults added and not yet used up.
    std::size_t pending() const;

    // Late stores. A handler calls waitToStore right before it makes its
    // change visible: ms >= 0 waits through sleep(ms) (which returns early
    // once the server stops), -1 waits until released or stopped.
    void waitToStore(long ms, const std::function<void(long)>& sleep);
    // Stores waiting for a release now.
    int heldStores() const;
    // Waits up to timeoutMs until at least count stores are held; false when
    // that did not happen.
    bool waitForHeldStores(int count, long timeoutMs) const;
    // Lets every store held now go on; returns how many there were.
    int releaseHeldStores();
    // A change made late, on a thread of its own, after the request that
    // asked for it was answered (a removal, say): it waits as a late store
    // does (a held one counts among heldStores and goes with a release), then
    // runs, unless the server stopped meanwhile.
    void later(long ms, const std::function<void(long)>& sleep, std::function<void()> change);
    // Waits up to timeoutMs until every late change has run (or was dropped
    // by the stop); false when that did not happen.
    bool waitForLateChanges(long timeoutMs) const;
    // Releases every held store and holds none from now on (the server
    // stops); late changes still waiting are dropped, their threads joined.
    void stop();

private:
    // A hold counted from now (under the lock): the release count it waits
    // to see move.
    unsigned long holdLocked();
    void awaitRelease(std::unique_lock<std::mutex>& lock, unsigned long release);

    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    mutable std::condition_variable m_storesChanged;
    int m_held = 0;
    // Raised by each release: a held store goes on once it has moved.
    unsigned long m_releases = 0;
    bool m_stopped = false;
    int m_lateChanges = 0;
    std::vector<std::thread> m_lateThreads;
};

} // namespace FerryTest
