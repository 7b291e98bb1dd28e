#pragma once
// The sync worker's sense of time. Every interval of the worker is measured
// against now() (poll interval, unsynced-items check, conflict reminder,
// login-failure report, the lock refresher's cadence) and every wait goes
// through the clock, so that a test can let hours pass at once.
#include <Poco/Event.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timestamp.h>

namespace Varmel {
namespace Sync {

class WorkerClock
{
public:
    virtual ~WorkerClock();

    virtual Poco::Timestamp now() = 0;
    // At most `milliseconds` for the next notification of the queue; null when
    // none came. The caller owns what it gets.
    virtual Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) = 0;
    // At most `milliseconds` for the event; true when it was signalled.
    virtual bool waitForEvent(Poco::Event& event, long milliseconds) = 0;

    // Real time and real waits.
    static WorkerClock& system();
};

} // namespace Sync
} // namespace Varmel
