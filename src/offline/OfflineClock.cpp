/*
 * Real time for the offline files manager: the current time and both waits are passed on to the
 * worker's system clock, while the local offset comes from Poco's time zone. One shared object,
 * built on first use, serves every caller.
 */
#include "offline/OfflineClock.h"

#include <Poco/Timezone.h>

namespace Varmel {
namespace Sync {

namespace {

class SystemOfflineClock : public OfflineClock
{
public:
    Poco::Timestamp now() override { return WorkerClock::system().now(); }
    int localOffset() override { return Poco::Timezone::tzd(); }
    Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) override
    {
        return WorkerClock::system().waitForNotification(queue, milliseconds);
    }
    bool waitForEvent(Poco::Event& event, long milliseconds) override
    {
        return WorkerClock::system().waitForEvent(event, milliseconds);
    }
};

} // namespace

OfflineClock& OfflineClock::system()
{
    static SystemOfflineClock clock;
    return clock;
}

} // namespace Sync
} // namespace Varmel
