#include "offline/OfflineClock.h"

#include <Poco/NotificationQueue.h>
#include <Poco/Timezone.h>

namespace Varmel {
namespace Sync {

namespace {

class SystemOfflineClock : public OfflineClock
{
public:
    Poco::Timestamp now() override { return Poco::Timestamp(); }
    int localOffset() override { return Poco::Timezone::tzd(); }
    Poco::Notification* waitForRequest(Poco::NotificationQueue& queue, long milliseconds) override
    {
        return queue.waitDequeueNotification(milliseconds);
    }
};

} // namespace

OfflineClock::~OfflineClock() = default;

OfflineClock& OfflineClock::system()
{
    static SystemOfflineClock clock;
    return clock;
}

} // namespace Sync
} // namespace Varmel
