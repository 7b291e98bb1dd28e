/*
 * Checks that a store keeps its records, its index by peer and version, its dirty list and its
 * status set in step. Local changes are stamped with the store's own peer and the next version,
 * and remote changes keep the stamps they arrive with; both mark the record dirty and update the
 * status set. Loading with insert or insertAll does neither. The tests set the clock through
 * ClockedStore, so stamps can be stated exactly, and read the index back through
 * getDeltaRecordSet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/DataSyncStore.h"
#include "core/DataSyncTestRecords.h"
#include "support/LogCapture.h"

using namespace Varmel::DataSync;
using FerryTest::ClockedStore;
using FerryTest::LogCapture;
using FerryTest::record;
using FerryTest::uuidOf;

namespace {

// Every record the version index yields for one peer, in version order.
std::list<DataSyncRecordPtr> indexed(DataSyncStore& store, const std::string& peer)
{
    // The lower bound of a range is excluded and the upper one included, so starting at -1 takes
    // in version 0 as well.
    return store.getDeltaRecordSet({DataSyncStatusDelta{peer, -1, std::numeric_limits<Poco::Int64>::max()}});
}

} // namespace

TEST(DataSyncStore, AddNewRecordStampsWithTheOwnPeer)
{
    ClockedStore c("host");
    auto rec = boost::make_shared<DataSyncRecord>(uuidOf(1));
    rec->renamed = 7;
    ASSERT_TRUE(c.store.addNewRecord(rec));

    EXPECT_EQ("host", rec->createPeer);
    EXPECT_EQ("host", rec->updatePeer);
    EXPECT_EQ(1000, rec->createVersion);
    EXPECT_EQ(1000, rec->updateVersion);
    EXPECT_EQ(0, rec->deleted);
    EXPECT_EQ(7, rec->renamed);
    EXPECT_EQ(1u, c.store.totalCount());
    EXPECT_EQ(1, c.store.activeCount());
    EXPECT_EQ(1u, c.store.getDirtyRecords().count(rec->id));
    EXPECT_EQ("host,1000;", c.store.getSyncStatusSet().toString());
    EXPECT_EQ(rec, c.store.getRecord(rec->id));

    // Within the same clock tick the next stamp is the last plus one.
    auto second = boost::make_shared<DataSyncRecord>(uuidOf(2));
    ASSERT_TRUE(c.store.addNewRecord(second));
    EXPECT_EQ(1001, second->updateVersion);
    // Once the clock moves ahead, it is the clock again.
    c.now = 5000;
    auto third = boost::make_shared<DataSyncRecord>(uuidOf(3));
    ASSERT_TRUE(c.store.addNewRecord(third));
    EXPECT_EQ(5000, third->updateVersion);
    EXPECT_EQ("host,5000;", c.store.getSyncStatusSet().toString());
}

TEST(DataSyncStore, AddNewRecordRefusesAPresentIdentifier)
{
    ClockedStore c("host");
    ASSERT_TRUE(c.store.addNewRecord(boost::make_shared<DataSyncRecord>(uuidOf(1))));
    // With the clock moved, a refused call that still issued a stamp would show as host,2000.
    c.now = 2000;
    for (int deleted : {0, 1})
    {
        LogCapture log({"Sync"});
        auto again = record(1, 0, "", deleted);
        EXPECT_FALSE(c.store.addNewRecord(again));
        EXPECT_EQ(1, log.count("DSS : ASSERT ********* ADD NEW RECORD ALREADY EXISTS"));
        EXPECT_EQ("host,1000;", c.store.getSyncStatusSet().toString());
        EXPECT_NE(again, c.store.getRecord(uuidOf(1)));
    }
}

TEST(DataSyncStore, DeleteThenUpdateTheSameObject)
{
    ClockedStore c("host");
    auto rec = boost::make_shared<DataSyncRecord>(uuidOf(1));
    ASSERT_TRUE(c.store.addNewRecord(rec));
    ASSERT_TRUE(c.store.addNewRecord(boost::make_shared<DataSyncRecord>(uuidOf(2))));
    // Cleared so that the dirty entry checked further down can come from the deletion alone.
    c.store.clearDirtyRecords();
    ASSERT_EQ(2, c.store.activeCount());

    c.now = 3000;
    LogCapture log({"Sync"});
    ASSERT_TRUE(c.store.deleteRecord(rec));
    EXPECT_EQ(1, rec->deleted);
    EXPECT_EQ(3000, rec->updateVersion);
    EXPECT_EQ(1000, rec->createVersion);
    EXPECT_EQ(1, c.store.activeCount());
    EXPECT_EQ(2u, c.store.totalCount());
    EXPECT_EQ(1u, c.store.getDirtyRecords().count(rec->id));

    // A tombstone cannot be deleted again.
    EXPECT_FALSE(c.store.deleteRecord(rec));
    EXPECT_EQ(1, log.count("DSS : ASSERT ********* RECORD NOT DELETED RECORD"));
    EXPECT_EQ(3000, rec->updateVersion);

    // Updating a tombstone brings the record back: deleted returns to 0, and as the clock still
    // reads 3000 the stamp is 3001.
    ASSERT_TRUE(c.store.updateRecord(rec));
    EXPECT_EQ(0, rec->deleted);
    EXPECT_EQ(3001, rec->updateVersion);
    EXPECT_EQ(2, c.store.activeCount());
    EXPECT_EQ("host,3001;", c.store.getSyncStatusSet().toString());

    // The index must drop the entry for the old stamp on each change. Record 2 at 1001 comes
    // first, rec at 3001 last.
    std::list<DataSyncRecordPtr> all = indexed(c.store, "host");
    ASSERT_EQ(2u, all.size()); // each record once, under its latest stamp
    EXPECT_EQ(uuidOf(2), all.front()->id);
    EXPECT_EQ(rec, all.back());
    EXPECT_EQ(0, log.count("DSS : ASSERT ********* UPDATE SYNC RECORD REMOVE"));
    EXPECT_EQ(0, log.count("DSS : ASSERT ********* DELETE SYNC RECORD REMOVE"));
}

TEST(DataSyncStore, LocalChangesThroughACopyReplaceTheStoredObject)
{
    ClockedStore c("host");
    auto stored = record(1, 500, "host");
    ASSERT_TRUE(c.store.insert(stored));
    // Makes the stored object dirty, so that the deletion through the copy has an entry to
    // replace.
    ASSERT_TRUE(c.store.updateRecord(stored));
    auto copy = boost::make_shared<DataSyncRecord>(*stored); // as read back from the database

    ASSERT_TRUE(c.store.deleteRecord(copy));
    EXPECT_EQ(copy, c.store.getRecord(uuidOf(1)));
    // The old object is left as it was; whoever still holds it does not see the deletion.
    EXPECT_EQ(0, stored->deleted);
    // The saver must write the tombstone, not the earlier live object.
    ASSERT_EQ(1u, c.store.getDirtyRecords().size());
    EXPECT_EQ(copy, c.store.getDirtyRecords().begin()->second);
    std::list<DataSyncRecordPtr> all = indexed(c.store, "host");
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(copy, all.front());
}

TEST(DataSyncStore, UnknownRecordsAreRefused)
{
    ClockedStore c("host");
    LogCapture log({"Sync"});
    EXPECT_FALSE(c.store.updateRecord(record(1, 5, "p")));
    EXPECT_FALSE(c.store.updateSyncRecord(record(1, 5, "p")));
    EXPECT_FALSE(c.store.deleteRecord(record(1, 5, "p")));
    // updateRecord and updateSyncRecord share this message, hence two.
    EXPECT_EQ(2, log.count("DSS : ASSERT ********* UPDATE SYNC RECORD DOESNOT EXIST"));
    EXPECT_EQ(1, log.count("DSS : ASSERT ********* RECORD NOT FOUND RECORD"));
    EXPECT_EQ(0u, c.store.totalCount());
    EXPECT_TRUE(c.store.getDirtyRecords().empty());
    EXPECT_EQ("", c.store.getSyncStatusSet().toString());
}

TEST(DataSyncStore, RemoteChangesKeepTheirStamps)
{
    ClockedStore c("host");
    // Higher than the stamp of 100 to come, to show that the entry is overwritten and not merged
    // by the larger version.
    c.store.getSyncStatusSet().updateStatusSet("S", 200);
    auto added = record(1, 100, "S");
    LogCapture log({"Sync"});
    ASSERT_TRUE(c.store.addSyncRecord(added));
    EXPECT_EQ(100, added->updateVersion);
    EXPECT_EQ(100, c.store.getSyncStatusSet().getVersion("S")); // overwritten, also downwards
    EXPECT_EQ(-1, c.store.getSyncStatusSet().getVersion("host"));
    EXPECT_EQ(1u, c.store.getDirtyRecords().count(added->id));

    EXPECT_FALSE(c.store.addSyncRecord(record(1, 300, "S")));
    EXPECT_EQ(1, log.count("DSS : ASSERT ********* RECORD ALREADY EXISTS"));

    c.store.clearDirtyRecords();
    auto changed = record(1, 400, "T", 1);
    ASSERT_TRUE(c.store.updateSyncRecord(changed));
    EXPECT_EQ(changed, c.store.getRecord(uuidOf(1)));
    // S keeps its entry though no record of S is left; the index, in contrast, has moved the
    // record from S to T.
    EXPECT_EQ("S,100;T,400;", c.store.getSyncStatusSet().toString());
    EXPECT_EQ(changed, c.store.getDirtyRecords()[uuidOf(1)]);
    EXPECT_EQ(0, c.store.activeCount());
    EXPECT_TRUE(indexed(c.store, "S").empty());
    EXPECT_EQ(1u, indexed(c.store, "T").size());
    EXPECT_EQ(0, log.count("DSS : ASSERT ********* UPDATE SYNC RECORD REMOVE"));
}

TEST(DataSyncStore, InsertLoadsWithoutSideEffects)
{
    ClockedStore c("host");
    c.store.getSyncStatusSet().updateStatusSet("S", 9);
    auto first = record(1, 100, "S");
    LogCapture log({"Sync"});
    ASSERT_TRUE(c.store.insert(first));
    // Refused without a log line, unlike the add methods, and the first object stays in place.
    EXPECT_FALSE(c.store.insert(record(1, 200, "S")));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(first, c.store.getRecord(uuidOf(1)));
    EXPECT_TRUE(c.store.getDirtyRecords().empty());
    EXPECT_EQ("S,9;", c.store.getSyncStatusSet().toString());
    EXPECT_EQ(1u, indexed(c.store, "S").size());
}

TEST(DataSyncStore, TheFirstDirtyObjectStaysDirty)
{
    ClockedStore c("host");
    auto first = record(1, 1, "p");
    auto second = record(1, 2, "p");
    // Marking works for records the store does not hold. A second object with the same identifier
    // does not replace the first here, whereas deleteRecord through a copy does replace the dirty
    // entry.
    c.store.markRecordAsDirty(first);
    c.store.markRecordAsDirty(second);
    ASSERT_EQ(1u, c.store.getDirtyRecords().size());
    EXPECT_EQ(first, c.store.getDirtyRecords().begin()->second);
    c.store.clearDirtyRecords();
    EXPECT_TRUE(c.store.getDirtyRecords().empty());
}

TEST(DataSyncStore, RecordByPosition)
{
    ClockedStore c("host");
    LogCapture log({"Sync"});
    EXPECT_FALSE(c.store.getRecord(0));
    EXPECT_TRUE(log.lines().empty());

    // Inserted out of order, because positions follow the identifiers and not the insertion.
    for (int n : {3, 1, 2})
        c.store.insert(record(n, n, "p"));
    EXPECT_EQ(uuidOf(1), c.store.getRecord(0)->id);
    EXPECT_EQ(uuidOf(3), c.store.getRecord(2)->id);
    EXPECT_FALSE(c.store.getRecord(3));
    EXPECT_TRUE(log.lines().empty());
    // A position past the end gives null quietly; a negative one is logged as well.
    EXPECT_FALSE(c.store.getRecord(-1));
    EXPECT_EQ(1, log.count("DSS : ASSERT ********* GET SYNC RECORD FAILED"));
}

TEST(DataSyncStore, DeltaRecordSetTakesOnePeersRange)
{
    ClockedStore c("host");
    for (auto rec : {record(1, 100, "P"), record(2, 200, "P"), record(3, 300, "P"), record(4, 200, "Q"),
             record(5, 301, "P"), record(6, 50, "P")})
        c.store.insert(rec);

    // The range is above 100 and up to 300: record 1 at 100 and record 5 at 301 fall outside, and
    // record 4 belongs to Q.
    std::list<DataSyncRecordPtr> changes = c.store.getDeltaRecordSet({DataSyncStatusDelta{"P", 100, 300}});
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(uuidOf(2), changes.front()->id);
    EXPECT_EQ(uuidOf(3), changes.back()->id);

    // One list per gap, in gap order; a reversed gap yields nothing.
    changes = c.store.getDeltaRecordSet(
        {DataSyncStatusDelta{"Q", 0, 200}, DataSyncStatusDelta{"P", 0, 100}, DataSyncStatusDelta{"P", 300, 100}});
    // Record 4 for Q, then records 6 and 1 of P at versions 50 and 100, and nothing for the gap
    // from 300 to 100.
    ASSERT_EQ(3u, changes.size());
    EXPECT_EQ(uuidOf(4), changes.front()->id);
    EXPECT_EQ(uuidOf(1), changes.back()->id);
}

TEST(DataSyncStore, ComparisonLooksAtThisStoresRecordsOnly)
{
    ClockedStore a("one");
    ClockedStore b("two");
    for (DataSyncStore* s : {&a.store, &b.store})
    {
        s->getSyncStatusSet().updateStatusSet("P", 5);
        s->insert(record(1, 5, "P"));
    }
    // b now holds a record a lacks and a dirty one, yet a == b stays true: the left store's
    // records are looked up in the right one and not the other way round. The comparison is
    // therefore not symmetric, and the order of the operands matters.
    b.store.insert(record(2, 6, "P"));
    b.store.markRecordAsDirty(record(3, 1, "X"));
    EXPECT_TRUE(a.store == b.store);
    EXPECT_TRUE(b.store != a.store);

    // Same identifier, but version 7 against 6 in b.
    a.store.insert(record(2, 7, "P"));
    EXPECT_TRUE(a.store != b.store);

    ClockedStore d("one");
    d.store.insert(record(1, 5, "P"));
    EXPECT_TRUE(d.store != a.store); // status sets differ
}

// Loads the same rows into two stores, one by one and all at once, and expects the same content,
// positions and index order.
TEST(DataSyncStore, InsertAllLoadsLikeOneInsertAfterAnother)
{
    // Identifiers that differ in each UUID field, with the top bit set in some
    // (the fields compare unsigned), a repeated identifier and equal versions.
    const char* const ids[] = {"80000000-0000-0000-0000-000000000000", "7fffffff-ffff-ffff-ffff-ffffffffffff",
        "00000000-8000-0000-0000-000000000000", "00000000-0000-8000-0000-000000000000",
        "00000000-0000-0000-8000-000000000000", "00000000-0000-0000-0000-800000000000",
        "00000000-0000-0000-0000-000000000001", "7fffffff-ffff-ffff-ffff-ffffffffffff",
        "00000000-0000-0000-0000-000000000000"};
    // The eighth row repeats the second one's identifier with version 10 instead of 100; the
    // earlier row stays, so version 10 does not show in the index.
    const Poco::Int64 versions[] = {300, 100, 200, 100, 50, 300, 100, 10, 200};
    std::vector<DataSyncRecordPtr> rows;
    for (std::size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i)
        rows.push_back(boost::make_shared<DataSyncRecord>(Poco::UUID(ids[i]), versions[i], "P", 1, "P", 0, 0, ""));

    for (bool prefilled : {false, true})
    {
        SCOPED_TRACE(prefilled ? "store already holds a record" : "empty store");
        ClockedStore one("host"), all("host");
        // Its identifier equals that of the last row, so in the prefilled round that row is
        // refused and held stays.
        auto held = record(0, 5, "P");
        if (prefilled)
        {
            one.store.insert(held);
            all.store.insert(held);
        }
        for (const DataSyncRecordPtr& row : rows)
            one.store.insert(row);
        all.store.insertAll(rows);

        // ASSERT, because the loop below asks both stores for the same positions.
        ASSERT_EQ(one.store.totalCount(), all.store.totalCount());
        EXPECT_EQ(prefilled ? held : rows.back(), all.store.getRecord(Poco::UUID(ids[8])));
        EXPECT_EQ(rows[1], all.store.getRecord(Poco::UUID(ids[1])));
        for (int i = 0; i < static_cast<int>(one.store.totalCount()); ++i)
            EXPECT_EQ(one.store.getRecord(i), all.store.getRecord(i)) << "position " << i;
        // Versions 100, 200 and 300 occur more than once, so this also compares the order of ties.
        const std::list<DataSyncRecordPtr> expected = indexed(one.store, "P"), actual = indexed(all.store, "P");
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin(), actual.end()));
        EXPECT_TRUE(all.store.getDirtyRecords().empty());
    }
}
