#include "scan/ScanClock.h"

#include <Poco/Thread.h>

namespace Varmel {
namespace Sync {

ScanClock::~ScanClock() = default;

namespace {

class SystemClock : public ScanClock
{
public:
    void sleep(long milliseconds) override { Poco::Thread::sleep(milliseconds); }
};

} // namespace

ScanClock& ScanClock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace Sync
} // namespace Varmel
