#pragma once
// What the sync worker needs of its surroundings besides the database and the
// server: its clock, the services of the folder scans it starts, and whether
// it runs its cycle on a thread of its own.
#include "scan/ScanServices.h"
#include "worker/RefreshLockActivity.h"
#include "worker/ReplaceFileSystem.h"
#include "worker/UiEvent.h"
#include "worker/WorkerClock.h"

namespace Varmel {
namespace Sync {

struct WorkerServices
{
    // The scans' progress goes to the same hook as the worker's own events.
    WorkerServices() { scan.events = &uiEventHook(); }

    WorkerClock* clock = &WorkerClock::system();
    // Handed to every folder scan the worker starts.
    ScanServices scan;
    // Renames downloads into place where the cache shares the target's file system.
    ReplaceFileSystem* replaceFileSystem = &ReplaceFileSystem::system();
    // How often the lock refresher renews the server lock (a minute by default).
    RefreshLockActivity::Cadence lockRefresh;
    // False: startup starts neither the worker thread nor the change monitor;
    // the caller drives the phases (and turns of the loop) on its own thread.
    bool ownThread = true;
};

} // namespace Sync
} // namespace Varmel
