#pragma once
// What a folder scan needs of its surroundings besides the database: the file
// system it walks, the clock it waits on, the sink of its progress events and
// whom to tell that it has ended, and what the log named as left out.
#include <functional>
#include "scan/ScanClock.h"
#include "scan/ScanEventSink.h"
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

class LeftOutItems;

struct ScanServices
{
    ScanFileSystem* fileSystem = &ScanFileSystem::defaultFileSystem();
    ScanClock* clock = &ScanClock::system();
    ScanEventSink* events = &ScanEventSink::none();
    // Called once on the scan's thread when its body has ended, whichever
    // way, with the change list complete: the sync worker wakes its loop with
    // it so that the result is taken at once, not at the loop's next turn.
    // It must not throw, block or touch the scan.
    std::function<void()> ended;
    // What the scans before this one named as left out; the owner keeps it
    // from scan to scan. Without one every scan names all it leaves out.
    LeftOutItems* leftOut = nullptr;
};

} // namespace Sync
} // namespace Varmel
