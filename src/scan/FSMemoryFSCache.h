#pragma once
// The scan's in-memory snapshot of the local tree: every folder with its
// entries, the paths left out, and the number of files seen.
#include <list>
#include <map>
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/Event.h>
#include <Poco/Types.h>
#include "core/RecordList.h"
#include "scan/FSChildren.h"

namespace Varmel {
namespace Sync {

class ScanFileSystem;
class ScanEventSink;

class FSMemoryFSCache
{
public:
    FSMemoryFSCache();
    FSMemoryFSCache(ScanFileSystem& fileSystem, ScanEventSink& events);
    virtual ~FSMemoryFSCache();

    // Walks the tree below root depth-first. The stop event is only polled:
    // every 101 folders and every 2001 entries of one folder.
    void initFromPath(const std::string& root, Poco::Event& stop, const RecordList& settings,
        bool disableDotDot);

    std::map<std::string, boost::shared_ptr<FSChildren>> folders; // by absolute path
    std::list<std::string> excluded;                                // absolute paths left out
    Poco::Int64 fileCount = 0;
    bool disableDotDot = true;

private:
    ScanFileSystem& m_fileSystem;
    ScanEventSink& m_events;
};

} // namespace Sync
} // namespace Varmel
