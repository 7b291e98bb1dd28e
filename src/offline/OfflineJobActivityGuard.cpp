// Keeping an offline run's writes and removals inside the job's folder: no
// link below it is followed, whatever it leads to, and the temporary files
// that downloads cut short left there, as recorded, are the run's own to
// remove.
#include "offline/OfflineJobActivity.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include "offline/FOOfflineDB.h"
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

void OfflineJobActivity::removeLeftoverDownloads()
{
    Poco::Logger& log = jobLog();
    const std::string root = FOPathHead(m_job.localLinkPath);
    for (const FODownloadPart& part : m_db->getFODownloadParts(m_job.localLinkPath))
    {
        const std::string& path = part.fullPath;
        const std::string::size_type slash = path.rfind('/');
        // Only what a download of this job could have made: a temporary name
        // in a folder below the job's folder. A record naming anything else
        // is not the job's to act on.
        if (!namedBelow(root, path) || !FOIsDownloadTemporaryName(path.substr(slash + 1)))
        {
            log.warning("Not a temporary file of a download of this job, left alone: " + path);
            m_db->FODeleteDownloadPart(path);
            continue;
        }
        // A link on the way, or a way that cannot be looked at: the record
        // stays for a later run.
        if (!noLinkOnWay(path))
            continue;
        OfflineFileSystem::EntryKind kind = OfflineFileSystem::EntryKind::Missing;
        int kindError = 0;
        if (!m_fileSystem.kindOf(getLongPrefix(path), kind, kindError))
            continue;
        // The very file the download made: a plain file with its identity.
        // Anything else at that name now is the user's.
        ScanFileInfo info;
        std::string error;
        if (kind == OfflineFileSystem::EntryKind::File && m_fileSystem.inspect(getLongPrefix(path), info, error) &&
            !info.isLink && static_cast<Poco::UInt64>(info.device) == part.device &&
            static_cast<Poco::UInt64>(info.inode) == part.inode)
        {
            try
            {
                Poco::File(getLongPrefix(path)).remove();
                log.information("Removed the temporary file of a download cut short: " + path);
            }
            catch (const Poco::Exception& e)
            {
                log.error("Failed removing the temporary file of a download cut short: " + path + " " +
                          e.displayText());
                continue;
            }
        }
        m_db->FODeleteDownloadPart(path);
    }
}

} // namespace Sync
} // namespace Varmel
