#pragma once
#include <list>
#include <string>
#include "core/DataSyncRecord.h"
#include "core/DataSyncStats.h"
#include "core/DataSyncStatusSet.h"
#include "core/DataSyncStore.h"
#include "core/DataSyncStrategy.h"

namespace Varmel {
namespace DataSync {

// Merges another peer's changes into a store. A dry run first checks that every
// conflict can be settled, so a delta with an unresolvable conflict changes no
// record (it only marks the conflicting local records dirty).
class DataSyncManager
{
public:
    typedef std::list<DataSyncRecordPtr> RecordList;

    // False, with a log line on "DataSync", when the store has dirty records,
    // the expected status differs from the store's, a conflict has no winner, or
    // a record fails in the real pass.
    bool applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& expectedStatus,
        const DataSyncStatusSet& remoteStatus, const std::string& remotePeer, DataSyncStrategy& groupStrategy,
        RecordList& deltaRecords, DataSyncStats& stats);

    // One record; with dryRun the store is left untouched.
    bool applyDeltaRecord(DataSyncStore& store, const DataSyncStatusSet& remoteStatus,
        const std::string& remotePeer, DataSyncRecordPtr& remote, DataSyncStrategy& groupStrategy,
        DataSyncStats& stats, bool dryRun);

    // The store's records that a side with the given status set has not seen.
    RecordList getDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& other);

    RecordList getAddedRecords() const { return m_addedRecords; }
    RecordList getRemovedRecords() const { return m_removedRecords; }

private:
    RecordList m_addedRecords;
    RecordList m_removedRecords;
};

} // namespace DataSync
} // namespace Varmel
