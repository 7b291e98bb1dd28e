#pragma once
// What a folder scan needs of its surroundings besides the database: the file
// system it walks, the clock it waits on and the sink of its progress events.
#include "scan/ScanClock.h"
#include "scan/ScanEventSink.h"
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

struct ScanServices
{
    ScanFileSystem* fileSystem = &ScanFileSystem::defaultFileSystem();
    ScanClock* clock = &ScanClock::system();
    ScanEventSink* events = &ScanEventSink::none();
};

} // namespace Sync
} // namespace Varmel
