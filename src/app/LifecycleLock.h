#pragma once
// The controller's lifecycle lock for one start, stop or change of the
// workers. Every thread waits for it, except the remote-management worker's:
// a shutdown that stops that worker holds the lock while it joins the thread,
// so the thread tries the lock in short steps and gives up once it is asked
// to stop. Whoever asked has then already released the sync worker and the
// offline files manager and waits for this thread, so the caller may still
// change databases and files; it must not start or stop workers.
#include <Poco/Mutex.h>

namespace Varmel {
namespace Sync {

class LifecycleLock
{
public:
    // How long one attempt of the remote-management thread waits.
    static const long ATTEMPT_MS = 50;

    explicit LifecycleLock(Poco::Mutex& mutex);
    ~LifecycleLock();
    LifecycleLock(const LifecycleLock&) = delete;
    LifecycleLock& operator=(const LifecycleLock&) = delete;

    // False only when the remote-management thread gave up.
    bool held() const { return m_held; }

private:
    Poco::Mutex& m_mutex;
    bool m_held = false;
};

} // namespace Sync
} // namespace Varmel
