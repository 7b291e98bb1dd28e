/*
 * Translates between server paths and paths below the sync root: a path is split at slashes, its
 * first component picks the area, and the remaining components are joined onto that area's prefix.
 * Both directions check the components before they look at the area. Local results start with the
 * area's folder name, remote ones with a slash. Callers must test for an empty result, which
 * joined to the sync root would name the root itself.
 */
#include "store/CloudPath.h"

#include <vector>

namespace Varmel {
namespace Sync {

namespace {

const char* const MY_FILES = "My Files";
const char* const SHARED_WITH_ME = "Shared with Me";
const char* const SHARED = "SHARED";
const char* const EXTERNAL = "EXTERNAL";

// Cuts at "/" and drops empty components; components are not trimmed.
std::vector<std::string> splitComponents(const std::string& path)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size())
    {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Leading, doubled and trailing slashes give empty spans, so "/a//b/" yields "a" and "b".
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isDotComponent(const std::string& part)
{
    return part == "." || part == "..";
}

std::string join(std::string prefix, const std::vector<std::string>& parts, std::size_t from)
{
    // With from at the end of parts the prefix comes back alone: "/SHARED" becomes "Shared with
    // Me".
    for (std::size_t i = from; i < parts.size(); ++i)
        prefix.append("/").append(parts[i]);
    return prefix;
}

} // namespace

bool CloudPath::isSafeServerName(const std::string& name)
{
    // The explicit length 3 brings the NUL into the searched set; without it the text would end
    // there.
    return !isDotComponent(name) && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool CloudPath::isSafeServerPath(const std::string& serverPath)
{
    for (const std::string& part : splitComponents(serverPath))
    {
        if (!isSafeServerName(part))
            return false;
    }
    return true;
}

std::string CloudPath::translateToLocalPath(const std::string& profile, const std::string& serverPath,
    const std::string& networkFolderName, const std::string& teamFolderName,
    const std::string& teamFolderAccount, bool noExternal)
{
    if (serverPath.empty() || serverPath == "/")
        return std::string();
    const std::vector<std::string> parts = splitComponents(serverPath);
    if (parts.empty())
        return std::string();
    // The result is joined below the sync root: a dot component, a backslash or
    // a NUL from the server must never reach the file system.
    for (const std::string& part : parts)
    {
        if (!isSafeServerName(part))
            return std::string();
    }

    // Tested first, so a profile named like another area wins; with profile "ann", "/ann/a/b"
    // gives "My Files/a/b".
    if (parts[0] == profile)
        return join(MY_FILES, parts, 1);
    if (parts[0] == SHARED)
    {
        // The team account's name is dropped along with the area, while any other owner stays as a
        // folder below "Shared with Me".
        if (parts.size() > 1 && parts[1] == teamFolderAccount)
            return join(teamFolderName, parts, 2);
        return join(SHARED_WITH_ME, parts, 1);
    }
    if (noExternal)
        return std::string();
    if (parts[0] == EXTERNAL)
        return join(networkFolderName, parts, 1);
    return std::string();
}

std::string CloudPath::translateToRemotePath(const std::string& profile, const std::string& localPath,
    const std::string& networkFolderName, const std::string& teamFolderName,
    const std::string& teamFolderAccount, bool noExternal)
{
    const std::vector<std::string> parts = splitComponents(localPath);
    if (parts.empty())
        return std::string();
    // Local paths also arrive from web requests; a dot component would let such a
    // request name a server item outside the area it appears to be in.
    for (const std::string& part : parts)
    {
        // A backslash passes here, unlike in the other direction, where isSafeServerName refuses
        // it.
        if (isDotComponent(part) || part.find('\0') != std::string::npos)
            return std::string();
    }

    if (parts[0] == MY_FILES)
        return join("/" + profile, parts, 1);
    if (parts[0] == SHARED_WITH_ME)
    {
        // The area itself and a bare owner folder give empty; so does the team account, whose
        // items go by the team folder's name.
        if (parts.size() < 3 || parts[1] == teamFolderAccount)
            return std::string();
        return join(std::string("/") + SHARED, parts, 1);
    }
    if (parts[0] == teamFolderName)
    {
        // The bare team folder gives empty, although translateToLocalPath maps the account's root
        // to it.
        if (parts.size() < 2)
            return std::string();
        return join(std::string("/") + SHARED + "/" + teamFolderAccount, parts, 1);
    }
    if (noExternal)
        return std::string();
    if (parts[0] == networkFolderName)
    {
        if (parts.size() < 2)
            return std::string();
        return join(std::string("/") + EXTERNAL, parts, 1);
    }
    return std::string();
}

std::string CloudPath::convertToStdPath(const std::string& path)
{
    return path;
}

std::string CloudPath::convertToNativePath(const std::string& path)
{
    return path;
}

} // namespace Sync
} // namespace Varmel
