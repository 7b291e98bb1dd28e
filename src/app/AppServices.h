#pragma once
// What the controller needs of its surroundings besides its folders: the
// clock of its time-control thread and what it hands to the workers it
// starts. The defaults are the program's; tests hand in clocks they move by
// hand and scripted offline jobs.
#include "app/AppClock.h"
#include "offline/OfflineActivityHandle.h"
#include "offline/OfflineClock.h"
#include "offline/OfflineJobHandle.h"
#include "worker/WorkerServices.h"

namespace Varmel {
namespace Sync {

struct AppServices
{
    // Local time of the schedules and the time-control thread's sleeps.
    AppClock* clock = &AppClock::system();
    // Handed to every sync worker the start operation builds.
    WorkerServices worker;
    // Handed to every offline files manager the start operation builds.
    OfflineClock* offlineClock = &OfflineClock::system();
    // Builds each offline job run.
    OfflineJobFactory offlineJobs = OfflineActivityHandle::factory();
};

} // namespace Sync
} // namespace Varmel
