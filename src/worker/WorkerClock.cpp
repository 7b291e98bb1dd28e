/*
 * Backs the clock interface with real time by forwarding each wait to Poco, and hands out one
 * shared instance, built on the first call to system().
 */
#include "worker/WorkerClock.h"

namespace Varmel {
namespace Sync {

WorkerClock::~WorkerClock() = default;

namespace {

class SystemClock : public WorkerClock
{
public:
    Poco::Timestamp now() override { return Poco::Timestamp(); }

    Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) override
    {
        return queue.waitDequeueNotification(milliseconds);
    }

    bool waitForEvent(Poco::Event& event, long milliseconds) override { return event.tryWait(milliseconds); }
};

} // namespace

WorkerClock& WorkerClock::system()
{
    // Callers get a reference to this one object and must not delete it.
    static SystemClock clock;
    return clock;
}

} // namespace Sync
} // namespace Varmel
