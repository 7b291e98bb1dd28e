#include "localweb/SyncRootPath.h"
#include <Poco/StringTokenizer.h>

namespace Varmel {
namespace Sync {

std::string SyncRootPath::trimmed(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

bool SyncRootPath::climbs(const std::string& path)
{
    for (const std::string& part : Poco::StringTokenizer(path, "/"))
        if (part == "..")
            return true;
    return false;
}

bool SyncRootPath::isBelow(const std::string& root, const std::string& path)
{
    return !root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/' && !climbs(path);
}

} // namespace Sync
} // namespace Varmel
