/*
 * Works out the overlay word for a local path through a chain of tests in which the first match
 * decides. The path is first placed relative to the sync root, then looked up in the sync database
 * and, without a live record there, in the offline database and its jobs. Lock state comes from
 * the browser data store's listing and is asked for before sizes are compared, so "locked"
 * outranks "modified".
 */
#include "localweb/OverlayStatus.h"
#include <vector>
#include <Poco/File.h>
#include <Poco/String.h>
#include "core/Util.h"
#include "localweb/ConflictNames.h"
#include "localweb/LocalWebController.h"
#include "localweb/SyncRootPath.h"
#include "offline/FOOfflineDB.h"
#include "scan/FSUtil.h"
#include "store/CloudPath.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/FSBrowserDataStore.h"

namespace Varmel {
namespace Sync {

namespace {

const std::string MY_FILES = "My Files";
const std::string SHARED_WITH_ME = "Shared with Me";

// A local file that is missing gives "unknown"; otherwise its size decides.
std::string bySize(const std::string& path, Poco::Int64 recordedSize, bool conflictTest)
{
    try
    {
        Poco::File file(path);
        if (!file.exists())
            return "unknown";
        // Asked for by the recorded path only; forUnrecordedPath has made this test before it gets
        // here.
        if (conflictTest && checkForConflictFast(path))
            return "conflict";
        return static_cast<Poco::Int64>(file.getSize()) == recordedSize ? "ok" : "modified";
    }
    catch (...)
    {
        // Also covers a file that disappears between the existence test and the reading of its
        // size.
        return "unknown";
    }
}

} // namespace

std::string OverlayStatus::getOverlayForPath(const std::string& localPath, bool refreshListing)
{
    const std::string root = SyncRootPath::trimmed(m_controller.getSyncFolder());
    // Lower-cased copies serve the comparisons only; the database lookups below use the path as it
    // was given.
    const std::string lowerRoot = Poco::toLower(root);
    const std::string lowerPath = Poco::toLower(localPath);
    if (lowerPath == lowerRoot)
        return "none";
    // Only the root's own subtree: a sibling whose name merely begins with the
    // root's, or a path that climbs out with "..", is not below it.
    if (!SyncRootPath::isBelow(lowerRoot, lowerPath))
        return "none";

    FSSyncDB& syncDB = m_controller.getSyncDB();
    const std::string rootFolders[] = {MY_FILES,
                                       syncDB.getConfigValue("config", "networkfoldername", "Network Folders"),
                                       syncDB.getConfigValue("config", "teamfoldername", "Team Folders"),
                                       SHARED_WITH_ME};
    // The top folders are "ok" by name alone, without a look at the disk or at a record.
    for (const std::string& folder : rootFolders)
        if (lowerPath == lowerRoot + "/" + Poco::toLower(folder))
            return "ok";

    // Skips the root and the slash after it. With the root "/home/u/Sync" (12 characters),
    // "/home/u/Sync/My Files/a.txt" is cut at 13 and gives "My Files/a.txt". The subtree test
    // above must come first, as it ensures there is something to cut.
    const std::string relative = localPath.substr(root.size() + 1);
    FSSyncRecordPtr record = syncDB.getFSSyncRecordFromLocalFullPath(relative);
    // A record marked deleted counts as none, so a file now at that path is judged by the tests
    // for unrecorded paths.
    if (record && record->deleted)
        record.reset();
    if (!record)
        return forUnrecordedPath(localPath, relative, refreshListing);

    if (m_controller.showLocks())
    {
        const std::string lock = getLockStatus(record->getParent(), record->getName(), refreshListing);
        if (!lock.empty())
            return lock;
    }
    // Type 0 is answered without touching the disk, so neither existence nor size matters for it.
    if (record->getType() == 0)
        return "ok";
    return bySize(localPath, record->getSize(), true);
}

// Handles paths without a live sync record. The order matters: a conflict copy is reported before
// any database is asked, and a path under the shared folder is settled there and never reaches the
// offline database.
std::string OverlayStatus::forUnrecordedPath(const std::string& localPath, const std::string& relative,
                                             bool refreshListing)
{
    if (checkForConflictFast(localPath))
        return "conflict";

    if (relative.compare(0, SHARED_WITH_ME.size(), SHARED_WITH_ME) == 0)
    {
        // Such a path has no record of its own here, so recorded children below it are what makes
        // it "ok".
        std::vector<FSSyncRecordPtr> children;
        m_controller.getSyncDB().getFSAllChildren(relative, children);
        return children.empty() ? "unknown" : "ok";
    }

    FOOfflineDB& offlineDB = m_controller.getOfflineDB();
    // The offline database is asked with the full local path, unlike the sync database, which
    // takes the relative one.
    FOOfflineEntryPtr item = offlineDB.getFORecord(localPath);
    if (item)
    {
        if (m_controller.showLocks())
        {
            std::string name, folder;
            Util::splitFolder(relative, name, folder);
            // The sync record that would name the server folder is absent, so the folder is
            // derived from the local one before the listing can be searched.
            const std::string serverFolder = CloudPath::translateToRemotePath(
                settingText(m_controller.getSettings(), "profile"), folder, m_controller.getNetworkFolderName(),
                m_controller.getTeamFolderName(), m_controller.getTeamFolderAccount(), false);
            const std::string lock = getLockStatus(serverFolder, item->name, refreshListing);
            if (!lock.empty())
                return lock;
        }
        if (item->type == 0)
            return "ok";
        return bySize(localPath, item->size, false);
    }

    // Last resort: a path that is the link path of an offline job is "ok" even though no item is
    // recorded for it. The comparison is exact, including case.
    std::vector<FOOfflineJobDataPtr> jobs;
    offlineDB.getAllFOJobRecord(jobs);
    for (const FOOfflineJobDataPtr& job : jobs)
        if (job && job->localLinkPath == localPath)
            return "ok";
    return "unknown";
}

std::string OverlayStatus::getLockStatus(const std::string& serverParent, const std::string& name,
                                         bool refreshListing)
{
    // Stays empty when the store has not been built, the listing fails or no entry matches, so
    // callers take an empty result as "no lock known" and go on with their other tests.
    std::string status;
    // The search runs inside the callback because the store may be used only while its lock is
    // held; a return in it leaves the callback, not getLockStatus.
    m_controller.withBrowserDataStore([&](FSBrowserDataStore& store) {
        RecordList entries, meta;
        std::string error;
        if (!store.getFileList(serverParent, entries, meta, error, refreshListing, true))
            return;
        for (const RecordPtr& entry : entries)
        {
            if (!entry)
                continue;
            auto entryName = entry->find("name");
            auto locked = entry->find("locked");
            // An entry without a "locked" value is passed over, and the name must match exactly,
            // including case.
            if (entryName != entry->end() && entryName->second == name && locked != entry->end() &&
                locked->second == "1")
            {
                status = "locked";
                return;
            }
        }
    });
    return status;
}

} // namespace Sync
} // namespace Varmel
