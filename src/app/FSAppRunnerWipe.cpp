// Block, wipe and reset, as an administrator orders them through remote
// management, and the reset of the synced state that a change of selective
// sync needs. The remote-management client id survives every reset; backup
// folders, the database files, the configuration files and the log stay.
//
// A wipe removes only what the client itself put there: the items that the
// sync folder's records or an offline job's items name, while each file is
// still as the client left it (its size, its modification time to the
// second), and the folders that this leaves empty. Whatever else lies in a
// wiped folder (the user's own files, files the user changed since, a folder
// a job never ran on) stays.
//
// A command that has been acknowledged is carried out: the block operations
// release every worker first, running or only created, and hold the lifecycle
// lock while they act, so no start can bring a worker back halfway.
#include "app/FSAppRunner.h"

#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "app/LifecycleLock.h"
#include "app/LocalPathChecks.h"
#include "core/DataSyncStore.h"
#include "connector/QSDefaultCfg.h"
#include "core/QuellstorDefs.h"
#include "offline/FOOfflineDB.h"
#include "scan/AttributeManager.h"
#include "store/FSSyncDB.h"
#include "worker/FOOfflineEntry.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const WIPE_LINE = "############# Begin Remote Wipe Operation Requested by Remote Admin";

// A file or folder as the client recorded it after its last transfer.
struct RecordedItem
{
    Poco::Int64 size = 0;
    Poco::Int64 modified = 0;   // UTC time value
    std::string syncedTime;     // the local file's time at the last transfer, as text; may be empty
};

typedef std::map<std::string, RecordedItem> RecordedItems;

// Whether a file is still the one the client left: of its recorded size,
// modified in the same second as the record says.
bool asRecorded(const struct stat& st, const RecordedItem& item)
{
    if (!S_ISREG(st.st_mode) || static_cast<Poco::Int64>(st.st_size) != item.size)
        return false;
    const Poco::Timestamp modified(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                   st.st_mtim.tv_nsec / 1000);
    return AttributeManager::sameSecondAsSynced(modified.utcTime(), item.modified, item.syncedTime);
}

// One pass over a wipe root: the entries the client recorded go, and so do
// the folders that the pass leaves empty. Everything is looked at with lstat
// and only real folders are entered, so a link is at most removed itself,
// never followed.
class SyncedItemsRemover
{
public:
    explicit SyncedItemsRemover(const RecordedItems& synced) : m_synced(synced) {}

    // Answers whether the folder is empty afterwards.
    bool removeBelow(const std::string& folder, bool& removedSome)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return false;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);

        bool empty = true;
        for (const std::string& name : names)
        {
            const std::string path = folder + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            const auto item = m_synced.find(path);
            const bool recorded = item != m_synced.end();
            bool gone = false;
            if (S_ISDIR(st.st_mode))
            {
                bool removedInside = false;
                const bool nowEmpty = removeBelow(path, removedInside);
                // An empty folder goes only when it was synced or the pass emptied it.
                gone = nowEmpty && (recorded || removedInside) && ::rmdir(path.c_str()) == 0;
            }
            else
            {
                // A link goes as a link (nothing it leads to is touched); a
                // file only while it is as recorded: what the user wrote over
                // it or touched since is the user's.
                gone = recorded && (S_ISLNK(st.st_mode) || asRecorded(st, item->second)) &&
                       ::unlink(path.c_str()) == 0;
            }
            removedSome = removedSome || gone;
            empty = empty && gone;
        }
        return empty;
    }

private:
    const RecordedItems& m_synced;
};

// The root goes when the pass leaves it empty; a root that is a link stays.
void wipeRoot(const std::string& root, const RecordedItems& synced)
{
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    bool removedSome = false;
    if (SyncedItemsRemover(synced).removeBelow(root, removedSome))
        ::rmdir(root.c_str());
}

} // namespace

void FSAppRunner::processLoginBlocked()
{
    Poco::Logger::get("Sync").debug("++++++++++++ Process LOGIN BLOCK");
    {
        LifecycleLock lifecycle(m_lifecycleMutex);
        if (lifecycle.held())
            shutdownLocked(false);
        resetConfigData();
    }
    uiPostEvent(28, "Unauthorized", 1, false);
    uiPostEvent(4, "Admin has blocked this client. Login disallowed", 2, false);
}

void FSAppRunner::processLoginBlockedAndWipe()
{
    Poco::Logger::get("Sync").debug("++++++++++++ Process LOGIN BLOCK and WIPE");
    {
        LifecycleLock lifecycle(m_lifecycleMutex);
        if (lifecycle.held())
            shutdownLocked(false);
        doRemoteWipe();
        resetSyncData();
    }
    uiPostEvent(28, "Wipe", 1, false);
    uiPostEvent(4, "Admin has blocked and issued remote wipe of this client. Login disallowed", 2, false);
}

