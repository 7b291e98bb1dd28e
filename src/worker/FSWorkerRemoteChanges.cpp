// The local deletions and folder renames of the change list, carried out on
// the server before the uploads of the same pass. The list is sorted with
// every folder before its contents, so a folder deleted on the server takes
// the tombstones below it along.
//
// An edit beats a removal. A removal takes with it whatever the server holds
// at its path and below, also a version another machine saved there after
// this client's last server pass. So right before a removal goes, the sync
// folder's changes since that pass are read again and each item at or below
// the path is compared with its record: an item whose version this client
// has not taken in (or never recorded) is not removed, nor is any folder
// above it. It comes here with the next server pass, as at a first sync,
// and the rest of the removals still go. One look answers for the removals
// sent while it is younger than WorkerServices::removalLookFresh, so that a
// batch of thousands costs few looks and none of its removals trusts an old
// one. A look is as old as its request: its answer tells what was so when
// the server made it, and a save that lands while a slow answer is on its
// way is not in it. What no client can close: a save that lands between the
// moment the server made the answer of the look and the moment it carries
// the removal out.
#include "worker/FSWorker.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <vector>
#include <Poco/Logger.h>
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/CaughtException.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

const std::string KEPT_REMOVALS_RETRY = "removals over versions not seen here";
// Looks in a row whose answers came too slowly to be trusted, after which a
// removal goes with the youngest of them instead of looking again.
const int SLOW_LOOKS_IN_A_ROW = 3;

