// Maintenance of the sync folder: moving the sync root with its contents,
// forgetting the records of one sync folder, and repairing records that
// claim one path twice.
#include "app/FSAppRunner.h"

#include <iostream>
#include <map>
#include <vector>
#include <boost/pointer_cast.hpp>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include "app/ClientConfig.h"
#include "app/CopyWithTimeStamps.h"
#include "app/LifecycleLock.h"
#include "app/LocalPathChecks.h"
#include "app/SyncDirSetup.h"
#include "core/DataSyncStore.h"
#include "offline/FOOfflineDB.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const RELOCATION_FAILED = "Error when changing sync folder";

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

void relocationFailed(const std::string& why)
{
    uiPostEvent(4, RELOCATION_FAILED, 2, false);
    syncLog().error("----------- >> Error Changing Sync Folder. " + why);
}

std::string lexical(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// True when path is folder or lies below it.
bool within(const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

} // namespace

bool FSAppRunner::changeSyncFolder(const std::string& newFolder)
{
    syncLog().debug("----------- >> Changing Sync Folder: " + newFolder);
    try
    {
        LifecycleLock lifecycle(m_lifecycleMutex);
        if (!lifecycle.held())
            return false;
        shutdownLocked(true);
        const std::string oldFolder = getSyncFolder();
        // A root inside the old one would be copied into itself without end,
        // and one above it would take the old root in among its contents.
        // Written paths can hide either ("//", "..", a link), so the folders
        // are compared as the file system reaches them, before anything is
        // made or copied.
        if (foldersNest(newFolder, oldFolder))
        {
            startupLocked(true);
            relocationFailed("The new sync folder and the old one lie one in the other");
            return false;
        }
        if (!setupSyncDir(newFolder, m_resourcePath, true))
        {
            startupLocked(true);
            relocationFailed("Error setting  up sync folder ");
            return false;
        }
        if (!Poco::File(newFolder).exists())
        {
            startupLocked(true);
            relocationFailed("Error setting  up new sync folder ");
            return false;
        }
        if (!Poco::File(oldFolder).exists())
        {
            startupLocked(true);
            relocationFailed("Missing sync data folder");
            return false;
        }
        // The old root's contents become the new root's contents. When that
        // fails the client stays on the old root, which still holds
        // everything, rather than syncing a half-filled new one.
        if (!copyFolderContents(oldFolder, newFolder))
        {
            startupLocked(true);
            uiPostEvent(4, "Error when changing sync folder, failed to copy content. Please exit sync and fix this first.",
                        2, false);
            syncLog().error("----------- >> Error Changing Sync Folder. Failed copying data ");
            return false;
        }

        updateClientConfig(
            [&](ClientConfig& config) { config.row()["syncfolderlocation"] = Data::VariantField(newFolder); });
        setSetting(m_syncPath, newFolder);

        // Jobs below the old root move with it (and start again without their
        // recorded items); backup jobs keep everything.
        std::vector<FOOfflineJobDataPtr> jobs;
        if (m_offlineDB)
            m_offlineDB->getAllFOJobRecord(jobs);
        const std::string oldRoot = lexical(oldFolder);
        for (const FOOfflineJobDataPtr& job : jobs)
        {
            if (!job || job->syncType == FOOfflineJobData::SyncBackup || !within(job->localLinkPath, oldRoot))
                continue;
            m_offlineDB->FODeleteJobRecord(job.get());
            job->localLinkPath = lexical(newFolder) + job->localLinkPath.substr(oldRoot.size());
            m_offlineDB->FOAddJobRecord(job.get());
        }
        syncLog().debug("----------- >> Finished Changing Sync Folder OK: " + newFolder);
        startupLocked(true);
        return true;
    }
    catch (...)
    {
        relocationFailed("Caught Exception");
        return false;
    }
}

bool FSAppRunner::removeLimitFolder(const std::string& folder)
{
    LifecycleLock lifecycle(m_lifecycleMutex);
    if (lifecycle.held())
        shutdownLocked(false);
    bool done = false;
    try
    {
        // The folder's rows go by name; the store itself is not needed.
        DataSync::DataSyncStore store;
        done = m_syncDB && m_syncDB->deleteDataStore(folder, store);
    }
    catch (...)
    {
        done = false;
    }
    if (lifecycle.held())
        startupLocked(false);
    return done;
}

void FSAppRunner::repairDB()
{
    repairDB(std::cout);
}

void FSAppRunner::repairDB(std::ostream& out)
{
    if (!m_syncDB)
        return;
    try
    {
        std::vector<std::string> folders;
        m_syncDB->getSyncFolders(folders);
        for (const std::string& folder : folders)
        {
            DataSync::DataSyncStore store;
            if (!m_syncDB->getDataStore(folder, "", store))
                continue;
            std::map<std::string, FSSyncRecordPtr> firstByPath;
            std::vector<FSSyncRecordPtr> fixes;
            long count = 0;
            // The store keeps its records in the order of their UUID texts.
            for (const auto& entry : store.getRecords())
            {
                FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(entry.second);
                if (!record)
                    continue;
                const std::string& path = record->getFullPath();
                auto first = firstByPath.find(path);
                if (first == firstByPath.end())
                {
                    firstByPath[path] = record;
                }
                else
                {
                    const bool deleted = record->deleted != 0;
                    const bool originalDeleted = first->second->deleted != 0;
                    out << "Found Dups: " << path << " deleted: " << deleted << " original: " << originalDeleted
                        << std::endl;
                    if (deleted != originalDeleted)
                        fixes.push_back(deleted ? first->second : record);
                }
                if (++count % 10000 == 0)
                    out << "Processed : " << count << " records" << std::endl;
            }
            for (const FSSyncRecordPtr& record : fixes)
            {
                out << "Fixing : " << record->getFullPath() << " Is Deleted: " << (record->deleted != 0) << std::endl;
                record->setIsDeleted(true);
                m_syncDB->FSSyncRecordUpdate(record.get(), "");
            }
        }
    }
    catch (...)
    {
        // Fixes already written stay; the repair reports nothing.
    }
}

} // namespace Sync
} // namespace Varmel
