#include "scan/ScanClock.h"

#include <Poco/Event.h>

namespace Varmel {
namespace Sync {

ScanClock::~ScanClock() = default;

namespace {

class SystemClock : public ScanClock
{
public:
    void sleep(Poco::Event& stop, long milliseconds) override
    {
        // The event resets itself when a wait takes it.
        if (stop.tryWait(milliseconds))
            stop.set();
    }
};

} // namespace

ScanClock& ScanClock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace Sync
} // namespace Varmel