long long milliseconds(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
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
        std::set<const FSSyncRecord*> kept;
        // Folders kept for what the look found in them, with how many items.
        std::map<std::string, int> keptFolders;
        std::string why;
        m_removalLooks.clear();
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
                    if (WaitingChanges::hereOrAbove(folder, parent))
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
                else if (kindStandsAt(localPath, record->getType()))
                {
                    // The server-to-local half of this cycle brought it back
                    // (a change made on the server meanwhile), or the user
                    // made it anew: deleting it now would take that change
                    // with it; the next scan sees the item.
                    log.debug("FS Delete Skipped, the item is back in place: " + localPath);
                }
                else if (removalTakenIn(*record) || replacedAndTakenIn(*record, localPath))
                {
                    // Another machine removed it, moved it away or put an item
                    // of the other kind in its place, and the server pass took
                    // that in: nothing of it is left to remove.
                    log.debug("FS Delete not sent, the server pass took in its removal from the server: " +
                              localPath);
                    if (record->getType() == 0)
                        deletedFolders.push_back(fullPath);
                }
                else if (!mayRemoveOnServer(*record, why))
                {
                    log.information("FS Removal kept from the server, " + why + ": " + record->getLocalFullPath());
                    kept.insert(record);
                    if (record->getType() == 0)
                        keptFolders[nfcForm(record->getLocalFullPath())] = unseenBelow(*record);
                }
                else if (goneFromServer(*record))
                {
                    log.debug("FS Delete not sent, the server removed the item already: " + localPath);
                    if (record->getType() == 0)
                        deletedFolders.push_back(fullPath);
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
        m_removalLooks.clear();
        tellFoldersBack(keptFolders);
        keepRemovals(kept);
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

bool FSWorker::seenHere(FSSyncRecord& item)
{
    const FSSyncRecordPtr stored = liveRecord(item.getFullPath());
    if (!stored || stored->getType() != item.getType())
        return false;
    // A folder holds no text of its own: what lies in it is judged by its
    // own records.
    return item.getType() == 0 ||
           (stored->updateVersion == item.updateVersion && stored->updatePeer == item.updatePeer);
}

std::string FSWorker::syncFolderOf(FSSyncRecord& record, const std::string& path)
{
    std::string folder = record.getSyncFolderPath();
    for (const auto& syncFolder : m_syncFolders)
        if (folder.empty() && WaitingChanges::hereOrAbove(nfcForm(syncFolder.first), path))
            folder = syncFolder.first;
    return folder;
}

bool FSWorker::mayRemoveOnServer(FSSyncRecord& record, std::string& why)
{
    const std::string path = nfcForm(FSSyncDB::convertToLinuxPath(record.getFullPath()));
    const std::string folder = syncFolderOf(record, path);
    RemovalLook& look = m_removalLooks[folder];
    const auto fresh = m_services.removalLookFresh;
    for (int looks = 0; !look.failed && (!look.read || m_services.steadyNow() - look.asked > fresh); ++looks)
    {
        // A save that landed while a slow answer was on its way is not in
        // it: another look comes before the removal goes. Answers that keep
        // coming slowly (a slow link, a busy server) hold no removal for
        // ever: the youngest of them is as young as a look gets there.
        if (looks > 0 && look.slowInARow >= SLOW_LOOKS_IN_A_ROW)
        {
            if (!look.toldSlow)
                syncLog().information("FS The server's changes of " + folder + " come slowly: " +
                                      std::to_string(look.slowInARow) + " looks in a row took longer than " +
                                      std::to_string(fresh.count()) + " ms (the last " +
                                      std::to_string(milliseconds(look.took)) +
                                      " ms); its removals go with the youngest look, and a save that lands on the "
                                      "server while that look's answer is on its way goes with them");
            look.toldSlow = true;
            break;
        }
        const auto asked = m_services.steadyNow();
        try
        {
            look.read = readRemovalLook(folder, look);
        }
        catch (...)
        {
            syncLog().debug("FS The server's changes of " + folder + " could not be read: " + caughtExceptionText());
        }
        look.failed = !look.read;
        look.asked = asked;
        look.took = m_services.steadyNow() - asked;
        look.slowInARow = look.took > fresh ? look.slowInARow + 1 : 0;
    }
    if (look.failed)
    {
        why = "the server's changes of " + folder +
              " could not be read to see what the removal would take with it; it is sent again later";
        return false;
    }
    // A name that goes on with a character below "/" ("Sub 2", "Sub-old",
    // "Sub.txt") sorts between a folder and its contents; the search skips it.
    const std::string unseen = WaitingChanges::firstAtOrBelow(look.unseen, path);
    if (unseen.empty())
        return true;
    why = "the server holds a version of " + unseen +
          " that this client has not seen (saved there since its last server pass); it comes here first";
    return false;
}

int FSWorker::unseenBelow(FSSyncRecord& folder)
{
    const std::string path = nfcForm(FSSyncDB::convertToLinuxPath(folder.getFullPath()));
    const auto look = m_removalLooks.find(syncFolderOf(folder, path));
    if (look == m_removalLooks.end())
        return 0;
    int count = 0;
    const std::set<std::string>& unseen = look->second.unseen;
    for (auto it = unseen.lower_bound(path + "/"); it != unseen.end() && WaitingChanges::hereOrAbove(path, *it); ++it)
        ++count;
    return count;
}

bool FSWorker::goneFromServer(FSSyncRecord& record)
{
    const std::string path = nfcForm(FSSyncDB::convertToLinuxPath(record.getFullPath()));
    const auto look = m_removalLooks.find(syncFolderOf(record, path));
    return look != m_removalLooks.end() && look->second.gone.count(path) != 0;
}

void FSWorker::keepRemovals(const std::set<const FSSyncRecord*>& kept)
{
    if (kept.empty())
    {
        m_retries.succeeded(KEPT_REMOVALS_RETRY);
        m_rescansWaiting.erase(KEPT_REMOVALS_RETRY);
        return;
    }
    // Out of the change list, so that the server pass that follows places
    // what was kept where the user removed it, as at a first sync.
    m_sendList.erase(std::remove_if(m_sendList.begin(), m_sendList.end(),
                                    [&kept](const DataSync::DataSyncRecordPtr& change) {
                                        return kept.count(dynamic_cast<FSSyncRecord*>(change.get())) != 0;
                                    }),
                     m_sendList.end());
    // Should the kept item not come here, a later scan finds the removal again.
    requestRescanLater(KEPT_REMOVALS_RETRY);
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
    std::string why;
    if (!mayRemoveOnServer(record, why))
    {
        log.information("FS Removal kept from the server, " + why + "; the item put in the place of the " + kind +
                        " waits: " + record.getLocalFullPath());
        return false;
    }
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
                    {
                        m_renamedFolders.insert(record->getParent() + "/" + record->renamedFrom);
                        m_renamedFoldersFrom[FSSyncDB::convertToLinuxPath(record->getParent() + "/" +
                                                                          record->renamedFrom)] =
                            FSSyncDB::convertToLinuxPath(record->getFullPath());
                    }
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
