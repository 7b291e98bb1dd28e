#pragma once
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>
#include <Poco/Types.h>
#include <Poco/UUID.h>
#include "core/DataSyncRecord.h"
#include "core/DataSyncStatusSet.h"
#include "core/DataSyncVersionIndex.h"

namespace Varmel {
namespace DataSync {

// One sync folder's records as this replica sees them: live records and
// tombstones by UUID, an index by update version, the records changed since the
// last save, the folder's status set and the own peer name. Used by one thread
// at a time; takes no lock.
class DataSyncStore
{
public:
    typedef std::map<Poco::UUID, DataSyncRecordPtr> RecordMap;
    typedef std::function<Poco::Int64()> TickSource;

    // The tick source stamps local changes; tests hand in a fixed clock.
    explicit DataSyncStore(TickSource clock = &DataSyncStatusSet::currentTicks);

    // Load: adds a record without stamping it, touching the status set or
    // marking it dirty; false when the UUID is present.
    bool insert(const DataSyncRecordPtr& record);
    // Load of many records at once: the same as calling insert for each in
    // turn (the first record of a UUID wins), but it fills an empty store in
    // O(n log n) over a contiguous array instead of one tree search per record.
    void insertAll(const std::vector<DataSyncRecordPtr>& records);

    // Local changes: stamped with the own peer's next version.
    bool addNewRecord(const DataSyncRecordPtr& record);
    bool updateRecord(const DataSyncRecordPtr& record);
    bool deleteRecord(const DataSyncRecordPtr& record);

    // Remote changes: keep the stamps the records carry.
    bool addSyncRecord(const DataSyncRecordPtr& record);
    bool updateSyncRecord(const DataSyncRecordPtr& record);

    // An entry already held for the UUID stays the dirty one. The changing
    // operations instead make the object they store the dirty one.
    void markRecordAsDirty(const DataSyncRecordPtr& record);
    RecordMap& getDirtyRecords() { return m_dirtyRecords; }
    void clearDirtyRecords() { m_dirtyRecords.clear(); }

    DataSyncRecordPtr getRecord(const Poco::UUID& id) const;
    // Every record, live and tombstone, in UUID order.
    const RecordMap& getRecords() const { return m_records; }
    // The index-th record in UUID order; empty when out of range.
    DataSyncRecordPtr getRecord(int index) const;

    // Per gap, the gap's peer's records stamped above fromVersion and up to toVersion.
    std::list<DataSyncRecordPtr> getDeltaRecordSet(const std::list<DataSyncStatusDelta>& deltas) const;

    DataSyncStatusSet& getSyncStatusSet() { return statusSet; }
    const std::string& getStoreName() const { return storeName; }
    const std::string& getPeerName() const { return peerName; }

    Poco::UInt64 totalCount() const { return m_records.size(); }
    int activeCount() const;

    // Equal when the status sets' texts match and every record of this store has
    // an equal record under its UUID in the other (the other may hold more).
    bool operator==(const DataSyncStore& other) const;
    bool operator!=(const DataSyncStore& other) const { return !(*this == other); }

    // Set directly by the database loader.
    std::string storeName;
    DataSyncStatusSet statusSet;
    std::string peerName;

private:
    void stamp(DataSyncRecord& record);
    void markChanged(const DataSyncRecordPtr& record);
    void index(const DataSyncRecordPtr& record);
    bool unindex(const DataSyncRecord& record, Poco::Int64 version);

    RecordMap m_dirtyRecords;
    RecordMap m_records;
    DataSyncVersionIndex m_versionIndex;
    TickSource m_clock;
};

} // namespace DataSync
} // namespace Varmel
