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

void FSWorker::finishRemotePass(const std::string& text)
{
    // Upload failures of earlier passes are over once the server took these changes.
    m_syncDB->activityDeleteAllErrors(FSActivity::TypeUploadError);
    uiPostEvent(13, text, 100, false);
    uiPostEvent(16, "", 0, false);
}

bool FSWorker::remotePassFailed(const char* function)
{
    syncLog().error(function + caughtExceptionText());
    m_authenticated = false;
    return false;
}

bool FSWorker::doDeleteFiles()
{
    Poco::Logger& log = syncLog();
    log.trace("doDeleteFiles");
    uiPostEvent(10, "Removing Remote Files..", 100, false);
    try
    {
        std::vector<std::string> deletedFolders;
        std::vector<std::string> waiting;
        if (!m_sendList.empty() && m_stop)
            return false;
        const std::size_t count = m_sendList.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(m_sendList[i].get());
            if (record && record->deleted != 1 && record->replacesOtherKind())
            {
                bool oldFolder = false;
                if (!removeReplacedItem(*record, oldFolder))
                    waiting.push_back(record->getLocalFullPath());
                else if (oldFolder)
                    deletedFolders.push_back(FSSyncDB::convertToLinuxPath(record->getFullPath()));
            }
            else if (record && record->deleted == 1)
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
        for (const std::string& path : waiting)
            dropChangesAt(path);
        finishRemotePass("Removing Remote Files..");
        return true;
    }
    catch (...)
    {
        return remotePassFailed("doDeleteFiles");
    }
}

bool FSWorker::removeReplacedItem(FSSyncRecord& record, bool& oldFolder)
{
    Poco::Logger& log = syncLog();
    const std::string parent = FSSyncDB::convertToLinuxPath(record.getParent());
    const std::string fullPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    // The server half of this cycle has brought what the server holds now:
    // only an item of the old kind is removed, never one of the new kind
    // that another client made meanwhile.
    const FSSyncRecordPtr stored = liveRecord(record.getFullPath());
    if (!stored || stored->getType() == record.getType())
        return true;
    oldFolder = stored->getType() == 0;
    const std::string kind = oldFolder ? "folder" : "file";
    uiPostEvent(12, record.getName(), 0, false);
    if (m_connector->deleteRemoteFile(parent, record.getName()) || !m_connector->remoteFileExists(fullPath))
    {
        uiPostEvent(25, "Deleted Remote File Object:" + record.getFullPath(), 0, false);
        log.debug("FS Delete OK: the " + kind + " replaced by another kind of item at " + record.getLocalFullPath());
        return true;
    }
    const std::string error = m_connector->getLastError();
    uiPostEvent(25, "Deletion failed:" + record.getFullPath() + ":" + error, 0, false);
    log.error("FS Remote Delete FAILED: the " + kind + " replaced by another kind of item at " +
              record.getLocalFullPath() + " stays on the server; its replacement waits: " + error);
    doRecheckRecord(fullPath);
    return false;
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
                putSyncStatus("RENAME: (" + std::to_string(i + 1) + "/" + std::to_string(count) + ") " +
                              record->getName());
                uiPostEvent(12, record->getName(), 0, false);
                if (m_connector->renameRemoteFileAsync(FSSyncDB::convertToLinuxPath(record->getParent()),
                                                       record->getName(), record->renamedFrom, true) != 0)
                {
                    uiPostEvent(25, "Renamed Remote File Object:" + record->getFullPath(), 0, false);
                    log.debug("FS Rename OK: " + m_syncRoot + "/" + record->getLocalFullPath());
                    // Only a rename the server made marks what comes below
                    // the new name as this client's own: one it refused (a
                    // folder of that name made elsewhere meanwhile) leaves
                    // that folder's items another device's, to be compared.
                    if (record->getType() == 0)
                        m_renamedFolders.insert(record->getParent() + "/" + record->renamedFrom);
                    // The server took the items that wait here along: they
                    // come under the new name as the server's changes.
                    m_waiting.renamed(record->getFullPath(), record->getParent() + "/" + record->renamedFrom);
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
        finishRemotePass("Renaming Remote Files..");
        return true;
    }
    catch (...)
    {
        return remotePassFailed("doRenameFilesandFolders");
    }
}

} // namespace Sync
} // namespace Varmel
