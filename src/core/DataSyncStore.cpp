/*
 * Keeps a folder's records together with the structures derived from them: the version index, the
 * dirty map and the status set. The rule behind every change is that a stored record is indexed
 * under its current updateVersion, so a change takes the old entry out by the old version and adds
 * a new one. Local changes get a fresh stamp from the clock and the status set; remote ones bring
 * theirs along. Loading fills the records and the index alone. getDeltaRecordSet then reads the
 * index to collect what another peer lacks.
 */
#include "core/DataSyncStore.h"

#include <algorithm>
#include <iterator>
#include <Poco/Logger.h>

namespace Varmel {
namespace DataSync {

namespace {

void logAssert(const std::string& what)
{
    Poco::Logger::get("Sync").error("DSS : ASSERT ********* " + what);
}

// A UUID as two big-endian halves: ordered like Poco::UUID's own comparison
// (its fields in their standard order, each unsigned), but compared inline.
struct UuidKey
{
    Poco::UInt64 high;
    Poco::UInt64 low;
    std::size_t position; // in the load order: the first of a UUID wins

    bool operator<(const UuidKey& other) const
    {
        if (high != other.high)
            return high < other.high;
        if (low != other.low)
            return low < other.low;
        // Puts records with the same UUID next to each other with the earliest loaded first, which
        // lets insertAll drop the later ones by looking one key back.
        return position < other.position;
    }
    bool sameId(const UuidKey& other) const { return high == other.high && low == other.low; }
};

Poco::UInt64 bigEndian(const unsigned char* bytes)
{
    // The first byte ends up the most significant: seven zero bytes followed by 5 give 5, and a
    // leading 1 followed by seven zero bytes gives 2 to the power of 56.
    Poco::UInt64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

UuidKey keyOf(const Poco::UUID& id, std::size_t position)
{
    unsigned char bytes[16];
    // copyTo writes the 16 bytes in network order, so comparing the two halves as numbers gives
    // the order the map expects of its keys.
    id.copyTo(reinterpret_cast<char*>(bytes));
    return UuidKey{bigEndian(bytes), bigEndian(bytes + 8), position};
}

} // namespace

DataSyncStore::DataSyncStore(TickSource clock)
    : m_clock(std::move(clock))
{
}

// Overwrites the version the record is indexed under, so callers must save the old one first and
// pass it to unindex afterwards.
void DataSyncStore::stamp(DataSyncRecord& record)
{
    const Poco::Int64 version = statusSet.getNextVersion(peerName, m_clock());
    record.updatePeer = peerName;
    record.updateVersion = version;
    // Entering the stamp makes the next one larger even within the same clock tick: with the clock
    // fixed at 100 and no higher entry held, two changes get 100 and 101.
    statusSet.updateStatusSet(peerName, version);
}

void DataSyncStore::index(const DataSyncRecordPtr& record)
{
    m_versionIndex.add(record->updateVersion, record);
}

// The version is a separate argument because the record passed in may already carry its new stamp,
// while the index entry still sits under the old one.
bool DataSyncStore::unindex(const DataSyncRecord& record, Poco::Int64 version)
{
    return m_versionIndex.remove(version, record.id);
}

bool DataSyncStore::insert(const DataSyncRecordPtr& record)
{
    if (!m_records.insert(RecordMap::value_type(record->id, record)).second)
        return false;
    index(record);
    return true;
}

void DataSyncStore::insertAll(const std::vector<DataSyncRecordPtr>& records)
{
    // Placing nodes at the end is right only if each new key sorts after those already held. A
    // store with records cannot promise that, so it takes the records one by one.
    if (!m_records.empty())
    {
        for (const DataSyncRecordPtr& record : records)
            insert(record);
        return;
    }

    // Sorted by UUID, the map is built with each node placed at its end, which
    // costs no search.
    std::vector<UuidKey> keys;
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        keys.push_back(keyOf(records[i]->id, i));
    std::sort(keys.begin(), keys.end());
    std::vector<bool> accepted(records.size(), false);
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        // Example: UUIDs loaded as B, A, B sort to A at position 1, B at 0, B at 2. The last key
        // is skipped, and positions 0 and 1 are accepted.
        if (i > 0 && keys[i].sameId(keys[i - 1]))
            continue;
        const DataSyncRecordPtr& record = records[keys[i].position];
        m_records.emplace_hint(m_records.end(), record->id, record);
        accepted[keys[i].position] = true;
    }

