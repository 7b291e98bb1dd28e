#include "worker/LocalPathGuard.h"

#include <algorithm>
#include <cerrno>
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

// Whether every component of folder after root but the last is a folder, not
// a link; the last is the caller's to look at.
bool realFoldersAbove(const std::string& root, const std::string& folder)
{
    struct stat status;
    std::string::size_type end = root.size();
    for (;;)
    {
        end = folder.find('/', end + 1);
        if (end == std::string::npos)
            return true;
        if (::lstat(folder.substr(0, end).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    }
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

namespace {

// Whether path names an entry below root by its text alone: relative after
// root and "/", without empty, "." or ".." components. root has no trailing
// slash.
bool namedBelow(const std::string& root, const std::string& path)
{
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/')
        return false;
    std::string::size_type start = root.size() + 1;
    for (;;)
    {
        const std::string::size_type slash = path.find('/', start);
        const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
        if (end == start || (end - start == 1 && path[start] == '.') ||
            (end - start == 2 && path[start] == '.' && path[start + 1] == '.') ||
            path.find('\0', start) < end)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// The check of a path named below root against the folders on disk. existing
// is set to the deepest folder on the way that exists, the root when none
// below it does, and existingStatus to its status (of the root: followed).
bool resolvesInside(const std::string& root, const std::string& path, std::string& existing,
                    struct stat& existingStatus)
{
    existing = path.substr(0, path.rfind('/'));
    while (existing.size() > root.size() && ::lstat(existing.c_str(), &existingStatus) != 0)
        existing.erase(existing.rfind('/'));
    // An entry of the root itself: only the root has to resolve, wherever
    // its own components lead.
    if (existing.size() == root.size())
        return ::stat(root.c_str(), &existingStatus) == 0;
    // Below the root nothing on the way may be a link. A link there is a
    // linked folder, which is never synced: what lies behind it is not the
    // synced item of that path, even where the link leads back into the root
    // (there it is synced under its own path). A file on the way is the
    // caller's to make way for.
    return !S_ISLNK(existingStatus.st_mode) && realFoldersAbove(root, existing);
}

} // namespace

bool LocalPathGuard::isInside(const std::string& rootPath, const std::string& path)
{
    const std::string root = withoutTrailingSlashes(rootPath);
    std::string existing;
    struct stat status;
    return namedBelow(root, path) && resolvesInside(root, path, existing, status);
}

LocalPathGuard::Verified::Pass::Pass(Verified& verified) : m_verified(verified)
{
    if (m_verified.m_passes++ == 0)
        m_verified.m_folders.clear();
}

LocalPathGuard::Verified::Pass::~Pass()
{
    if (--m_verified.m_passes == 0)
        m_verified.m_folders.clear();
}

LocalPathGuard::Verified::Sweep::Sweep(Verified& verified) : m_verified(verified)
{
    m_verified.m_sweeping = m_verified.m_passes > 0;
    m_verified.m_swept.clear();
}

LocalPathGuard::Verified::Sweep::~Sweep()
{
    m_verified.m_sweeping = false;
    m_verified.m_swept.clear();
}

bool LocalPathGuard::Verified::stillThere(const Folder& folder)
{
    struct stat status;
    if (folder.existing == folder.root)
    {
        if (::stat(folder.root.c_str(), &status) != 0)
            return false;
    }
    // The folder itself, and every folder between it and the root: a folder
    // above moved out whole with a link to it in its place leaves this one
    // unchanged, only the way to it is a link now.
    else if (::lstat(folder.existing.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
             status.st_dev != folder.device || status.st_ino != folder.inode ||
             !realFoldersAbove(folder.root, folder.existing))
        return false;
    // Nothing at all where the way went missing: no link there either.
    return folder.missing.empty() || (::lstat(folder.missing.c_str(), &status) != 0 && errno == ENOENT);
}

bool LocalPathGuard::Verified::isKnownFolder(const std::string& rootPath, const std::string& folder)
{
    if (m_passes == 0)
        return false;
    auto known = m_folders.find(folder);
    return known != m_folders.end() && known->second.root == withoutTrailingSlashes(rootPath) &&
           known->second.existing == folder && stillThere(known->second);
}

bool LocalPathGuard::Verified::isInside(const std::string& rootPath, const std::string& path)
{
    if (m_passes == 0)
        return LocalPathGuard::isInside(rootPath, path);
    const std::string root = withoutTrailingSlashes(rootPath);
    if (!namedBelow(root, path))
        return false;
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string sweptKey = m_sweeping ? root + '\0' + folder : std::string();
    if (m_sweeping && m_swept.count(sweptKey))
        return true;
    auto known = m_folders.find(folder);
    if (known != m_folders.end())
    {
        if (known->second.root == root && stillThere(known->second))
        {
            if (m_sweeping)
                m_swept.insert(sweptKey);
            return true;
        }
        m_folders.erase(known);
    }
    Folder found;
    struct stat status;
    if (!resolvesInside(root, path, found.existing, status))
        return false;
    // Only a real folder is remembered, and the root: a file on the way may
    // make way for a folder any moment.
    if (found.existing.size() > root.size() && !S_ISDIR(status.st_mode))
        return true;
    found.root = root;
    found.device = status.st_dev;
    found.inode = status.st_ino;
    if (found.existing.size() < folder.size())
        found.missing = folder.substr(0, folder.find('/', found.existing.size() + 1));
    if (folder.size() > root.size())
    {
        m_folders[folder] = std::move(found);
        if (m_sweeping)
            m_swept.insert(sweptKey);
    }
    return true;
}

} // namespace Sync
} // namespace Varmel