void FSAppRunner::doRemoteWipe()
{
    if (getSyncWorker())
        return;
    Poco::Logger& root = Poco::Logger::root();
    root.debug(WIPE_LINE);
    const std::string home = Quellstor::getCurrentHomePath();
    const std::string syncPath = getSyncFolder();

    // What the client synced, by the paths it recorded: the sync folder's
    // records (below the sync root) and each job's items (by the job's folder).
    RecordedItems synced;
    if (m_syncDB)
        m_syncDB->getScanRows([&](const ScanRow& row) {
            // A tombstone's file is gone already; a skipped one was never transferred.
            if (!row.deleted && !row.localFullPath.empty() && row.flags.find("SKIP") == std::string_view::npos)
                synced[normalisedPath(syncPath + "/" + std::string(row.localFullPath))] =
                    RecordedItem{row.size, row.modified, std::string(row.fileModTime)};
            return true;
        });
    std::map<std::string, RecordedItems> mirrored;
    if (m_offlineDB)
    {
        std::map<std::string, FOOfflineEntryPtr> items;
        std::multimap<std::string, std::string> namesByParent;
        m_offlineDB->getFOCachedFullPathList(items, namesByParent);
        for (const auto& item : items)
            if (item.second)
                mirrored[normalisedPath(item.second->localLinkPath)][normalisedPath(item.first)] =
                    RecordedItem{item.second->size, item.second->modified, item.second->fileMod};
    }

    // Folder names from the server name one folder below the sync root;
    // every root is checked again before anything is removed.
    auto wipe = [&](const std::string& path, const RecordedItems& recorded) {
        root.debug(std::string(WIPE_LINE) + ": " + path);
        if (!isWipeableFolder(path, syncPath, m_dataPath, home))
        {
            root.error("Remote wipe refused for " + path +
                       ": not a folder below the sync folder that can be removed safely");
            return;
        }
        wipeRoot(normalisedPath(path), recorded);
    };
    auto wipeNamed = [&](const std::string& key, const std::string& fallback) {
        const std::string name = configValue(key, fallback);
        if (!isSingleFolderName(name))
        {
            root.error("Remote wipe refused for the " + key + " \"" + name + "\": not a single folder name");
            return;
        }
        wipe(syncPath + "/" + name, synced);
    };

    wipe(syncPath + "/My Files", synced);
    wipe(syncPath + "/Shared with Me", synced);
    std::vector<FOOfflineJobDataPtr> jobs;
    if (m_offlineDB)
        m_offlineDB->getAllFOJobRecord(jobs);
    const RecordedItems none;
    for (const FOOfflineJobDataPtr& job : jobs)
    {
        if (!job || job->syncType == FOOfflineJobData::SyncBackup)
            continue;
        auto items = mirrored.find(normalisedPath(job->localLinkPath));
        wipe(job->localLinkPath, items == mirrored.end() ? none : items->second);
    }
    wipeNamed(Quellstor::NETWORKFOLDER_NAME_KEY, "Network Folders");
    wipeNamed(Quellstor::TEAMFOLDER_NAME_KEY, "Team Folders");
}

void FSAppRunner::resetSyncData()
{
    Poco::Logger::root().debug("############ Begin Reset Sync Data");
    if (getSyncWorker() || !m_syncDB)
        return;
    try
    {
        const std::string clientId = configValue(Quellstor::RMC_CLIENT_ID, "");
        m_syncDB->resetSyncData(false);
        m_syncDB->clearAllLimitPaths();
        m_syncDB->setConfigValue("config", Quellstor::RMC_CLIENT_ID, clientId);
        if (m_offlineDB)
            m_offlineDB->deleteAllJobRecords();
        try
        {
            for (const char* picture : {"profile.png", "login.png"})
            {
                Poco::File file(m_dataPath + "/" + picture);
                if (file.exists())
                    file.remove();
            }
        }
        catch (...)
        {
            // The pictures are shown again at the next login anyway.
        }
        Poco::File(m_dataPath + "/.cache").remove(true);
        uiPostEvent(18, "", 0, false);
    }
    catch (...)
    {
        // What was reset stays reset; the caller is told nothing.
    }
}

void FSAppRunner::resetConfigData()
{
    Poco::Logger::root().debug("############## Begin Reset Config Data");
    if (getSyncWorker() || !m_syncDB)
        return;
    try
    {
        const std::string clientId = configValue(Quellstor::RMC_CLIENT_ID, "");
        m_syncDB->resetConfigData();
        m_syncDB->setConfigValue("config", Quellstor::RMC_CLIENT_ID, clientId);
    }
    catch (...)
    {
        // What was reset stays reset; the caller is told nothing.
    }
}

bool FSAppRunner::deleteAllSyncFolderStores()
{
    std::vector<std::string> folders;
    if (!m_syncDB || !m_syncDB->getSyncFolders(folders))
        return false;
    bool all = true;
    for (const std::string& folder : folders)
    {
        // The folder's rows go by name; the store itself is not needed.
        DataSync::DataSyncStore store;
        all = m_syncDB->deleteDataStore(folder, store) && all;
    }
    return all;
}

bool FSAppRunner::removeAllSyncedData()
{
    LifecycleLock lifecycle(m_lifecycleMutex);
    if (lifecycle.held())
        shutdownLocked(false);
    bool done = false;
    try
    {
        done = deleteAllSyncFolderStores() && m_syncDB->activityDeleteAll();
    }
    catch (...)
    {
        done = false;
    }
    if (lifecycle.held())
        startupLocked(false);
    return done;
}

} // namespace Sync
} // namespace Varmel
