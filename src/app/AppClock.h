#pragma once
// The controller's sense of time: the local time that the bandwidth window
// and the time-active schedule are judged by, and the time-control thread's
// minute-long sleep. Tests hand in a clock whose time they set and whose
// sleeps they end, so a day of schedules runs in milliseconds.
#include <Poco/Event.h>
#include <Poco/LocalDateTime.h>

namespace Varmel {
namespace Sync {

class AppClock
{
public:
    virtual ~AppClock();

    virtual Poco::LocalDateTime localNow() = 0;
    // Sleeps up to `milliseconds`; returns early once `wake` is signalled.
    virtual void sleep(Poco::Event& wake, long milliseconds) = 0;

    // The system's local time and real sleeps.
    static AppClock& system();
};

} // namespace Sync
} // namespace Varmel
