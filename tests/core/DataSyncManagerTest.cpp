/*
 * Checks how a sender's delta is merged into a local store: which side survives a conflict, what
 * the counters and the status set show afterwards, and when a call is refused. A table of
 * one-record cases feeds two tests, one that asks for the decision alone and one that applies it.
 * Each case gets a store of its own that starts without dirty records. Other tests build their
 * stores by hand for deltas of several records, where a dry run over the whole delta comes before
 * the real pass. The last one asks a store for the records another side lacks.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include "core/CreatorWinsSyncStrategy.h"
#include "core/CustomSyncStrategy.h"
#include "core/DataSyncManager.h"
#include "core/DataSyncTestRecords.h"
#include "core/DeferSyncStrategy.h"
#include "core/LatestWinsSyncStrategy.h"
#include "core/LocalWinsSyncStrategy.h"
#include "core/RemoteWinsSyncStrategy.h"
#include "support/LogCapture.h"

using namespace Varmel::DataSync;
using FerryTest::ClockedStore;
using FerryTest::LogCapture;
using FerryTest::NotedRecordPtr;
using FerryTest::record;
using FerryTest::uuidOf;

namespace {

const std::string OWN = "own";
const std::string REMOTE = "S";

enum class Winner { Local, Remote, None };

// One version of the record under test. With present false the other fields are not read, which
// works for the local side alone: the remote record is built in each case.
struct Side
{
    bool present;
    Poco::Int64 version;
    std::string peer;
    int deleted;
    std::string creator;
};

// Expected counters, in the order the table's braces give them. They are not compared for a
// Winner::None row, where the test checks fixed figures instead.
struct Counts
{
    int added, updated, removed, conflicts, resolved;
};

struct MergeCase
{
    const char* name;
    Side local;
    Side remote;
    // The sender's status set as text. "own,100;" says it has seen the changes of peer "own" up to
    // version 100, which decides whether the local record counts as a conflict.
    const char* remoteStatus;
    DataSyncStrategyPtr strategy;
    // Empty stands for OWN. The two tombstone pairs set it because their outcome depends on how
    // the peer names sort.
    std::string ownPeer;
    Winner winner;
    Counts counts;
    bool inRemovedList;
};

const Side NONE{false, 0, "", 0, ""};

Side live(Poco::Int64 v, const std::string& peer, const std::string& creator = "")
{
    return Side{true, v, peer, 0, creator};
}

Side gone(Poco::Int64 v, const std::string& peer)
{
    return Side{true, v, peer, 1, ""};
}

DataSyncStrategyPtr remoteWins() { return boost::make_shared<RemoteWinsSyncStrategy>(); }
DataSyncStrategyPtr localWins() { return boost::make_shared<LocalWinsSyncStrategy>(); }
DataSyncStrategyPtr latestWins() { return boost::make_shared<LatestWinsSyncStrategy>(); }
DataSyncStrategyPtr creatorWins() { return boost::make_shared<CreatorWinsSyncStrategy>(); }
DataSyncStrategyPtr defer() { return boost::make_shared<DeferSyncStrategy>(); }
// A strategy with a fixed decision per identifier, true meaning the local record stays. Record 9
// gets the opposite decision, so a lookup that ignored the identifier could pick the wrong one and
// fail the case.
DataSyncStrategyPtr custom(bool localWins)
{
    auto table = boost::make_shared<CustomSyncStrategy>();
    table->setDecision(uuidOf(1), localWins);
    table->setDecision(uuidOf(9), !localWins);
    return table;
}

NotedRecordPtr build(const Side& side)
{
    return record(1, side.version, side.peer, side.deleted, side.creator);
}

// One record's delta into a store that holds at most that record.
struct OneRecordMerge
{
    explicit OneRecordMerge(const MergeCase& c)
        : clocked(c.ownPeer.empty() ? OWN : c.ownPeer)
    {
        clocked.store.getSyncStatusSet().updateStatusSet(OWN, 100);
        // Held at 900 so that both directions show: a sender stamp of 950 raises the entry and one
        // of 500 lowers it.
        clocked.store.getSyncStatusSet().updateStatusSet(REMOTE, 900);
        if (c.local.present)
        {
            local = build(c.local);
            // insert leaves the dirty list and the status set alone. A store method that marks the
            // record dirty would make applyDeltaRecordSet refuse the merge.
            clocked.store.insert(local);
        }
        remote = build(c.remote);
        delta.push_back(remote);
        remoteStatus = DataSyncStatusSet(c.remoteStatus);
    }

    DataSyncStore& store() { return clocked.store; }

    ClockedStore clocked;
    NotedRecordPtr local;
    NotedRecordPtr remote;
    DataSyncManager::RecordList delta;
    DataSyncStatusSet remoteStatus;
};

// Each call builds new strategies and rows. A present local record conflicts when the sender's
// status for its peer is below its version: local version 100 conflicts with "own,99;", but not
// with "own,100;" or "own,150;". Without a conflict the remote record is taken and the strategy
// has no say, so the tombstone in the "own,150;" row wins although the strategy is localWins.
std::vector<MergeCase> mergeCases()
{
    // When just one side is a tombstone the live record wins, even against the strategy: the
    // remoteWins row ends with the local record, and the defer row is resolved. Two tombstones
    // take the remote one, and the peer names choose the counter: own "b" after remote "a" counts
    // as removed, own "a" before remote "b" as updated. With latestWins a tie at 950 goes to the
    // remote side.
    return {
        {"absent record is added", NONE, live(500, REMOTE), "", remoteWins(), "", Winner::Remote, {1, 0, 0, 0, 0}, false},
        {"absent tombstone is added", NONE, gone(500, REMOTE), "", defer(), "", Winner::Remote, {1, 0, 0, 0, 0}, false},
        {"sender saw the local change", live(100, OWN), live(950, REMOTE), "own,100;", defer(), "", Winner::Remote,
            {0, 1, 0, 0, 0}, false},
        {"sender saw a later local change", live(100, OWN), gone(950, REMOTE), "own,150;", localWins(), "",
            Winner::Remote, {0, 1, 0, 0, 0}, false},
        {"live both sides, remote wins", live(100, OWN), live(950, REMOTE), "", remoteWins(), "", Winner::Remote,
            {0, 1, 0, 1, 1}, false},
        {"live both sides, sender behind", live(100, OWN), live(950, REMOTE), "own,99;", remoteWins(), "",
            Winner::Remote, {0, 1, 0, 1, 1}, false},
        {"live both sides, local wins", live(100, OWN), live(950, REMOTE), "", localWins(), "", Winner::Local,
            {0, 0, 0, 1, 1}, false},
        {"live both sides, latest: local newer", live(960, OWN), live(950, REMOTE), "", latestWins(), "",
            Winner::Local, {0, 0, 0, 1, 1}, false},
        {"live both sides, latest: remote newer", live(100, OWN), live(950, REMOTE), "", latestWins(), "",
            Winner::Remote, {0, 1, 0, 1, 1}, false},
        {"live both sides, latest: equal stamps", live(950, OWN), live(950, REMOTE), "", latestWins(), "",
            Winner::Remote, {0, 1, 0, 1, 1}, false},
        {"live both sides, creator: local creator", live(100, OWN, OWN), live(950, REMOTE, OWN), "", creatorWins(),
            "", Winner::Local, {0, 0, 0, 1, 1}, false},
        {"live both sides, creator: remote creator", live(100, OWN, REMOTE), live(950, REMOTE, REMOTE), "",
            creatorWins(), "", Winner::Remote, {0, 1, 0, 1, 1}, false},
        {"live both sides, creator: neither", live(100, OWN, "X"), live(950, REMOTE, "X"), "", creatorWins(), "",
            Winner::None, {0, 0, 0, 1, 1}, false},
        {"live both sides, custom: local", live(100, OWN), live(950, REMOTE), "", custom(true), "", Winner::Local,
            {0, 0, 0, 1, 1}, false},
        {"live both sides, custom: remote", live(100, OWN), live(950, REMOTE), "", custom(false), "", Winner::Remote,
            {0, 1, 0, 1, 1}, false},
        {"live both sides, deferred", live(100, OWN), live(950, REMOTE), "", defer(), "", Winner::None,
            {0, 0, 0, 1, 1}, false},
        {"local live, remote tombstone", live(100, OWN), gone(950, REMOTE), "", remoteWins(), "", Winner::Local,
            {0, 0, 0, 1, 1}, false},
        {"local tombstone, remote live", gone(100, OWN), live(950, REMOTE), "", defer(), "", Winner::Remote,
            {0, 1, 0, 1, 1}, false},
        {"tombstones, own name after remote", gone(100, "b"), gone(950, "a"), "", defer(), "b", Winner::Remote,
            {0, 0, 1, 1, 1}, true},
        {"tombstones, own name before remote", gone(100, "a"), gone(950, "b"), "", defer(), "a", Winner::Remote,
            {0, 1, 0, 1, 1}, false},
    };
}

void expectCounts(const Counts& want, const DataSyncStats& got, const char* name)
{
    EXPECT_EQ(want.added, got.added) << name;
    EXPECT_EQ(want.updated, got.updated) << name;
    EXPECT_EQ(want.removed, got.removed) << name;
    EXPECT_EQ(want.conflicts, got.conflicts) << name;
    EXPECT_EQ(want.resolved, got.resolved) << name;
}

} // namespace

// The last argument of applyDeltaRecord asks for the decision alone. The result must match the
// table, while the store, its status set, its dirty list and the manager's two lists stay as they
// were.
TEST(DataSyncManager, DryRunDecidesWithoutChangingTheStore)
{
    for (const MergeCase& c : mergeCases())
    {
        OneRecordMerge m(c);
        const std::string statusBefore = m.store().getSyncStatusSet().toString();
        DataSyncManager manager;
        DataSyncStats stats;
        const bool ok = manager.applyDeltaRecord(
            m.store(), m.remoteStatus, m.remote->updatePeer, m.delta.front(), *c.strategy, stats, true);
        EXPECT_EQ(c.winner != Winner::None, ok) << c.name;
        EXPECT_EQ(statusBefore, m.store().getSyncStatusSet().toString()) << c.name;
        EXPECT_TRUE(m.store().getDirtyRecords().empty()) << c.name;
        EXPECT_EQ(m.local, m.store().getRecord(uuidOf(1))) << c.name;
        EXPECT_EQ(0, m.remote->notices) << c.name;
        EXPECT_TRUE(manager.getAddedRecords().empty()) << c.name;
        EXPECT_TRUE(manager.getRemovedRecords().empty()) << c.name;
    }
}

TEST(DataSyncManager, OneRecordUnderEachRule)
{
    for (const MergeCase& c : mergeCases())
    {
        OneRecordMerge m(c);
        LogCapture log({"DataSync"});
        DataSyncManager manager;
        DataSyncStats stats;
        // Passing the store's current status set as the expected one gets past the mismatch check.
        const bool ok = manager.applyDeltaRecordSet(m.store(), m.store().getSyncStatusSet(), m.remoteStatus,
            m.remote->updatePeer, *c.strategy, m.delta, stats);
        EXPECT_EQ(1, stats.total) << c.name;
        DataSyncRecordPtr stored = m.store().getRecord(uuidOf(1));

        if (c.winner == Winner::None)
        {
            // Nothing applied; the local record is marked as conflicting and dirty.
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(1, stats.conflicts) << c.name;
            EXPECT_EQ(0, stats.updated + stats.added + stats.removed + stats.resolved) << c.name;
            EXPECT_EQ(m.local, stored) << c.name;
            EXPECT_EQ(1, m.local->notices) << c.name;
            // true reports an open conflict; a settled one is reported with false, as
            // StrategyOfTheRecordComesFirst shows.
            EXPECT_TRUE(m.local->lastNotice) << c.name;
            EXPECT_EQ(m.local, m.store().getDirtyRecords()[uuidOf(1)]) << c.name;
            // The remote stamp of 950 must not be recorded: the store would then claim to hold a
            // change it did not take.
            EXPECT_EQ(900, m.store().getSyncStatusSet().getVersion(REMOTE)) << c.name;
            EXPECT_EQ(1, log.count("[DataSync] Unable to resolve conflict for 00000000-0000-0000-0000-000000000001"));
            EXPECT_EQ(1, log.count("[DataSync] Unable to resolve 1 conflicts!")) << c.name;
            continue;
        }

        EXPECT_TRUE(ok) << c.name;
        expectCounts(c.counts, stats, c.name);
        // The sender's stamp is taken in, overwriting the larger one held.
        EXPECT_EQ(m.remote->updateVersion, m.store().getSyncStatusSet().getVersion(m.remote->updatePeer)) << c.name;
        if (c.winner == Winner::Remote)
        {
            // The store holds the sender's object itself, and it is dirty so that it gets saved.
            // That includes the row counted as removed: its tombstone stays stored.
            EXPECT_EQ(m.remote, stored) << c.name;
            EXPECT_EQ(m.remote, m.store().getDirtyRecords()[uuidOf(1)]) << c.name;
        }
        else
        {
            EXPECT_EQ(m.local, stored) << c.name;
            EXPECT_EQ(0, stored->deleted) << c.name;
            EXPECT_TRUE(m.store().getDirtyRecords().empty()) << c.name;
        }
        EXPECT_EQ(c.local.present ? 0u : 1u, manager.getAddedRecords().size()) << c.name;
        EXPECT_EQ(c.inRemovedList ? 1u : 0u, manager.getRemovedRecords().size()) << c.name;
        if (c.inRemovedList)
        {
            EXPECT_EQ(m.remote, manager.getRemovedRecords().front()) << c.name;
        }
    }
}

// A strategy set on the stored record takes precedence over the one passed to the call: remoteWins
// alone would replace the record, but its own localWins keeps it.
TEST(DataSyncManager, StrategyOfTheRecordComesFirst)
{
    MergeCase c{"", live(100, OWN), live(950, REMOTE), "", remoteWins(), "", Winner::Local, {}, false};
    OneRecordMerge m(c);
    m.local->strategy = localWins();
    LogCapture log({"DataSync"});
    DataSyncManager manager;
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(
        m.store(), m.store().getSyncStatusSet(), m.remoteStatus, REMOTE, *c.strategy, m.delta, stats));
    EXPECT_EQ(m.local, m.store().getRecord(uuidOf(1)));
    EXPECT_EQ(1, m.local->notices);
    EXPECT_FALSE(m.local->lastNotice);
    // Logged twice for one record: once in the dry run and once in the real pass.
    EXPECT_EQ(2, log.count("[DataSync] Using Record Specific Strategy for 00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(0, log.count("[DataSync] Using Group Specific Strategy"));
}

// With no records to carry stamps, the remote status set itself is merged, taking the larger
// version per peer: S becomes max(300, 500) = 500 and own stays at max(200, 150) = 200.
TEST(DataSyncManager, EmptyDeltaMergesTheRemoteStatus)
{
    ClockedStore c(OWN);
    c.store.getSyncStatusSet().updateStatusSet(REMOTE, 300);
    c.store.getSyncStatusSet().updateStatusSet(OWN, 200);
    DataSyncManager manager;
    DataSyncStats stats;
    DataSyncManager::RecordList delta;
    RemoteWinsSyncStrategy strategy;
    ASSERT_TRUE(manager.applyDeltaRecordSet(c.store, DataSyncStatusSet("S,300;own,200;"),
        DataSyncStatusSet("S,500;own,150;"), REMOTE, strategy, delta, stats));
    EXPECT_EQ("S,500;own,200;", c.store.getSyncStatusSet().toString());
    EXPECT_TRUE(c.store.getDirtyRecords().empty());
    expectCounts({0, 0, 0, 0, 0}, stats, "empty");
    EXPECT_EQ(0, stats.total);
}

TEST(DataSyncManager, RefusesADirtyStoreOrAnotherStatus)
{
    ClockedStore c(OWN);
    c.store.getSyncStatusSet().updateStatusSet("a", 2);
    c.store.getSyncStatusSet().updateStatusSet("b", 1);
    DataSyncManager manager;
    RemoteWinsSyncStrategy strategy;
    DataSyncManager::RecordList empty;

    {
        LogCapture log({"DataSync"});
        DataSyncStats stats;
        // The expected set lists its peers in another order, which makes no difference. The remote
        // status is empty, so this successful call leaves the store at a,2 and b,1 for the loop
        // below.
        EXPECT_TRUE(manager.applyDeltaRecordSet(
            c.store, DataSyncStatusSet("b,1;a,2;"), DataSyncStatusSet(), REMOTE, strategy, empty, stats));
        EXPECT_TRUE(log.lines().empty());
    }
    // The first three have a peer missing, a version too high and a peer too many. The extra
    // "c,0;" shows that version 0 is not the same as no entry.
    for (const char* expected : {"a,2;", "a,2;b,2;", "a,2;b,1;c,0;", ""})
    {
        LogCapture log({"DataSync"});
        DataSyncStats stats;
        DataSyncManager::RecordList delta{record(1, 5, REMOTE)};
        EXPECT_FALSE(manager.applyDeltaRecordSet(
            c.store, DataSyncStatusSet(expected), DataSyncStatusSet(), REMOTE, strategy, delta, stats));
        EXPECT_EQ(1, log.count("[DataSync] Requested Status Set Mismatch!")) << expected;
        EXPECT_EQ(0u, c.store.totalCount());
        EXPECT_EQ(0, stats.total);
    }

    auto dirty = record(7, 1, OWN);
    c.store.insert(dirty);
    c.store.markRecordAsDirty(dirty);
    LogCapture log({"DataSync"});
    DataSyncStats stats;
    // The expected set matches here, leaving the dirty record as the sole reason to refuse. With
    // an empty delta "S,9;" would be merged if the call went on; the -1 below shows that it was
    // not.
    EXPECT_FALSE(manager.applyDeltaRecordSet(
        c.store, c.store.getSyncStatusSet(), DataSyncStatusSet("S,9;"), REMOTE, strategy, empty, stats));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("[DataSync] Store has 1 or more dirty records before Sync!", log.lines()[0].text);
    EXPECT_EQ(Poco::Message::PRIO_WARNING, log.lines()[0].priority);
    EXPECT_EQ(1u, c.store.getDirtyRecords().size());
    EXPECT_EQ(-1, c.store.getSyncStatusSet().getVersion("S"));
}

TEST(DataSyncManager, UnresolvedConflictAppliesNothing)
{
    ClockedStore c(OWN);
    auto conflicting = record(1, 100, OWN);
    auto untouched = record(2, 100, OWN);
    c.store.insert(conflicting);
    c.store.insert(untouched);
    c.store.getSyncStatusSet().updateStatusSet(OWN, 100);
    // The addable record 3 comes first, so a single pass that applied as it went would already
    // have stored it.
    DataSyncManager::RecordList delta{record(3, 800, REMOTE), record(1, 900, REMOTE), record(2, 950, REMOTE)};
    DataSyncManager manager;
    DataSyncStats stats;
    DeferSyncStrategy strategy;
    // The sender has seen none of the own peer's changes: both live pairs conflict.
    EXPECT_FALSE(manager.applyDeltaRecordSet(
        c.store, c.store.getSyncStatusSet(), DataSyncStatusSet(), REMOTE, strategy, delta, stats));
    EXPECT_EQ(3, stats.total);
    EXPECT_EQ(2, stats.conflicts);
    EXPECT_EQ(0, stats.added);
    EXPECT_EQ(2u, c.store.totalCount()); // record 3 was not added
    EXPECT_EQ(2u, c.store.getDirtyRecords().size());
    EXPECT_EQ(conflicting, c.store.getRecord(uuidOf(1)));
    EXPECT_EQ("own,100;", c.store.getSyncStatusSet().toString());
    EXPECT_TRUE(manager.getAddedRecords().empty());
}

TEST(DataSyncManager, RealPassSeesEarlierRecordsOfTheSameDelta)
{
    // The same identifier twice: both look new to the dry run; in the real pass the
    // second meets the first.
    ClockedStore c(OWN);
    auto first = record(1, 500, REMOTE);
    auto second = record(1, 600, REMOTE);
    DataSyncManager::RecordList delta{first, second};
    DataSyncManager manager;
    DataSyncStats stats;
    RemoteWinsSyncStrategy strategy;
    // The sender's status covers S up to 600, so the first record's stamp of 500 is known to it
    // and the second replaces the first without a conflict.
    ASSERT_TRUE(manager.applyDeltaRecordSet(
        c.store, c.store.getSyncStatusSet(), DataSyncStatusSet("S,600;"), REMOTE, strategy, delta, stats));
    EXPECT_EQ(second, c.store.getRecord(uuidOf(1)));
    EXPECT_EQ(2, stats.total);
    EXPECT_EQ(1, stats.added);
    EXPECT_EQ(1, stats.updated);
    EXPECT_EQ(0, stats.conflicts);
    EXPECT_EQ(1u, manager.getAddedRecords().size());
    // The record to save is the one the store now holds, not the first one added.
    EXPECT_EQ(second, c.store.getDirtyRecords()[uuidOf(1)]);
}

TEST(DataSyncManager, FailureInTheRealPassKeepsEarlierRecords)
{
    ClockedStore c(OWN);
    auto first = record(1, 500, REMOTE);
    auto second = record(1, 600, REMOTE);
    auto third = record(2, 700, REMOTE);
    DataSyncManager::RecordList delta{first, second, third};
    DataSyncManager manager;
    DataSyncStats stats;
    DeferSyncStrategy strategy;
    LogCapture log({"DataSync"});
    // The dry run finds the store empty and passes all three. In the real pass the second record
    // meets the first, whose S stamp of 500 is missing from the empty remote status, and defer
    // leaves that conflict open. There is no rollback, and the third record is not reached.
    EXPECT_FALSE(manager.applyDeltaRecordSet(
        c.store, c.store.getSyncStatusSet(), DataSyncStatusSet(), REMOTE, strategy, delta, stats));
    EXPECT_EQ(1, log.count("[DataSync] Failed to Apply Delta Record in Pass2"));
    EXPECT_EQ(first, c.store.getRecord(uuidOf(1)));
    EXPECT_FALSE(c.store.getRecord(uuidOf(2)));
    EXPECT_EQ(1u, c.store.getDirtyRecords().size());
    EXPECT_EQ(1, stats.added);
    EXPECT_EQ(1, stats.conflicts);
}

// Each applied record overwrites its peer's entry with its own stamp, so the order of the delta
// matters: 900 then 400 leaves S at 400.
TEST(DataSyncManager, StatusEntryFollowsTheLastRecordOfAPeer)
{
    ClockedStore c(OWN);
    DataSyncManager::RecordList delta{record(1, 900, REMOTE), record(2, 400, REMOTE)};
    DataSyncManager manager;
    DataSyncStats stats;
    RemoteWinsSyncStrategy strategy;
    ASSERT_TRUE(manager.applyDeltaRecordSet(
        c.store, c.store.getSyncStatusSet(), DataSyncStatusSet("S,900;"), REMOTE, strategy, delta, stats));
    // The remote status itself is not merged after a non-empty delta.
    EXPECT_EQ("S,400;", c.store.getSyncStatusSet().toString());
    EXPECT_EQ(2, stats.added);
    EXPECT_EQ(2u, c.store.getDirtyRecords().size());
}

TEST(DataSyncManager, DeltaForAnotherSide)
{
    ClockedStore c(OWN);
    ASSERT_TRUE(c.store.addNewRecord(boost::make_shared<DataSyncRecord>(uuidOf(1))));
    c.now = 2000;
    ASSERT_TRUE(c.store.addNewRecord(boost::make_shared<DataSyncRecord>(uuidOf(2))));
    c.store.insert(record(3, 1500, REMOTE));
    c.store.getSyncStatusSet().updateStatusSet(REMOTE, 1500);

    DataSyncManager manager;
    // The other side has own up to 1000 and S up to 1500, so it lacks just record 2, stamped
    // own,2000.
    DataSyncManager::RecordList lacking = manager.getDeltaRecordSet(c.store, DataSyncStatusSet("own,1000;S,1500;"));
    ASSERT_EQ(1u, lacking.size());
    EXPECT_EQ(uuidOf(2), lacking.front()->id);
    EXPECT_EQ(3u, manager.getDeltaRecordSet(c.store, DataSyncStatusSet()).size());
    EXPECT_TRUE(manager.getDeltaRecordSet(c.store, c.store.getSyncStatusSet()).empty());
}
