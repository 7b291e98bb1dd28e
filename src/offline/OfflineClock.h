#pragma once
// Time as the offline files manager sees it: the worker's clock (the current
// time, and the waits of its thread on its queue) plus the local time zone,
// which the custom schedules are written in. Tests hand in a clock that they
// move on by hand, so hours of schedule and minutes of waiting pass at once.
#include "worker/WorkerClock.h"

namespace Varmel {
namespace Sync {

class OfflineClock : public WorkerClock
{
public:
    // Seconds that local time is ahead of UTC now, daylight saving included.
    virtual int localOffset() = 0;

    // The system's clock and time zone, and real waits.
    static OfflineClock& system();
};

} // namespace Sync
} // namespace Varmel
