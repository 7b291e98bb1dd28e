#pragma once
// The scan's pause before it reads the disk, behind an interface so that tests
// need not wait.
namespace Varmel {
namespace Sync {

class ScanClock
{
public:
    virtual ~ScanClock();
    virtual void sleep(long milliseconds) = 0;

    // Sleeps for real.
    static ScanClock& system();
};

} // namespace Sync
} // namespace Varmel
