/*
 * Works on server paths as pure text, without touching the disk. split feeds both normalize, which
 * builds the canonical form the other static helpers expect, and toLocal, which swaps the leading
 * area components for the client's folder name. idFor then hashes that local place into a record
 * id.
 */
#include "server/ServerPathMap.h"
#include <Poco/MD5Engine.h>
#include <Poco/UUID.h>

namespace FerryTest {

std::vector<std::string> ServerPathMap::split(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes path.size() so that the last component is handled too. "/a//b" gives "a"
    // and "b": the empty stretches at 0 and 3 fail the end > start test.
    while (start <= path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool ServerPathMap::normalize(const std::string& path, std::string& out)
{
    if (path.find('\0') != std::string::npos) return false;
    out.clear();
    for (const auto& part : split(path))
    {
        // On refusal out may already hold the earlier components: "/a/../b" leaves "/a". Callers
        // must look at the result first.
        if (part == "." || part == "..") return false;
        out += "/" + part;
    }
    if (out.empty()) out = "/";
    return true;
}

std::string ServerPathMap::parentOf(const std::string& normalized)
{
    std::size_t slash = normalized.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return normalized.substr(0, slash);
}

std::string ServerPathMap::nameOf(const std::string& normalized)
{
    std::size_t slash = normalized.rfind('/');
    return slash == std::string::npos ? normalized : normalized.substr(slash + 1);
}

std::string ServerPathMap::join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() != '/') return folder + "/" + name;
    return folder + name;
}

bool ServerPathMap::within(const std::string& path, const std::string& folder)
{
    if (folder == "/") return true;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    // The character after the prefix decides: "/ab" begins with "/a" but has 'b' there, so it lies
    // outside. A folder other than "/" must come without a trailing slash.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string ServerPathMap::toLocal(const std::string& serverPath) const
{
    std::vector<std::string> parts = split(serverPath);
    if (parts.empty()) return std::string();
    std::string prefix;
    std::size_t first = 1;
    if (!profile.empty() && parts[0] == profile)
        prefix = "My Files";
    else if (parts[0] == "SHARED")
    {
        if (parts.size() > 1 && !teamFolderAccount.empty() && parts[1] == teamFolderAccount)
        {
            prefix = teamFolderName;
            // The account component is dropped as well: with the team account "team",
            // "/SHARED/team/Docs" becomes "Team Folders/Docs".
            first = 2;
        }
        else
            prefix = "Shared with Me";
    }
    else if (parts[0] == "EXTERNAL")
        prefix = networkFolderName;
    else
        return std::string();
    for (std::size_t i = first; i < parts.size(); ++i) prefix += "/" + parts[i];
    return prefix;
}

std::string ServerPathMap::md5Uuid(const std::string& text)
{
    Poco::MD5Engine md5;
    md5.update(text);
    const Poco::DigestEngine::Digest& digest = md5.digest();
    Poco::UUID uuid;
    // copyFrom reads 16 raw bytes, exactly the length of an MD5 digest.
    uuid.copyFrom(reinterpret_cast<const char*>(digest.data()));
    return uuid.toString();
}

std::string ServerPathMap::idFor(const std::string& serverPath) const
{
    std::string local = toLocal(serverPath);
    return md5Uuid(local.empty() ? serverPath : local);
}

} // namespace FerryTest
