/*
 * Backs the clock interface with Poco's local time and event waits, through one shared instance
 * that is built on the first call of system().
 */
#include "app/AppClock.h"

namespace Varmel {
namespace Sync {

namespace {

class SystemAppClock : public AppClock
{
public:
    Poco::LocalDateTime localNow() override { return Poco::LocalDateTime(); }
    void sleep(Poco::Event& wake, long milliseconds) override { wake.tryWait(milliseconds); }
};

} // namespace

AppClock::~AppClock() = default;

AppClock& AppClock::system()
{
    static SystemAppClock clock;
    return clock;
}

} // namespace Sync
} // namespace Varmel
