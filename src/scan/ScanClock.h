#pragma once
// The scan's pause before it reads the disk, behind an interface so that tests
// need not wait.
namespace Poco {
class Event;
}

namespace Varmel {
namespace Sync {

class ScanClock
{
public:
    virtual ~ScanClock();
    // Waits up to milliseconds; a stop set meanwhile ends the wait at once
    // and stays set for whoever looks at it next.
    virtual void sleep(Poco::Event& stop, long milliseconds) = 0;

    // Sleeps for real.
    static ScanClock& system();
};

} // namespace Sync
} // namespace Varmel
