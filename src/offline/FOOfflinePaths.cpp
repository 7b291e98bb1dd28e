#include "offline/FOOfflinePaths.h"

#include <algorithm>
#include <stdexcept>

namespace Varmel {
namespace Sync {

namespace {

// A folder as the head of a joined path: no ending separator, and the root
// "/" as the empty text, so that joining "/a" to it gives "/a", not "//a".
std::string joinBase(const std::string& base)
{
    const std::string trimmed = FORemoveEndingSlash(base);
    return trimmed == "/" ? std::string() : trimmed;
}

// The part of `path` below `base`: "" for the base itself, otherwise "/"
// followed by the usable components below it (one ending "/" dropped).
// False when the path is neither the base nor below it, or a component below
// it could leave the folder or is no name at all.
bool pathBelow(const std::string& path, const std::string& base, std::string& rest)
{
    const std::string head = joinBase(base);
    if (path == head || (head.empty() && path == "/"))
    {
        rest.clear();
        return true;
    }
    if (path.size() <= head.size() || path.compare(0, head.size(), head) != 0 || path[head.size()] != '/')
        return false;
    rest = path.substr(head.size());
    if (rest == "/")
    {
        rest.clear();
        return true;
    }
    if (rest.back() == '/')
        rest.pop_back();
    std::string::size_type start = 1;
    for (;;)
    {
        const std::string::size_type end = rest.find('/', start);
        if (!FOIsUsableName(rest.substr(start, end == std::string::npos ? std::string::npos : end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string translate(const std::string& path, const std::string& fromBase, const std::string& toBase)
{
    std::string rest;
    if (!pathBelow(path, fromBase, rest))
        throw std::out_of_range("path is not inside the offline folder " + fromBase);
    if (rest.empty())
        return FORemoveEndingSlash(toBase);
    return FORemoveEndingSlash(joinBase(toBase) + rest);
}

} // namespace

std::string FORemoveEndingSlash(const std::string& path)
{
    if (path.size() < 2)
        return path;
    const char last = path.back();
    if (last == '/' || last == '\\')
        return path.substr(0, path.size() - 1);
    return path;
}

std::string FOTranslateToRemotePath(const std::string& path, const std::string& remoteBase,
                                    const std::string& localBase)
{
    return translate(path, localBase, remoteBase);
}

std::string FOTranslateToNativePath(const std::string& path, const std::string& remoteBase,
                                    const std::string& localBase)
{
    return translate(path, remoteBase, localBase);
}

bool FOCheckRemotePath(const std::string& path, const std::string& base, std::string* name)
{
    std::string rest;
    if (!pathBelow(path, base, rest))
        return false;
    if (name)
    {
        const std::string& whole = rest.empty() ? FORemoveEndingSlash(base) : rest;
        const std::string::size_type slash = whole.rfind('/');
        *name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    }
    return true;
}

bool FOIsUsableName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string FOTrimName(const std::string& name, int n)
{
    if (static_cast<long long>(name.size()) < n)
        return name;
    const std::string::size_type half = static_cast<std::string::size_type>(std::max(n / 2, 0));
    return name.substr(0, half) + "..." + name.substr(name.size() - half);
}

std::string FOconvertToStdPath(const std::string& path)
{
    return path;
}

std::string FOconvertToNativePath(const std::string& path)
{
    return path;
}

bool sortNFDirsByShallowFirst(const FOOfflineEntryPtr& a, const FOOfflineEntryPtr& b)
{
    return a->fullPath < b->fullPath;
}

bool fileExists(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace Sync
} // namespace Varmel
