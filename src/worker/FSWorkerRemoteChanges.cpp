// The local deletions and folder renames of the change list, carried out on
// the server before the uploads of the same pass. The list is sorted with
// every folder before its contents, so a folder deleted on the server takes
// the tombstones below it along.
//
// An edit beats a removal: the rule, the looks and how the removals travel
// are RemovalPass's; here is what each change means for the worker and what
// becomes of each answer.
#include "worker/FSWorker.h"

#include <algorithm>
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
        if (!m_sendList.empty() && m_stop)
            return false;
        // What the pass meets besides the removals that go, and what becomes
        // of each answer.
        class Removals : public RemovalPass::Caller
        {
        public:
            explicit Removals(FSWorker& worker) : w(worker) {}

            FSWorker& w;
            std::set<const FSSyncRecord*> keptRecords;
            // Folders kept for what the look found in them, with how many items.
            std::map<std::string, int> keptFolders;
            // Items put in the place of one of the other kind, which stays on
            // the server: they wait, with what lies below them.
            std::vector<std::string> waiting;

            std::string localPath(FSSyncRecord& record) const
            {
                return w.m_syncRoot + "/" + record.getLocalFullPath();
            }
            static std::string replacedKind(const ServerRemoval& removal)
            {
                return removal.folder ? "folder" : "file";
            }

            Verdict judge(FSSyncRecord& record, ServerRemoval& removal) override
            {
                // A change that is no removal (most of a pass) goes by as it is.
                if (record.deleted != 1 && !record.replacesOtherKind())
                    return Verdict::Pass;
                Poco::Logger& log = syncLog();
                removal.parent = FSSyncDB::convertToLinuxPath(record.getParent());
                removal.name = record.getName();
                removal.fullPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
                removal.path = nfcForm(removal.fullPath);
                removal.syncFolder = w.syncFolderOf(record, removal.path);
                if (record.deleted != 1)
                {
                    // The server half of this cycle has brought what the server
                    // holds now: only an item of the old kind is removed, never
                    // one of the new kind that another client made meanwhile.
                    const FSSyncRecordPtr stored = w.liveRecord(record.getFullPath());
                    if (!stored || stored->getType() == record.getType())
                        return Verdict::Pass;
                    removal.folder = stored->getType() == 0;
                    return Verdict::Send;
                }
                removal.folder = record.getType() == 0;
                if (kindStandsAt(localPath(record), record.getType()))
                {
                    // The server-to-local half of this cycle brought it back
                    // (a change made on the server meanwhile), or the user
                    // made it anew: deleting it now would take that change
                    // with it; the next scan sees the item.
                    log.debug("FS Delete Skipped, the item is back in place: " + localPath(record));
                    return Verdict::Pass;
                }
                if (w.removalTakenIn(record) || w.replacedAndTakenIn(record, localPath(record)))
                {
                    // Another machine removed it, moved it away or put an item
                    // of the other kind in its place, and the server pass took
                    // that in: nothing of it is left to remove.
                    log.debug("FS Delete not sent, the server pass took in its removal from the server: " +
                              localPath(record));
                    return removal.folder ? Verdict::FolderDone : Verdict::Pass;
                }
                return Verdict::Send;
            }

            bool look(const std::string& syncFolder, RemovalPass::Look& look) override
            {
                return w.readRemovalLook(syncFolder, look);
            }

            void kept(ServerRemoval& removal, const std::string& why, int unseenBelow) override
            {
                FSSyncRecord& record = *removal.record;
                if (record.deleted != 1)
                {
                    syncLog().information("FS Removal kept from the server, " + why + "; the item put in the place of the " +
                                          replacedKind(removal) + " waits: " + record.getLocalFullPath());
                    waiting.push_back(record.getLocalFullPath());
                    return;
                }
                syncLog().information("FS Removal kept from the server, " + why + ": " + record.getLocalFullPath());
                keptRecords.insert(&record);
                if (record.getType() == 0)
                    keptFolders[nfcForm(record.getLocalFullPath())] = unseenBelow;
            }

            bool goneAlready(ServerRemoval& removal) override
            {
                syncLog().debug("FS Delete not sent, the server removed the item already: " + localPath(*removal.record));
                return removal.folder;
            }

            void going(ServerRemoval& removal, std::size_t count) override
            {
                FSSyncRecord& record = *removal.record;
                if (record.deleted == 1)
                    w.putSyncStatus("DEL: (" + std::to_string(removal.index + 1) + "/" + std::to_string(count) + ") " +
                                    record.getName());
                uiPostEvent(12, record.getName(), 0, false);
            }

            bool answered(ServerRemoval& removal) override
            {
                Poco::Logger& log = syncLog();
                FSSyncRecord& record = *removal.record;
                if (record.deleted != 1)
                {
                    if (removal.removed || !removal.stillThere)
                    {
                        uiPostEvent(25, "Deleted Remote File Object:" + record.getFullPath(), 0, false);
                        log.debug("FS Delete OK: the " + replacedKind(removal) + " replaced by another kind of item at " +
                                  record.getLocalFullPath());
                        return removal.folder;
                    }
                    uiPostEvent(25, "Deletion failed:" + record.getFullPath() + ":" + removal.error, 0, false);
                    log.error("FS Remote Delete FAILED: the " + replacedKind(removal) +
                              " replaced by another kind of item at " + record.getLocalFullPath() +
                              " stays on the server; its replacement waits: " + removal.error);
                    w.doRecheckRecord(removal.fullPath);
                    waiting.push_back(record.getLocalFullPath());
                    return false;
                }
                if (removal.removed)
                {
                    uiPostEvent(25, "Deleted Remote File Object:" + record.getFullPath(), 0, false);
                    log.debug("FS Delete OK: " + localPath(record));
                    return removal.folder && removal.gone;
                }
                uiPostEvent(25, "Deletion failed:" + record.getFullPath() + ":" + removal.error, 0, false);
                if (removal.stillThere)
                {
                    log.error("FS Remote Delete FAILED: " + localPath(record));
                    log.error("Issued Recheck Record: " + record.getFullPath());
                    w.doRecheckRecord(removal.fullPath);
                }
                return false;
            }

            bool stopped() override { return w.m_stop; }
        };

        Removals removals(*this);
        if (!m_removals.run(m_sendList, removals, *m_connector))
            return false;
        tellFoldersBack(removals.keptFolders);
        keepRemovals(removals.keptRecords);
        for (const std::string& path : removals.waiting)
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
                    // And the versions this client's uploads made of other
                    // bytes than they sent: its text goes over them there.
                    m_mixes.renamed(FSSyncDB::convertToLinuxPath(record->getFullPath()),
                                    FSSyncDB::convertToLinuxPath(record->getParent() + "/" + record->renamedFrom));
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
