/*
 * Carries another replica's changes into a store, and picks the changes to send the other way.
 * applyDeltaRecordSet first refuses a store that is not ready, then runs the delta through
 * applyDeltaRecord twice, once as a rehearsal and once for real, so a single set of branches
 * serves both passes. For one record the decision goes from an unknown UUID, to a change made with
 * knowledge of the local one, to a real conflict; there tombstones follow fixed rules and two live
 * versions go to a strategy. The added and removed lists are emptied at the start and filled by
 * the real pass.
 */
#include "core/DataSyncManager.h"

#include <Poco/LogStream.h>
#include <Poco/Logger.h>

namespace Varmel {
namespace DataSync {

bool DataSyncManager::applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& expectedStatus,
    const DataSyncStatusSet& remoteStatus, const std::string& remotePeer, DataSyncStrategy& groupStrategy,
    RecordList& deltaRecords, DataSyncStats& stats)
{
    m_addedRecords.clear();
    m_removedRecords.clear();
    Poco::LogStream log(Poco::Logger::get("DataSync"));

    // A failed dry run leaves its conflicting records in this map, so the caller has to deal with
    // them and empty the map before another merge can start.
    if (!store.getDirtyRecords().empty())
    {
        log.warning() << "[DataSync] Store has 1 or more dirty records before Sync!" << std::endl;
        return false;
    }
    store.clearDirtyRecords();

    // The caller names the state the delta was meant for. If the store has taken in a change
    // since, the sets differ and the merge stops before it touches a record.
    if (expectedStatus != store.getSyncStatusSet())
    {
        log.information() << "[DataSync] Requested Status Set Mismatch!" << std::endl;
        return false;
    }

    if (deltaRecords.empty())
    {
        // Even without records the peers' knowledge is merged, entry by entry: own
        // "alpha,5;beta,17;" with remote "alpha,9;beta,3;" becomes "alpha,9;beta,17;".
        store.getSyncStatusSet().updateStatusSet(remoteStatus);
        return true;
    }

    stats.total = static_cast<int>(deltaRecords.size());

    // Dry run against the unchanged store: find the conflicts nobody can settle.
    int unresolved = 0;
    // The rehearsal raises the same counters as the real pass, so it gets its own object; with the
    // caller's stats each conflict would be counted twice.
    DataSyncStats dryStats;
    for (DataSyncRecordPtr& remote : deltaRecords)
    {
        if (applyDeltaRecord(store, remoteStatus, remotePeer, remote, groupStrategy, dryStats, true))
            continue;
        DataSyncRecordPtr local = store.getRecord(remote->id);
        if (local)
        {
            local->isConflict(true);
            store.markRecordAsDirty(local);
        }
        ++unresolved;
    }
    // After a clean rehearsal this is 0, and the real pass counts up from there. After a failed
    // one it is the final figure the caller sees.
    stats.conflicts = unresolved;
    if (unresolved != 0)
    {
        log.information() << "[DataSync] Unable to resolve " << unresolved << " conflicts!" << std::endl;
        return false;
    }

    for (DataSyncRecordPtr& remote : deltaRecords)
    {
        // The store changes as this loop runs. A failure here ends the merge with the records
        // applied so far still in place.
        if (!applyDeltaRecord(store, remoteStatus, remotePeer, remote, groupStrategy, stats, false))
        {
            log.error() << "[DataSync] Failed to Apply Delta Record in Pass2" << std::endl;
            return false;
        }
    }
    return true;
}

bool DataSyncManager::applyDeltaRecord(DataSyncStore& store, const DataSyncStatusSet& remoteStatus,
    const std::string& remotePeer, DataSyncRecordPtr& remote, DataSyncStrategy& groupStrategy,
    DataSyncStats& stats, bool dryRun)
{
    DataSyncRecordPtr local = store.getRecord(remote->id);
    if (!local)
    {
        ++stats.added;
        if (dryRun)
            return true;
        m_addedRecords.push_back(remote);
        return store.addSyncRecord(remote);
    }

    // The sender had already seen the local record's latest change: a plain update.
    const Poco::Int64 seen = remoteStatus.getVersion(local->updatePeer);
    // A result of -1 means the sender has no entry for that peer, so it cannot have known the
    // local change. Example: the local record is stamped beta 17; a sender at beta 17 or higher
    // gives a plain update, one at beta 12 falls through to the conflict rules.
    if (seen != -1 && seen >= local->updateVersion)
    {
        if (dryRun)
            return true;
        remote->isConflict(false);
        ++stats.updated;
        return store.updateSyncRecord(remote);
    }

    // Changed on both sides.
    const bool localDeleted = local->deleted == 1;
    const bool remoteDeleted = remote->deleted == 1;
    if (localDeleted && remoteDeleted)
    {
        // Either way the remote tombstone replaces the local one; the peer names
        // only decide how the meeting is counted.
        const bool ownSortsAfter = store.getPeerName() > remotePeer;
        ++stats.conflicts;
        ++stats.resolved;
        // The comparison is byte-wise: own "beta" against remote "alpha" counts as removed, while
        // alpha merging from beta counts the same meeting as updated.
        if (ownSortsAfter)
            ++stats.removed;
        else
            ++stats.updated;
        if (dryRun)
            return true;
        remote->isConflict(false);
        if (ownSortsAfter)
            m_removedRecords.push_back(remote);
        return store.updateSyncRecord(remote);
    }
    if (localDeleted)
    {
        // The counterpart of the remote deletion below: a live change beats a tombstone on either
        // side, so here the remote record brings the item back.
        ++stats.conflicts;
        ++stats.resolved;
        ++stats.updated;
        if (dryRun)
            return true;
        remote->isConflict(false);
        return store.updateSyncRecord(remote);
    }
    if (remoteDeleted)
    {
        // A local change beats a remote deletion; only the sender's stamp is taken in.
        ++stats.conflicts;
        ++stats.resolved;
        if (dryRun)
            return true;
        remote->isConflict(false);
        store.getSyncStatusSet().updateStatusSet(remote->updatePeer, remote->updateVersion);
        return true;
    }

    ++stats.conflicts;
    ++stats.resolved;
    Poco::LogStream log(Poco::Logger::get("DataSync"));
    // This pointer keeps the record's strategy alive while the raw pointer below is in use.
    DataSyncStrategyPtr own = local->getConflictResolutionStrategy();
    DataSyncStrategy* strategy = &groupStrategy;
    if (own)
    {
        log.trace() << "[DataSync] Using Record Specific Strategy for " << local->id.toString() << std::endl;
        strategy = own.get();
    }
    else
    {
        log.trace() << "[DataSync] Using Group Specific Strategy for " << local->id.toString() << std::endl;
    }
    DataSyncRecord* winner = nullptr;
    // The strategy is asked in the rehearsal and again in the real pass, so it must reach a result
    // both times; a null winner in the second pass aborts a merge that is already under way.
    strategy->resolveConflict(local.get(), remote.get(), winner);
    if (!winner)
    {
        log.information() << "[DataSync] Unable to resolve conflict for " << local->id.toString() << std::endl;
        return false;
    }
    if (dryRun)
        return true;
    local->isConflict(false);
    if (winner->updatePeer == remote->updatePeer)
    {
        ++stats.updated;
        return store.updateSyncRecord(remote);
    }
    // The local record stays with its own stamp. The remote stamp still goes into the status set,
    // which is how this side shows that it has seen the change.
    store.getSyncStatusSet().updateStatusSet(remote->updatePeer, remote->updateVersion);
    return true;
}

DataSyncManager::RecordList DataSyncManager::getDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& other)
{
    // The direction matters: the store's set is the one that must be ahead. With own "alpha,9;"
    // and other "alpha,5;" the result is alpha's records stamped 6 to 9.
    return store.getDeltaRecordSet(store.getSyncStatusSet().getDelta(other));
}

} // namespace DataSync
} // namespace Varmel
