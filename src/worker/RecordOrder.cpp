/*
 * Sorts sync records by local path or type, either through comparators that read the keys at each
 * comparison or through whole-list functions that read them beforehand. The latter share
 * sortByKey, which sorts pairs of key and index and then rebuilds the list. Where a record has no
 * usable path, keyOf() asks the database for the one stored under its UUID and keeps the answer in
 * a map.
 */
#include "worker/RecordOrder.h"

#include <algorithm>
#include <utility>
#include "scan/SortDirs.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

namespace {

FSSyncRecord* asFS(const DataSyncRecordPtr& record)
{
    return dynamic_cast<FSSyncRecord*>(record.get());
}

// By value: a record may derive its local full path rather than hold it.
std::string localPathOf(const DataSyncRecordPtr& record)
{
    FSSyncRecord* fs = asFS(record);
    return fs ? fs->getLocalFullPath() : std::string();
}

// Sorts by keys read once: first the keys, then the order of the indices, and
// only then the list itself, so a key that throws leaves it untouched.
template <typename KeyOf, typename Before>
void sortByKey(DataSyncRecordVector& records, KeyOf keyOf, Before before)
{
    typedef decltype(keyOf(records.front())) Key;
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        keyed.emplace_back(keyOf(records[i]), i);
    std::sort(keyed.begin(), keyed.end(),
              [&before](const std::pair<Key, std::size_t>& a, const std::pair<Key, std::size_t>& b) {
                  return before(a.first, b.first);
              });
    // Filled beside the original, which changes only at the swap: sorted indices 2, 0, 1 give
    // records[2], records[0], records[1].
    DataSyncRecordVector sorted;
    sorted.reserve(records.size());
    for (const auto& entry : keyed)
        sorted.push_back(records[entry.second]);
    records.swap(sorted);
}

} // namespace

void sortDeepestFirst(DataSyncRecordVector& records)
{
    // A plain string comparison, not a count of levels: "a/b/c" goes before "a/b", as a longer
    // path is greater than its own prefix, but "b" goes before "a/x/y".
    sortByKey(records, localPathOf, [](const std::string& a, const std::string& b) { return a > b; });
}

void sortShallowFirst(DataSyncRecordVector& records)
{
    // A record that is no file system record comes first, as with the comparator.
    sortByKey(
        records,
        [](const DataSyncRecordPtr& record) {
            FSSyncRecord* fs = asFS(record);
            return fs ? std::make_pair(true, fs->getLocalFullPath()) : std::make_pair(false, std::string());
        },
        [](const std::pair<bool, std::string>& a, const std::pair<bool, std::string>& b) {
            // Two records that are both no file system records fall through to false in either
            // direction, so they count as equal and the order stays strict.
            if (a.first != b.first)
                return !a.first;
            return a.first && sortDirsByShallowFirst(a.second, b.second);
        });
}

void sortDeepestFirst(DataSyncRecordVector& records, const boost::shared_ptr<FSSyncDB>& db)
{
    sortDirsByDeepestFirstAndHandleSkip order(db);
    sortByKey(
        records, [&order](const DataSyncRecordPtr& record) { return order.keyOf(record); },
        [](const std::string& a, const std::string& b) { return a > b; });
}

bool sortDirsByDeepestFirst(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    return localPathOf(a) > localPathOf(b);
}

bool sortDirsByShallowFirst(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    return sortDirsShallowFirst(a, b);
}

bool sortByFilesFirstDirLater(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    FSSyncRecord* left = asFS(a);
    FSSyncRecord* right = asFS(b);
    // A record of another kind gets -1 and so sorts behind files (1) and folders (0).
    return (left ? left->getType() : -1) > (right ? right->getType() : -1);
}

sortDirsByDeepestFirstAndHandleSkip::sortDirsByDeepestFirstAndHandleSkip(const boost::shared_ptr<FSSyncDB>& db)
    : m_db(db), m_storedPaths(std::make_shared<std::map<Poco::UUID, std::string>>())
{
}

std::string sortDirsByDeepestFirstAndHandleSkip::keyOf(const DataSyncRecordPtr& record)
{
    std::string own = localPathOf(record);
    // The null test must come before record->id is read below; localPathOf() gives an empty string
    // for a null record, so that case gets this far.
    if ((!own.empty() && own != "SKIP") || !record || !m_db)
        return own;
    auto known = m_storedPaths->find(record->id);
    if (known == m_storedPaths->end())
    {
        Poco::UUID id = record->id;
        // The database is asked before anything is inserted, so a read that throws leaves no entry
        // and the next call asks again. An empty answer is remembered like any other.
        known = m_storedPaths->emplace(id, m_db->getLocalFullPathFromUUID(id)).first;
    }
    return known->second;
}

bool sortDirsByDeepestFirstAndHandleSkip::operator()(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    const std::string left = keyOf(a);
    return left > keyOf(b);
}

} // namespace Sync
} // namespace Varmel
