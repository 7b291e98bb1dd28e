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

std::string FOParentPath(const std::string& path)
{
    const std::string::size_type cut = path.rfind('/');
    if (cut == std::string::npos)
        return std::string();
    return cut == 0 ? std::string("/") : path.substr(0, cut);
}

std::string FOTrimName(const std::string& name, int n)
{
    if (static_cast<long long>(name.size()) < n)
        return name;
    const std::string::size_type half = static_cast<std::string::size_type>(std::max(n / 2, 0));
    return name.substr(0, half) + "..." + name.substr(name.size() - half);
}

namespace {

const std::string CONFLICT_PREFIX = "Conflict_";

// Where the extension of a name begins: its last dot, unless that dot
// begins the name; the name's end when it has none.
std::string::size_type extensionStart(const std::string& name)
{
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

} // namespace

std::string FOConflictCopyName(const std::string& name, int number)
{
    if (number < 2)
        return CONFLICT_PREFIX + name;
    const std::string::size_type cut = extensionStart(name);
    return CONFLICT_PREFIX + name.substr(0, cut) + "_" + std::to_string(number) + name.substr(cut);
}

std::vector<std::string> FOConflictCopyOriginals(const std::string& copyName)
{
    std::vector<std::string> originals;
    if (copyName.compare(0, CONFLICT_PREFIX.size(), CONFLICT_PREFIX) != 0 || copyName.size() == CONFLICT_PREFIX.size())
        return originals;
    const std::string name = copyName.substr(CONFLICT_PREFIX.size());
    originals.push_back(name);
    const std::string::size_type cut = extensionStart(name);
    const std::string::size_type mark = name.rfind('_', cut);
    if (mark == std::string::npos || mark + 1 >= cut || mark == 0)
        return originals;
    const std::string digits = name.substr(mark + 1, cut - mark - 1);
    // Only the numbers FOConflictCopyName writes: 2 and up, no leading zero.
    if (digits.size() > 9 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits == "1")
        return originals;
    originals.push_back(name.substr(0, mark) + name.substr(cut));
    return originals;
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
