#pragma once
// One mirrored item (file or folder) of an offline job, as the job last saw
// it: one row of the offline database's item table. It lives beside the
// transfer job record, which carries one by value, so that the sync worker's
// jobs and the offline jobs share one record type.
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

class FOOfflineEntry
{
public:
    FOOfflineEntry() = default;
    FOOfflineEntry(const std::string& fullPath, int type, const std::string& name, const std::string& parent,
                   Poco::Int64 size, Poco::Int64 modified, const std::string& localLinkPath,
                   const std::string& fileCRC, const std::string& fileMod)
        : fullPath(fullPath), type(type), name(name), parent(parent), size(size), modified(modified),
          localLinkPath(localLinkPath), fileCRC(fileCRC), fileMod(fileMod)
    {
    }
    FOOfflineEntry(const FOOfflineEntry&) = default;
    FOOfflineEntry& operator=(const FOOfflineEntry&) = default;
    virtual ~FOOfflineEntry() = default;

    enum Kind
    {
        KindUnset = -1,
        KindFolder = 0,
        KindFile = 1
    };

    std::string fullPath;       // the item's local path; the key of the item table
    int type = -1;              // 1 file, 0 folder, -1 not set
    std::string name;
    std::string parent;         // local folder holding the item, without an ending "/"
    Poco::Int64 size = 0;       // bytes; 0 for folders
    Poco::Int64 modified = 0;   // UTC, 100-ns ticks since 1582-10-15
    std::string localLinkPath;  // the local folder of the owning job
    std::string fileCRC;        // filled after a transfer only when the job checks checksums
    std::string fileMod;        // local modification time after the last transfer, "%Y-%m-%d %H:%M:%S" UTC
};

typedef boost::shared_ptr<FOOfflineEntry> FOOfflineEntryPtr;

} // namespace Sync
} // namespace Varmel
