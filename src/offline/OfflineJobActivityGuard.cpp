// Keeping an offline run's writes and removals inside the job's folder: no
// link below it is followed, whatever it leads to, and the temporary files
// that downloads cut short left there are the run's own to remove.
#include "offline/OfflineJobActivity.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include "offline/FOOfflinePaths.h"
#include "offline/OfflineFileSystem.h"
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& jobLog()
{
    return Poco::Logger::get("OfflineJobActivity");
}

// Whether path begins with the folder head root (FOPathHead) and "/".
bool namedBelow(const std::string& root, const std::string& path)
{
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

} // namespace

void OfflineJobActivity::nameLink(const std::string& link)
{
    {
        std::lock_guard<std::mutex> lock(m_linksMutex);
        if (!m_namedLinks.insert(link).second)
            return;
    }
    jobLog().warning("Leaving link alone, the job follows no link below its folder: " + link);
}

bool OfflineJobActivity::noLinkOnWay(const std::string& path)
{
    const std::string root = FOPathHead(m_job.localLinkPath);
    if (!namedBelow(root, path))
        return false;
    // The job's folder itself is the user's choice, link or not; below it
    // every folder on the way counts.
    for (std::string::size_type end = path.find('/', root.size() + 1); end != std::string::npos;
         end = path.find('/', end + 1))
    {
        const std::string folder = path.substr(0, end);
        OfflineFileSystem::EntryKind kind = OfflineFileSystem::EntryKind::Missing;
        int error = 0;
        if (!m_fileSystem.kindOf(getLongPrefix(folder), kind, error))
        {
            jobLog().error("Cannot tell whether the way to an item is free of links, leaving it alone: " + path + " " +
                           std::strerror(error));
            return false;
        }
        if (kind == OfflineFileSystem::EntryKind::Link)
        {
            nameLink(folder);
            return false;
        }
        // Nothing there, or no folder: nothing beyond it to lead anywhere.
        if (kind != OfflineFileSystem::EntryKind::Folder)
            return true;
    }
    return true;
}

bool OfflineJobActivity::makeFolders(const std::string& folder)
{
    const std::string root = FOPathHead(m_job.localLinkPath);
    if (folder == root || folder == m_job.localLinkPath)
    {
        bool found = false;
        std::string error;
        return m_fileSystem.exists(getLongPrefix(folder), found, error) && found;
    }
    if (!namedBelow(root, folder))
        return false;
    for (std::string::size_type end = folder.find('/', root.size() + 1);; end = folder.find('/', end + 1))
    {
        const std::string step = getLongPrefix(folder.substr(0, end));
        OfflineFileSystem::EntryKind kind = OfflineFileSystem::EntryKind::Missing;
        int error = 0;
        if (!m_fileSystem.kindOf(step, kind, error))
            return false;
        // Made meanwhile by someone else: whatever it is now decides.
        if (kind == OfflineFileSystem::EntryKind::Missing &&
            (m_fileSystem.makeFolder(step, error) || error == EEXIST) && !m_fileSystem.kindOf(step, kind, error))
            return false;
        if (kind == OfflineFileSystem::EntryKind::Link)
            nameLink(folder.substr(0, end));
        if (kind != OfflineFileSystem::EntryKind::Folder)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

void OfflineJobActivity::removeLeftoverDownloads(const std::string& folder)
{
    Poco::Logger& log = jobLog();
    // The folder itself and the way to it: no link.
    if (!noLinkOnWay(folder + "/"))
        return;
    std::vector<std::string> names;
    std::string error;
    if (!m_fileSystem.list(getLongPrefix(folder), names, error))
        return;
    for (const std::string& name : names)
    {
        if (!FOIsDownloadTemporaryName(name))
            continue;
        const std::string path = folder + "/" + name;
        OfflineFileSystem::EntryKind kind = OfflineFileSystem::EntryKind::Missing;
        int kindError = 0;
        // Only a plain file of the job's own making; right before removing,
        // the way to it is looked at again.
        if (!m_fileSystem.kindOf(getLongPrefix(path), kind, kindError) || kind != OfflineFileSystem::EntryKind::File ||
            !noLinkOnWay(path))
            continue;
        try
        {
            Poco::File(getLongPrefix(path)).remove();
            log.information("Removed the temporary file of a download cut short: " + path);
        }
        catch (const Poco::Exception& e)
        {
            log.error("Failed removing the temporary file of a download cut short: " + path + " " + e.displayText());
        }
    }
}

} // namespace Sync
} // namespace Varmel
