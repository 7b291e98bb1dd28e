#pragma once
// What the sync worker needs of its surroundings besides the database and the
// server: its clock, the services of the folder scans it starts, and whether
// it runs its cycle on a thread of its own.
#include <chrono>
#include <functional>
#include "scan/ScanServices.h"
#include "worker/CutUploads.h"
#include "worker/RefreshLockActivity.h"
#include "worker/ReplaceFileSystem.h"
#include "worker/UiEvent.h"
#include "worker/WorkerClock.h"

namespace Quellstor {
class BandwidthLimiter;
}

namespace Varmel {
namespace Sync {

struct WorkerServices
{
    // The scans' progress goes to the same hook as the worker's own events.
    WorkerServices() { scan.events = &uiEventHook(); }

    WorkerClock* clock = &WorkerClock::system();
    // The clock that dates the files the user saves: when an upload was
    // confirmed and the date an older file goes up with are read from it, as
    // they are compared with file times. The real one; a test that dates its
    // files by a clock of its own gives that one.
    WorkerClock* fileClock = &WorkerClock::system();
    // Handed to every folder scan the worker starts.
    ScanServices scan;
    // Renames downloads into place where the cache shares the target's file system.
    ReplaceFileSystem* replaceFileSystem = &ReplaceFileSystem::system();
    // How often the lock refresher renews the server lock (a minute by default).
    RefreshLockActivity::Cadence lockRefresh;
    // Paces the transfers of the worker's connector and its copies; null: the
    // process-wide limiter (a test gives one of two clients a limit of its own).
    Quellstor::BandwidthLimiter* bandwidthLimiter = nullptr;
    // Files above this many bytes go up in pieces of at most this size.
    static constexpr long long DEFAULT_UPLOAD_PIECE_SIZE = 20971520;
    long long uploadPieceSize = DEFAULT_UPLOAD_PIECE_SIZE;
    // How long an upload the server cut off waits before it is sent again,
    // and what places each pause between its bounds (empty: chance; see
    // CutUploads).
    CutUploads::Pauses cutUploadPauses;
    std::function<double()> cutUploadDraw;
    // How long the server's state read right before a removal answers for
    // the next removals of the batch, counted from the look's request: the
    // longest a removal can trust a look, and what keeps a batch of
    // thousands from costing a look each. Zero: a look before every removal.
    std::chrono::milliseconds removalLookFresh{50};
    // The clock those looks are timed by: real time, never set back (a test
    // gives one that moves as slow answers arrive).
    std::function<std::chrono::steady_clock::time_point()> steadyNow = [] { return std::chrono::steady_clock::now(); };
    // False: startup starts neither the worker thread nor the change monitor;
    // the caller drives the phases (and turns of the loop) on its own thread.
    bool ownThread = true;
};

} // namespace Sync
} // namespace Varmel
