/*
 * Keeps the two halves of the index, the sorted array and the tree, consistent as records come and
 * go. A single add goes to the tree, while a bulk load into an empty index goes straight to the
 * array. Each add to the tree and each removal from the array ends in a check that folds gaps and
 * tree into a fresh array.
 */
#include "core/DataSyncVersionIndex.h"

namespace Varmel {
namespace DataSync {

namespace {

// Below this many the tree alone is as good as an array.
const std::size_t kSmallTree = 64;

} // namespace

void DataSyncVersionIndex::add(Poco::Int64 version, const DataSyncRecordPtr& record)
{
    // multimap::insert places equal keys after the ones already held.
    m_added.insert(std::make_pair(version, record));
    mergeWhenWorthIt();
}

void DataSyncVersionIndex::addAll(std::vector<Entry> entries)
{
    if (!m_sorted.empty() || !m_added.empty())
    {
        for (const Entry& entry : entries)
            add(entry.version, entry.record);
        return;
    }
    // A stable sort keeps records of equal version in the order given, as adding them one by one
    // would.
    std::stable_sort(entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return a.version < b.version; });
    m_sorted = std::move(entries);
}

bool DataSyncVersionIndex::remove(Poco::Int64 version, const Poco::UUID& id)
{
    auto sorted = std::lower_bound(m_sorted.begin(), m_sorted.end(), version, before);
    for (; sorted != m_sorted.end() && sorted->version == version; ++sorted)
    {
        if (sorted->record && sorted->record->id == id)
        {
            // Only the pointer is cleared. The version stays, so the binary searches still see a
            // sorted array.
            sorted->record.reset();
            ++m_gaps;
            // This may replace the array and leave the iterator dangling, hence the immediate
            // return.
            mergeWhenWorthIt();
            return true;
        }
    }
    auto range = m_added.equal_range(version);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second->id == id)
        {
            m_added.erase(it);
            return true;
        }
    }
    return false;
}

void DataSyncVersionIndex::mergeWhenWorthIt()
{
    const std::size_t moved = m_gaps + m_added.size();
    // With 1000 array entries, 500 moved ones still wait and 501 merge; with 100 entries it takes
    // 65, not 51.
    if (moved <= kSmallTree || moved <= m_sorted.size() / 2)
        return;
    std::vector<Entry> merged;
    merged.reserve(size());
    // The walk skips gaps, so exactly size() entries arrive, already in index order.
    walk(std::numeric_limits<Poco::Int64>::min(), std::numeric_limits<Poco::Int64>::max(),
        [&merged](Poco::Int64 version, const DataSyncRecordPtr& record) { merged.push_back(Entry{version, record}); });
    m_sorted.swap(merged);
    m_added.clear();
    m_gaps = 0;
}

} // namespace DataSync
} // namespace Varmel
