/*
 * Takes the lifecycle mutex for the lifetime of the object, blocking on an ordinary thread but
 * polling on the remote-management thread so that a stop request can end the wait. Callers have to
 * ask held() before they start or stop workers.
 */
#include "app/LifecycleLock.h"

#include <Poco/Logger.h>

#include "app/FSRMCWorker.h"
#include "core/Quietly.h"

namespace Varmel {
namespace Sync {

LifecycleLock::LifecycleLock(Poco::Mutex& mutex) : m_mutex(mutex)
{
    FSRMCWorker* worker = FSRMCWorker::current();
    if (!worker)
    {
        m_mutex.lock();
        m_held = true;
        return;
    }
    bool announced = false;
    // The stop request is looked at only after a failed attempt, so a free mutex is taken even
    // while stopping.
    while (!m_mutex.tryLock(ATTEMPT_MS))
    {
        // A line that cannot be logged changes nothing of the wait.
        if (worker->stopRequested())
        {
            Util::quietly([] {
                Poco::Logger::get("Sync").information(
                    "FSRMCWorker: stopping, leaves starting and stopping the workers to the caller of the stop");
            });
            return;
        }
        if (!announced)
        {
            Util::quietly(
                [] { Poco::Logger::get("Sync").trace("FSRMCWorker: waiting for the controller's lifecycle lock"); });
            announced = true;
        }
    }
    m_held = true;
}

LifecycleLock::~LifecycleLock()
{
    if (m_held)
        m_mutex.unlock();
}

} // namespace Sync
} // namespace Varmel
