/*
 * Runs one random stream of loads, adds, removes and range queries against both
 * DataSyncVersionIndex and a std::multimap, and demands equal answers. Each record goes as the
 * same pointer into both, so comparing result vectors checks identity and order, also among
 * records of equal version. The helpers above the test give the multimap the index's interface: a
 * range read from each side, and a removal by version and id. Both sides must see the same
 * operations in the same order, or every later comparison loses its meaning.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <vector>

#include "core/DataSyncTestRecords.h"
#include "core/DataSyncVersionIndex.h"

using Varmel::DataSync::DataSyncRecordPtr;
using Varmel::DataSync::DataSyncVersionIndex;

namespace {

typedef std::multimap<Poco::Int64, DataSyncRecordPtr> Model;

// The model's answer: a multimap keeps equal keys in the order they came.
std::vector<DataSyncRecordPtr> inModel(const Model& model, Poco::Int64 from, Poco::Int64 to)
{
    // A reversed range has to leave early: lower_bound(from) could lie beyond upper_bound(to), and
    // the loop would then run past the end. The test does draw such ranges, for example from 39 to
    // 1.
    std::vector<DataSyncRecordPtr> out;
    if (from > to)
        return out;
    for (auto it = model.lower_bound(from); it != model.upper_bound(to); ++it)
        out.push_back(it->second);
    return out;
}

std::vector<DataSyncRecordPtr> inIndex(const DataSyncVersionIndex& index, Poco::Int64 from, Poco::Int64 to)
{
    std::vector<DataSyncRecordPtr> out;
    // Records are kept in the order forEach visits them, without sorting, so a wrong order among
    // equal versions shows up as a mismatch.
    index.forEach(from, to, [&out](const DataSyncRecordPtr& record) { out.push_back(record); });
    return out;
}

bool removeFromModel(Model& model, Poco::Int64 version, const Poco::UUID& id)
{
    // The same version and id can be present more than once. The scan starts at the earliest
    // inserted, so that one goes and later duplicates stay; the index must choose the same one for
    // the pointers to match afterwards.
    auto range = model.equal_range(version);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second->id == id)
        {
            // Erasing invalidates the iterator, so the loop must not advance after it.
            model.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

// Loads, adds and removes at random, with few versions so that many records
// share one, and through several merges of the array; after every step the
// index answers like a multimap.
TEST(DataSyncVersionIndex, AnswersLikeAMultimapThroughLoadsAddsAndRemoves)
{
    for (int loaded : {0, 1, 50, 3000})
    {
        SCOPED_TRACE("loaded " + std::to_string(loaded));
        // The seed depends only on the load size, so a failing step comes back on the next run.
        std::mt19937 random(loaded + 1);
        // With 41 versions, a load of 3000 puts about 73 records on each, and 400 ids make
        // repeated pairs of version and id likely.
        std::uniform_int_distribution<Poco::Int64> version(0, 40);
        std::uniform_int_distribution<int> id(1, 400);
        DataSyncVersionIndex index;
        Model model;

        std::vector<DataSyncVersionIndex::Entry> entries;
        for (int i = 0; i < loaded; ++i)
        {
            const Poco::Int64 v = version(random);
            DataSyncRecordPtr record = FerryTest::record(id(random), v, "P");
            entries.push_back(DataSyncVersionIndex::Entry{v, record});
            model.insert(std::make_pair(v, record));
        }
        index.addAll(entries);

        for (int step = 0; step < 4000; ++step)
        {
            const Poco::Int64 v = version(random);
            // About one step in three adds. The others try a removal, which often finds no such
            // pair, so the false answer is compared as well.
            if (random() % 3 == 0)
            {
                const DataSyncRecordPtr record = FerryTest::record(id(random), v, "P");
                index.add(v, record);
                model.insert(std::make_pair(v, record));
            }
            else
            {
                const Poco::UUID which = FerryTest::uuidOf(id(random));
                ASSERT_EQ(removeFromModel(model, v, which), index.remove(v, which)) << "step " << step;
            }
            ASSERT_EQ(model.size(), index.size()) << "step " << step;
            // The bounds reach one past the stored versions on either side: from lies in -1 to 39,
            // to in 1 to 41.
            const Poco::Int64 from = version(random) - 1, to = version(random) + 1;
            ASSERT_EQ(inModel(model, from, to), inIndex(index, from, to)) << "step " << step;
        }
        const Poco::Int64 all = std::numeric_limits<Poco::Int64>::max();
        EXPECT_EQ(inModel(model, -all, all), inIndex(index, -all, all));

        // A second load into a filled index goes one record after another.
        index.addAll(entries);
        // The model takes the entries in the same order, so among equal versions they must follow
        // the records already there.
        for (const auto& entry : entries)
            model.insert(std::make_pair(entry.version, entry.record));
        EXPECT_EQ(inModel(model, -all, all), inIndex(index, -all, all));
    }
}
