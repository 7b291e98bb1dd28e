/*
 * Moves paths between a job's two folders and writes and recognises the names of conflict copies
 * and download temporaries. Both translations and FOCheckRemotePath rest on pathBelow, which cuts
 * off the base and checks each component that is left, so they refuse the same paths; the
 * translations then put the other base in front. FOConflictCopyName alone decides the form of a
 * copy name. FOIsConflictCopyOf tests a candidate by building it again, while
 * FOConflictCopyOriginals takes the text apart and has to be kept in step with that form.
 */
#include "offline/FOOfflinePaths.h"

#include <algorithm>
#include <stdexcept>
#include "worker/LocalFileReplacer.h"

namespace Varmel {
namespace Sync {

namespace {

// The part of `path` below `base`: "" for the base itself, otherwise "/"
// followed by the usable components below it (one ending "/" dropped).
// False when the path is neither the base nor below it, or a component below
// it could leave the folder or is no name at all.
bool pathBelow(const std::string& path, const std::string& base, std::string& rest)
{
    // With the base "/" the head is empty, so "/a" passes the checks below like any other path,
    // and "/" itself needs the extra test.
    const std::string head = FOPathHead(base);
    if (path == head || (head.empty() && path == "/"))
    {
        rest.clear();
        return true;
    }
    // The separator test keeps out neighbours that merely share the beginning: for the base
    // "/srv/docs", "/srv/docs2/a" has "2" where "/" must stand.
    if (path.size() <= head.size() || path.compare(0, head.size(), head) != 0 || path[head.size()] != '/')
        return false;
    rest = path.substr(head.size());
    if (rest == "/")
    {
        rest.clear();
        return true;
    }
    // Drops one separator only. "/a//" becomes "/a/", whose last component is empty and is refused
    // below, as is the gap in "/a//b".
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
    // Uses the base itself and not its head, so that a root base gives "/" and not an empty path.
    if (rest.empty())
        return FORemoveEndingSlash(toBase);
    return FORemoveEndingSlash(FOPathHead(toBase) + rest);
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

std::string FOPathHead(const std::string& folder)
{
    const std::string trimmed = FORemoveEndingSlash(folder);
    return trimmed == "/" ? std::string() : trimmed;
}

std::string FOTranslateToRemotePath(const std::string& path, const std::string& remoteBase,
                                    const std::string& localBase)
{
    // Both translations take the server folder first; the order in which the bases are passed on
    // sets the direction.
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
        // For the base itself the name is the base's own last component: "/srv/docs/" gives
        // "docs", and the root "/" gives an empty name. On failure the caller's name is left
        // untouched.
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

// The root is its own parent, so a loop that climbs with this must stop at "/" itself. An ending
// separator counts: "/a/b/" gives "/a/b".
std::string FOParentPath(const std::string& path)
{
    const std::string::size_type cut = path.rfind('/');
    if (cut == std::string::npos)
        return std::string();
    return cut == 0 ? std::string("/") : path.substr(0, cut);
}

std::string FOTrimName(const std::string& name, int n)
{
    // Compared as signed numbers, so a negative n does not turn into a huge unsigned one. From
    // here the name has at least n bytes, so neither half can reach past it. With n = 20 the
    // result has 10 + 3 + 10 = 23 bytes.
    if (static_cast<long long>(name.size()) < n)
        return name;
    const std::string::size_type half = static_cast<std::string::size_type>(std::max(n / 2, 0));
    return name.substr(0, half) + "..." + name.substr(name.size() - half);
}

namespace {

// Its 9 bytes leave 246 of FO_NAME_LIMIT for the name, the number and the extension.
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
    const std::string numberText = number < 2 ? std::string() : "_" + std::to_string(number);
    std::string::size_type cut = number < 2 ? name.size() : extensionStart(name);
    if (CONFLICT_PREFIX.size() + numberText.size() + name.size() <= FO_NAME_LIMIT)
        return CONFLICT_PREFIX + name.substr(0, cut) + numberText + name.substr(cut);
    cut = extensionStart(name);
    // With the extension given up, the tail is the number alone, so keep below cannot wrap below
    // zero.
    if (CONFLICT_PREFIX.size() + numberText.size() + (name.size() - cut) >= FO_NAME_LIMIT)
        cut = name.size();
    const std::string tail = numberText + name.substr(cut);
    // A 250-byte name ending in ".txt" with number 2 has the 6-byte tail "_2.txt", so 255 - 9 - 6
    // = 240 bytes are kept. The name is too long to get here otherwise, so keep is a valid index
    // into it.
    std::string::size_type keep = FO_NAME_LIMIT - CONFLICT_PREFIX.size() - tail.size();
    // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping back to its first byte
    // leaves the whole character out.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return CONFLICT_PREFIX + name.substr(0, keep) + tail;
}

bool FOIsConflictCopyOf(const std::string& copyName, const std::string& name)
{
    if (copyName == FOConflictCopyName(name, 1))
        return true;
    // The number stands before the extension the copy name kept, or at its
    // end when the extension went with the rest.
    for (std::string::size_type cut : {extensionStart(copyName), copyName.size()})
    {
        const std::string::size_type mark = copyName.rfind('_', cut);
        if (mark == std::string::npos || mark + 1 >= cut)
            continue;
        const std::string digits = copyName.substr(mark + 1, cut - mark - 1);
        // At most 9 digits, so std::stoi cannot overflow an int.
        if (digits.size() > 9 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int number = std::stoi(digits);
        // The number read is only a guess; building the name again settles it, and covers
        // shortened names too.
        if (number >= 2 && FOConflictCopyName(name, number) == copyName)
            return true;
    }
    return false;
}

const char* const FO_DOWNLOAD_SUFFIX = ".part";

bool FOIsDownloadTemporaryName(const std::string& name)
{
    const std::string prefix = LocalFileReplacer::TEMP_PREFIX;
    const std::string suffix = FO_DOWNLOAD_SUFFIX;
    // The strict length test keeps prefix and suffix from overlapping and leaves at least one byte
    // between them.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::string::size_type dash = middle.find('-');
    // The first byte that is no digit must be the dash, and only digits may follow: "123-4"
    // passes, "12-3-4" and "-4" do not.
    return dash != std::string::npos && dash > 0 && dash + 1 < middle.size() &&
           middle.find_first_not_of("0123456789") == dash &&
           middle.find_first_not_of("0123456789", dash + 1) == std::string::npos;
}

// Works on the text alone, so a shortened copy name yields the shortened name and not the full
// original; FOIsConflictCopyOf can match those.
std::vector<std::string> FOConflictCopyOriginals(const std::string& copyName)
{
    std::vector<std::string> originals;
    if (copyName.compare(0, CONFLICT_PREFIX.size(), CONFLICT_PREFIX) != 0 || copyName.size() == CONFLICT_PREFIX.size())
        return originals;
    const std::string name = copyName.substr(CONFLICT_PREFIX.size());
    originals.push_back(name);
    const std::string::size_type cut = extensionStart(name);
    const std::string::size_type mark = name.rfind('_', cut);
    // A mark at 0 would leave nothing before the number, so "_2.txt" counts only as a whole name.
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

// A folder is a prefix of what it holds and so sorts first, but its contents need not follow
// directly: "/a-b" falls between "/a" and "/a/b". Neither pointer may be null.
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
