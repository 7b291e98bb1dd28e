#include "worker/LocalPathGuard.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>
#include <sys/stat.h>
#include "store/CloudPath.h"

namespace Varmel {
namespace Sync {

namespace {

const std::string& fieldOf(const Record& fields, const char* key)
{
    static const std::string none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
}

// The non-empty components between "/" separators.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size())
    {
        const std::string::size_type slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

bool realPath(const std::string& path, std::string& out)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    out = buffer;
    return true;
}

bool within(const std::string& path, const std::string& root)
{
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Whether every component of folder after root is a folder, not a link.
bool realFoldersBelow(const std::string& root, const std::string& folder)
{
    struct stat status;
    std::string::size_type end = root.size();
    while (end < folder.size())
    {
        end = folder.find('/', end + 1);
        if (end == std::string::npos)
            end = folder.size();
        if (::lstat(folder.substr(0, end).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    }
    return true;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

bool LocalPathGuard::isSafeDeltaRecord(const Record& fields, const std::string& syncFolder, std::string& why)
{
    const std::string& name = fieldOf(fields, "name");
    const std::string& fullPath = fieldOf(fields, "fullpath");
    const std::string& parent = fieldOf(fields, "parent");
    if (name.empty() || !CloudPath::isSafeServerName(name))
    {
        why = "bad name";
        return false;
    }
    if (fieldOf(fields, "flags") == "SKIP" && fullPath.empty() && parent.empty())
        return true;
    if (!CloudPath::isSafeServerPath(fullPath) || !CloudPath::isSafeServerPath(parent))
    {
        why = "bad path";
        return false;
    }
    const std::vector<std::string> path = components(fullPath);
    if (path.empty() || path.back() != name)
    {
        why = "name differs from the path";
        return false;
    }
    const std::vector<std::string> holder = components(parent);
    if (holder != std::vector<std::string>(path.begin(), path.end() - 1))
    {
        why = "parent differs from the path";
        return false;
    }
    const std::vector<std::string> folder = components(syncFolder);
    if (path.size() < folder.size() || !std::equal(folder.begin(), folder.end(), path.begin()))
    {
        why = "outside the sync folder";
        return false;
    }
    return true;
}

bool LocalPathGuard::isInside(const std::string& rootPath, const std::string& path)
{
    const std::string root = withoutTrailingSlashes(rootPath);
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    const std::string rest = path.substr(root.size() + 1);
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type slash = rest.find('/', start);
        const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }

    // The deepest existing folder on the way; a link there is resolved.
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat status;
    while (folder.size() > root.size() && ::lstat(folder.c_str(), &status) != 0)
        folder.erase(folder.rfind('/'));
    // An entry of the root itself: the folder resolves to where the root
    // does, so only the root has to resolve at all.
    if (folder.size() == root.size())
        return ::stat(root.c_str(), &status) == 0;
    // Folders below the root that are none of them links keep the path where
    // the root resolves to, whatever the root's own components are. This is
    // the check resolving the folder makes for them, without resolving the
    // root's components twice over; a link on the way, or anything odd, is
    // left to the full resolution.
    if (realFoldersBelow(root, folder))
        return true;
    std::string realRoot;
    std::string realFolder;
    return realPath(root, realRoot) && realPath(folder, realFolder) && within(realFolder, realRoot);
}

} // namespace Sync
} // namespace Varmel
