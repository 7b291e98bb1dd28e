#pragma once
#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <vector>
#include <Poco/Types.h>
#include <Poco/UUID.h>
#include "core/DataSyncRecord.h"

namespace Varmel {
namespace DataSync {

// A store's records by update version: each record under the version it had
// when it was indexed, the records under one version in the order they came.
//
// A store loaded from the database indexes all its records at once and most
// of them never move again; those sit in one sorted array, 24 bytes a record
// instead of the 64 of a tree node. Records indexed later go to a tree, and a
// record taken out of the array leaves a gap there. When gaps and tree
// together outgrow half the array, both merge into a new array.
class DataSyncVersionIndex
{
public:
    struct Entry
    {
        Poco::Int64 version;
        DataSyncRecordPtr record; // empty: a gap
    };

    // After the records already under that version.
    void add(Poco::Int64 version, const DataSyncRecordPtr& record);
    // The same as add for each in turn; an empty index takes them in one sort.
    void addAll(std::vector<Entry> entries);
    // Takes out the first record under the version that has the identifier;
    // false when there is none.
    bool remove(Poco::Int64 version, const Poco::UUID& id);
    // Hands every record under a version from `from` to `to` to visit, in
    // index order. The index must not change meanwhile.
    template <typename Visit>
    void forEach(Poco::Int64 from, Poco::Int64 to, Visit visit) const
    {
        walk(from, to, [&visit](Poco::Int64, const DataSyncRecordPtr& record) { visit(record); });
    }
    std::size_t size() const { return m_sorted.size() - m_gaps + m_added.size(); }

private:
    // Hands the version and the record of every entry from `from` to `to` to
    // visit, in index order.
    template <typename Visit>
    void walk(Poco::Int64 from, Poco::Int64 to, Visit visit) const;
    static bool before(const Entry& entry, Poco::Int64 version) { return entry.version < version; }
    static bool after(Poco::Int64 version, const Entry& entry) { return version < entry.version; }
    void mergeWhenWorthIt();

    std::vector<Entry> m_sorted;
    std::size_t m_gaps = 0;
    std::multimap<Poco::Int64, DataSyncRecordPtr> m_added;
};

template <typename Visit>
void DataSyncVersionIndex::walk(Poco::Int64 from, Poco::Int64 to, Visit visit) const
{
    if (from > to)
        return;
    auto sorted = std::lower_bound(m_sorted.begin(), m_sorted.end(), from, before);
    const auto sortedEnd = std::upper_bound(sorted, m_sorted.end(), to, after);
    auto added = m_added.lower_bound(from);
    const auto addedEnd = m_added.upper_bound(to);
    // Under one version the array's records came first.
    while (sorted != sortedEnd || added != addedEnd)
    {
        if (added == addedEnd || (sorted != sortedEnd && sorted->version <= added->first))
        {
            if (sorted->record)
                visit(sorted->version, sorted->record);
            ++sorted;
        }
        else
        {
            visit(added->first, added->second);
            ++added;
        }
    }
}

} // namespace DataSync
} // namespace Varmel
