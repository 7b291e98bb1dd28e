// Block, wipe and reset, as an administrator orders them through remote
// management, and the reset of the synced state that a change of selective
// sync needs. The remote-management client id survives every reset; backup
// folders, the database files, the configuration files and the log stay.
//
// A command that has been acknowledged is carried out: the block operations
// release every worker first, running or only created, and hold the lifecycle
// lock while they act, so no start can bring a worker back halfway.
#include "app/FSAppRunner.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include "app/LifecycleLock.h"
#include "app/LocalPathChecks.h"
#include "core/DataSyncStore.h"
#include "connector/QSDefaultCfg.h"
#include "core/QuellstorDefs.h"
#include "offline/FOOfflineDB.h"
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const WIPE_LINE = "############# Begin Remote Wipe Operation Requested by Remote Admin";

bool isLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Removes one wipe root. A link is removed itself, never what it points to.
void removeRoot(const std::string& path)
{
    if (isLink(path))
    {
        ::unlink(path.c_str());
        return;
    }
    greedyRecursiveWipe(path);
    try
    {
        Poco::File(path).remove(true);
    }
    catch (...)
    {
        // Gone already, or not removable: the next root follows.
    }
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

    // Folder names from the server name one folder below the sync root;
    // every root is checked again before anything is removed.
    auto wipe = [&](const std::string& path) {
        root.debug(std::string(WIPE_LINE) + ": " + path);
        if (!isWipeableFolder(path, syncPath, m_dataPath, home))
        {
            root.error("Remote wipe refused for " + path +
                       ": not a folder below the sync folder that can be removed safely");
            return;
        }
        removeRoot(path);
    };
    auto wipeNamed = [&](const std::string& key, const std::string& fallback) {
        const std::string name = configValue(key, fallback);
        if (!isSingleFolderName(name))
        {
            root.error("Remote wipe refused for the " + key + " \"" + name + "\": not a single folder name");
            return;
        }
        wipe(syncPath + "/" + name);
    };

    wipe(syncPath + "/My Files");
    wipe(syncPath + "/Shared with Me");
    std::vector<FOOfflineJobDataPtr> jobs;
    if (m_offlineDB)
        m_offlineDB->getAllFOJobRecord(jobs);
    for (const FOOfflineJobDataPtr& job : jobs)
        if (job && job->syncType != FOOfflineJobData::SyncBackup)
            wipe(job->localLinkPath);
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
