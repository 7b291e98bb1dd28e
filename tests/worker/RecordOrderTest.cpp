// The list sorts that build each record's key once give the comparators' orders.
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/UUIDGenerator.h>
#include "scan/SortDirs.h"
#include "store/FSSyncRecord.h"
#include "worker/RecordOrder.h"

using namespace Varmel::Sync;

namespace {

// None of these repeats, so a sort has just one right result. A space and a dash come before a
// slash in byte order, so a plain string comparison would put "My Files/a b" and "My Files/a-b"
// ahead of "My Files/a/b".
const std::vector<std::string> PATHS = {"My Files",          "My Files/a",       "My Files/a/b.txt",   "My Files/a b",
                                        "My Files/a/b",      "My Files/a/b/c",   "My Files/A",         "My Files/\xc3\xa9t\xc3\xa9",
                                        "My Files/a-b",      "My Files/zz/1.bin", "My Files/zz",       "SKIP"};

// The generator is seeded with 7 on each call, so two calls with the same flag start from the same
// arrangement: 12 records, or 13 with the plain one.
DataSyncRecordVector shuffledRecords(bool withPlainRecord)
{
    DataSyncRecordVector records;
    for (const std::string& path : PATHS)
    {
        // "My Files/a/b.txt" splits into the name "b.txt" and the parent "My Files/a"; "SKIP" has
        // no slash and is all name.
        const std::string::size_type slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
        records.emplace_back(new FSSyncRecord(Poco::UUIDGenerator::defaultGenerator().create(), 1, name, "/own",
                                              "/own/" + path, 1, 0, "", "", "", "/own", parent, path));
    }
    if (withPlainRecord)
        records.emplace_back(new Varmel::DataSync::DataSyncRecord);
    std::shuffle(records.begin(), records.end(), std::mt19937(7));
    return records;
}

// Pass the flag that byList was built with, or the sizes differ.
template <typename Compare>
void expectSameOrder(DataSyncRecordVector byList, Compare compare, bool withPlainRecord)
{
    DataSyncRecordVector byComparator = shuffledRecords(withPlainRecord);
    std::sort(byComparator.begin(), byComparator.end(), compare);
    // Stops this helper before the loops can index past the shorter list.
    ASSERT_EQ(byComparator.size(), byList.size());
    // The keys are distinct, so the orders are one.
    for (std::size_t i = 0; i < byList.size(); ++i)
        EXPECT_EQ(byComparator[i].get() == nullptr, byList[i].get() == nullptr);
    // A null entry would also read "(plain)", so the loop above compares nulls on their own.
    auto pathAt = [](const DataSyncRecordVector& list, std::size_t i) {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(list[i].get());
        return record ? record->getLocalFullPath() : std::string("(plain)");
    };
    for (std::size_t i = 0; i < byList.size(); ++i)
        EXPECT_EQ(pathAt(byComparator, i), pathAt(byList, i)) << i;
}

} // namespace

TEST(RecordOrder, ListSortsGiveTheComparatorsOrders)
{
    DataSyncRecordVector deepest = shuffledRecords(false);
    sortDeepestFirst(deepest);
    expectSameOrder(deepest, sortDirsByDeepestFirst, false);
    // Fixed ends catch a mistake that the sort and the comparator share. Neither path has a slash,
    // yet they belong at opposite ends.
    EXPECT_EQ("SKIP", dynamic_cast<FSSyncRecord&>(*deepest.front()).getLocalFullPath());
    EXPECT_EQ("My Files", dynamic_cast<FSSyncRecord&>(*deepest.back()).getLocalFullPath());

    DataSyncRecordVector shallowest = shuffledRecords(true);
    sortShallowFirst(shallowest);
    expectSameOrder(shallowest, sortDirsShallowFirst, true);
    EXPECT_EQ(nullptr, dynamic_cast<FSSyncRecord*>(shallowest.front().get()));

    // Without a database a record is placed by its own path.
    DataSyncRecordVector skipped = shuffledRecords(false);
    sortDeepestFirst(skipped, nullptr);
    expectSameOrder(skipped, sortDirsByDeepestFirstAndHandleSkip(nullptr), false);

    DataSyncRecordVector empty;
    sortDeepestFirst(empty);
    sortShallowFirst(empty);
    EXPECT_TRUE(empty.empty());
}
