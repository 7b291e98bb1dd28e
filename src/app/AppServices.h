#pragma once
// What the controller needs of its surroundings besides its folders: the
// clock of its time-control thread and what it hands to the workers it
// starts. The defaults are the program's; tests hand in clocks they move by
// hand and scripted offline jobs.
#include <functional>
#include <string>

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
    // Time and one-second ticks of the remote-management worker.
    AppClock* rmcClock = &AppClock::system();
    // Handed to every sync worker the start operation builds.
    WorkerServices worker;
    // Handed to every offline files manager the start operation builds.
    OfflineClock* offlineClock = &OfflineClock::system();
    // Builds each offline job run.
    OfflineJobFactory offlineJobs = OfflineActivityHandle::factory();
    // Told, in one line for the user, why the constructor gives up (naming
    // the database or folder) just before it throws the integer 42.
    std::function<void(const std::string&)> startFailure;
    // Told, in one line each, what a user interface would show in a window:
    // a message from remote management, a block, a wipe, and at construction
    // each value of syncclientconfig.xml that cannot be used.
    std::function<void(const std::string&)> userNotice;
};

} // namespace Sync
} // namespace Varmel
