#include "core/DataSyncStore.h"

#include <iterator>
#include <Poco/Logger.h>

namespace Varmel {
namespace DataSync {

namespace {

void logAssert(const std::string& what)
{
    Poco::Logger::get("Sync").error("DSS : ASSERT ********* " + what);
}

} // namespace

DataSyncStore::DataSyncStore(TickSource clock)
    : m_clock(std::move(clock))
{
}

void DataSyncStore::stamp(DataSyncRecord& record)
{
    const Poco::Int64 version = statusSet.getNextVersion(peerName, m_clock());
    record.updatePeer = peerName;
    record.updateVersion = version;
    statusSet.updateStatusSet(peerName, version);
}

void DataSyncStore::index(const DataSyncRecordPtr& record)
{
    // multimap::insert places equal keys after the ones already held.
    m_versionIndex.insert(VersionIndex::value_type(record->updateVersion, record));
}

bool DataSyncStore::unindex(const DataSyncRecord& record, Poco::Int64 version)
{
    auto range = m_versionIndex.equal_range(version);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second->id == record.id)
        {
            m_versionIndex.erase(it);
            return true;
        }
    }
    return false;
}

bool DataSyncStore::insert(const DataSyncRecordPtr& record)
{
    if (!m_records.insert(RecordMap::value_type(record->id, record)).second)
        return false;
    index(record);
    return true;
}

bool DataSyncStore::addSyncRecord(const DataSyncRecordPtr& record)
{
    if (m_records.count(record->id))
    {
        logAssert("RECORD ALREADY EXISTS");
        return false;
    }
    m_records[record->id] = record;
    index(record);
    statusSet.updateStatusSet(record->updatePeer, record->updateVersion);
    markChanged(record);
    return true;
}

bool DataSyncStore::updateSyncRecord(const DataSyncRecordPtr& record)
{
    auto stored = m_records.find(record->id);
    if (stored == m_records.end())
    {
        logAssert("UPDATE SYNC RECORD DOESNOT EXIST");
        return false;
    }
    const Poco::Int64 previous = stored->second->updateVersion;
    statusSet.updateStatusSet(record->updatePeer, record->updateVersion);
    if (!unindex(*record, previous))
        logAssert("UPDATE SYNC RECORD REMOVE SYNC RECORD FAILED");
    stored->second = record;
    index(record);
    markChanged(record);
    return true;
}

bool DataSyncStore::addNewRecord(const DataSyncRecordPtr& record)
{
    // A present UUID is refused whatever the passed record's deleted flag: the
    // scan only adds new items, and reviving a tombstone goes through updateRecord.
    if (m_records.count(record->id))
    {
        logAssert("ADD NEW RECORD ALREADY EXISTS");
        return false;
    }
    const Poco::Int64 version = statusSet.getNextVersion(peerName, m_clock());
    record->createPeer = peerName;
    record->updatePeer = peerName;
    record->createVersion = version;
    record->updateVersion = version;
    record->deleted = 0;
    m_records[record->id] = record;
    index(record);
    markChanged(record);
    statusSet.updateStatusSet(peerName, version);
    return true;
}

bool DataSyncStore::updateRecord(const DataSyncRecordPtr& record)
{
    auto stored = m_records.find(record->id);
    if (stored == m_records.end())
    {
        logAssert("UPDATE SYNC RECORD DOESNOT EXIST");
        return false;
    }
    stored->second = record;
    const Poco::Int64 previous = record->updateVersion;
    record->deleted = 0;
    stamp(*record);
    if (!unindex(*record, previous))
        logAssert("UPDATE SYNC RECORD REMOVE SYNC RECORD FAILED");
    index(record);
    markChanged(record);
    return true;
}

bool DataSyncStore::deleteRecord(const DataSyncRecordPtr& record)
{
    auto stored = m_records.find(record->id);
    if (stored == m_records.end())
    {
        logAssert("RECORD NOT FOUND RECORD");
        return false;
    }
    stored->second = record;
    if (record->deleted == 1)
    {
        logAssert("RECORD NOT DELETED RECORD");
        return false;
    }
    const Poco::Int64 previous = record->updateVersion;
    record->deleted = 1;
    stamp(*record);
    if (!unindex(*record, previous))
        logAssert("DELETE SYNC RECORD REMOVE SYNC RECORD FAILED");
    index(record);
    markChanged(record);
    return true;
}

void DataSyncStore::markChanged(const DataSyncRecordPtr& record)
{
    // The saver writes the dirty objects: after a change through another object
    // for the same UUID, an earlier object left in the map would be stale.
    m_dirtyRecords[record->id] = record;
}

void DataSyncStore::markRecordAsDirty(const DataSyncRecordPtr& record)
{
    m_dirtyRecords.insert(RecordMap::value_type(record->id, record));
}

DataSyncRecordPtr DataSyncStore::getRecord(const Poco::UUID& id) const
{
    auto it = m_records.find(id);
    return it == m_records.end() ? DataSyncRecordPtr() : it->second;
}

DataSyncRecordPtr DataSyncStore::getRecord(int index) const
{
    if (index >= static_cast<int>(m_records.size()))
        return DataSyncRecordPtr();
    if (index < 0)
    {
        logAssert("GET SYNC RECORD FAILED");
        return DataSyncRecordPtr();
    }
    return std::next(m_records.begin(), index)->second;
}

std::list<DataSyncRecordPtr> DataSyncStore::getDeltaRecordSet(const std::list<DataSyncStatusDelta>& deltas) const
{
    std::list<DataSyncRecordPtr> changes;
    for (const DataSyncStatusDelta& gap : deltas)
    {
        if (gap.fromVersion > gap.toVersion)
            continue;
        auto end = m_versionIndex.upper_bound(gap.toVersion);
        for (auto it = m_versionIndex.lower_bound(gap.fromVersion); it != end; ++it)
        {
            const DataSyncRecordPtr& record = it->second;
            if (record->updateVersion != gap.fromVersion && record->updatePeer == gap.peer)
                changes.push_back(record);
        }
    }
    return changes;
}

int DataSyncStore::activeCount() const
{
    int active = 0;
    for (const auto& entry : m_records)
    {
        if (entry.second->deleted == 0)
            ++active;
    }
    return active;
}

bool DataSyncStore::operator==(const DataSyncStore& other) const
{
    if (statusSet != other.statusSet)
        return false;
    for (const auto& entry : m_records)
    {
        auto theirs = other.m_records.find(entry.first);
        if (theirs == other.m_records.end() || *theirs->second != *entry.second)
            return false;
    }
    return true;
}

} // namespace DataSync
} // namespace Varmel