    // Likewise the version index; equal versions stay in load order, as one
    // insert after another would leave them.
    std::vector<DataSyncVersionIndex::Entry> entries;
    entries.reserve(m_records.size());
    // Walks the load order, not the UUID order, so that records with equal versions reach the
    // index in the order they were loaded.
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        if (accepted[i])
            entries.push_back(DataSyncVersionIndex::Entry{records[i]->updateVersion, records[i]});
    }
    m_versionIndex.addAll(std::move(entries));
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
    // The status set follows the stamp of the record's author, which need not be the peer that
    // delivered it.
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
    // Taken from the stored object before it is replaced, since the incoming one has its own
    // version. If 12 is stored and 17 arrives, the entry under 12 goes and the record is indexed
    // under 17.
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
    // One version serves as both creation and update stamp, so a new record starts with the two
    // equal. Stamps the caller had set are overwritten.
    const Poco::Int64 version = statusSet.getNextVersion(peerName, m_clock());
    record->createPeer = peerName;
    record->updatePeer = peerName;
    record->createVersion = version;
    record->updateVersion = version;
    record->deleted = 0;
    m_records[record->id] = record;
    index(record);
    markChanged(record);
    // Without this entry the next local change could be given the same version again.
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
    // Read from the passed object before stamp overwrites it. That object must therefore still
    // carry the version under which its UUID is indexed, or the old entry cannot be found by it.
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
    // The record stays in the map as a tombstone with a new stamp, which lets getDeltaRecordSet
    // pass the deletion on to other peers like any other change.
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
    // An index past the end is an ordinary empty result, so a caller can count up from 0 until it
    // gets one. A negative index is logged as an error.
    if (index >= static_cast<int>(m_records.size()))
        return DataSyncRecordPtr();
    if (index < 0)
    {
        logAssert("GET SYNC RECORD FAILED");
        return DataSyncRecordPtr();
    }
    // A map iterator moves one node at a time, so the cost grows with the index; to visit all
    // records, iterate over getRecords instead.
    return std::next(m_records.begin(), index)->second;
}

std::list<DataSyncRecordPtr> DataSyncStore::getDeltaRecordSet(const std::list<DataSyncStatusDelta>& deltas) const
{
    std::list<DataSyncRecordPtr> changes;
    for (const DataSyncStatusDelta& gap : deltas)
    {
        m_versionIndex.forEach(gap.fromVersion, gap.toVersion, [&](const DataSyncRecordPtr& record) {
            // The index orders versions across all peers, so the author has to be checked here.
            // The lower bound is left out because the other side already has it: for a gap of beta
            // from 12 to 17, records beta 12, beta 15, alpha 16 and beta 17 yield 15 and 17.
            if (record->updateVersion != gap.fromVersion && record->updatePeer == gap.peer)
                changes.push_back(record);
        });
    }
    return changes;
}

int DataSyncStore::activeCount() const
{
    int active = 0;
    for (const auto& entry : m_records)
    {
        // Tombstones stay in the map, so this can be lower than totalCount. The count is made
        // afresh on each call.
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
        // The pointers are dereferenced on purpose: the two stores may hold separate objects for
        // the same item, and what counts is that their fields agree.
        if (theirs == other.m_records.end() || *theirs->second != *entry.second)
            return false;
    }
    return true;
}

} // namespace DataSync
} // namespace Varmel
