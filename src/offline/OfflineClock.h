#pragma once
// Time as the offline files manager sees it: the current time for the
// schedules and the 5 s waits of its thread. Tests hand in a clock that they
// move on by hand, so hours of schedule and minutes of waiting pass at once.
#include <Poco/Timestamp.h>

namespace Poco {
class Notification;
class NotificationQueue;
} // namespace Poco

namespace Varmel {
namespace Sync {

class OfflineClock
{
public:
    virtual ~OfflineClock();

    // The current time (a point in time, so UTC).
    virtual Poco::Timestamp now() = 0;
    // Seconds that local time is ahead of UTC now, daylight saving included.
    virtual int localOffset() = 0;
    // The next request of the queue, or null when none came within the time
    // (or the queue's waiters were woken). The caller owns the result.
    virtual Poco::Notification* waitForRequest(Poco::NotificationQueue& queue, long milliseconds) = 0;

    // The system's clock and time zone, and real waits.
    static OfflineClock& system();
};

} // namespace Sync
} // namespace Varmel
