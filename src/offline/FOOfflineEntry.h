#pragma once
// One item (file or folder) that an offline job mirrors, as the job last saw
// it. One row of OBJECT in "offline.db", keyed by the local full path.
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

class FOOfflineEntry
{
public:
    FOOfflineEntry();
    FOOfflineEntry(const std::string& fullPath, int type, const std::string& name, const std::string& parent,
                   Poco::Int64 size, Poco::Int64 modified, const std::string& localLinkPath,
                   const std::string& fileCRC, const std::string& fileMod);
    virtual ~FOOfflineEntry();
    FOOfflineEntry(const FOOfflineEntry&) = default;
    FOOfflineEntry& operator=(const FOOfflineEntry&) = default;

    enum Kind
    {
        KindUnset = -1,
        KindFolder = 0,
        KindFile = 1
    };

    std::string fullPath;
    int type;
    std::string name;
    // The holding folder's local path, without an ending "/".
    std::string parent;
    Poco::Int64 size;
    // UTC, in 100-nanosecond ticks since 1582-10-15 (the unit of version stamps).
    Poco::Int64 modified;
    // The local folder of the owning job.
    std::string localLinkPath;
    // Filled after a transfer only when the job compares checksums.
    std::string fileCRC;
    // The local file's modification time after the last transfer, UTC "%Y-%m-%d %H:%M:%S".
    std::string fileMod;
};

typedef boost::shared_ptr<FOOfflineEntry> FOOfflineEntryPtr;

} // namespace Sync
} // namespace Varmel
