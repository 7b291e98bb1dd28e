// The local deletions and folder renames of the change list, carried out on
// the server before the uploads of the same pass. The list is sorted with
// every folder before its contents, so a folder deleted on the server takes
// the tombstones below it along.
#include "worker/FSWorker.h"

#include <sys/stat.h>
#include <vector>
#include <Poco/Logger.h>
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/CaughtException.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

bool startsWithFolder(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// Whether an item of the record's kind stands at the local path again: the
// server-to-local half of this cycle brought it back (a change made on the
// server meanwhile), or the user made it anew.
bool presentAgain(const std::string& localPath, int type)
{
    struct stat st;
    if (::lstat(localPath.c_str(), &st) != 0)
        return false;
    return type == 0 ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

} // namespace

bool FSWorker::doDeleteFiles()
{
    Poco::Logger& log = syncLog();
    log.trace("doDeleteFiles");
    uiPostEvent(10, "Removing Remote Files..", 100, false);
    try
    {
        std::vector<std::string> deletedFolders;
        if (!m_sendList.empty() && m_stop)
            return false;
        const std::size_t count = m_sendList.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(m_sendList[i].get());
            if (record && record->deleted == 1)
            {
                const std::string parent = FSSyncDB::convertToLinuxPath(record->getParent());
                const std::string fullPath = FSSyncDB::convertToLinuxPath(record->getFullPath());
                const std::string localPath = m_syncRoot + "/" + record->getLocalFullPath();
                std::string removedParent;
                for (const std::string& folder : deletedFolders)
                {
                    if (startsWithFolder(parent, folder))
                    {
                        removedParent = folder;
                        break;
                    }
                }
                if (!removedParent.empty())
                {
                    log.debug("FS Parent Folder Already Deleted for Item " +
                              FSSyncDB::convertToLinuxPath(record->getLocalFullPath()) +
                              " because parent was removed: " + removedParent + ", hence skipping");
                }
                else if (presentAgain(localPath, record->getType()))
                {
                    // Deleting it now would take a change made on the server
                    // (and just brought here) with it; the next scan sees the item.
                    log.debug("FS Delete Skipped, the item is back in place: " + localPath);
                }
                else
                {
                    putSyncStatus("DEL: (" + std::to_string(i + 1) + "/" + std::to_string(count) + ") " +
                                  record->getName());
                    uiPostEvent(12, record->getName(), 0, false);
                    if (m_connector->deleteRemoteFile(parent, record->getName()))
                    {
                        if (record->getType() == 0 && !m_connector->remoteFileExists(fullPath))
                            deletedFolders.push_back(fullPath);
                        uiPostEvent(25, "Deleted Remote File Object:" + record->getFullPath(), 0, false);
                        log.debug("FS Delete OK: " + localPath);
                    }
                    else
                    {
                        const std::string error = m_connector->getLastError();
                        uiPostEvent(25, "Deletion failed:" + record->getFullPath() + ":" + error, 0, false);
                        if (m_connector->remoteFileExists(fullPath))
                        {
                            log.error("FS Remote Delete FAILED: " + localPath);
                            log.error("Issued Recheck Record: " + record->getFullPath());
                            doRecheckRecord(fullPath);
                        }
                    }
                }
            }
            if (m_stop)
                return false;
        }
        m_syncDB->activityDeleteAllErrors(FSActivity::TypeUploadError);
        uiPostEvent(13, "Removing Remote Files..", 100, false);
        uiPostEvent(16, "", 0, false);
        return true;
    }
    catch (...)
    {
        log.error("doDeleteFiles" + caughtExceptionText());
        m_authenticated = false;
        return false;
    }
}

bool FSWorker::doRenameFilesandFolders()
{
    Poco::Logger& log = syncLog();
    log.trace("doRenameFilesandFolders");
    uiPostEvent(10, "Renaming Remote Files..", 100, false);
    try
    {
        if (!m_sendList.empty() && m_stop)
            return false;
        const std::size_t count = m_sendList.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(m_sendList[i].get());
            if (record && record->renamed == 1)
            {
                if (record->getType() == 0)
                    m_renamedFolders.insert(record->getParent() + "/" + record->renamedFrom);
                putSyncStatus("RENAME: (" + std::to_string(i + 1) + "/" + std::to_string(count) + ") " +
                              record->getName());
                uiPostEvent(12, record->getName(), 0, false);
                if (m_connector->renameRemoteFileAsync(FSSyncDB::convertToLinuxPath(record->getParent()),
                                                       record->getName(), record->renamedFrom, true) != 0)
                {
                    uiPostEvent(25, "Renamed Remote File Object:" + record->getFullPath(), 0, false);
                    log.debug("FS Rename OK: " + m_syncRoot + "/" + record->getLocalFullPath());
                }
                else
                {
                    uiPostEvent(25, "Rename failed:" + record->getFullPath() + ": " + m_connector->getLastError(), 0,
                                false);
                }
            }
            if (i + 1 < count && m_stop)
                return false;
        }
        m_syncDB->activityDeleteAllErrors(FSActivity::TypeUploadError);
        uiPostEvent(13, "Renaming Remote Files..", 100, false);
        uiPostEvent(16, "", 0, false);
        return true;
    }
    catch (...)
    {
        log.error("doRenameFilesandFolders" + caughtExceptionText());
        m_authenticated = false;
        return false;
    }
}

} // namespace Sync
} // namespace Varmel
