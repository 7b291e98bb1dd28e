/*
 * Runs four threads against one database object and then checks that no write was lost or mixed
 * up. Each thread works in rounds on a folder of its own: it reloads what its earlier rounds
 * saved, adds records, saves, then uses the activity log, the settings and the counters. The
 * threads only count failures; the main thread joins them first and then compares table rows and
 * getters with totals worked out from the loop constants.
 */
#include <atomic>
#include <thread>

#include <Poco/Event.h>

#include "core/DataSyncStore.h"
#include "store/FSActivity.h"
#include "store/FSSyncDBFixture.h"

using namespace FerryTest;
using Varmel::DataSync::DataSyncStore;
using Varmel::Sync::FSActivity;
using Varmel::Sync::FSActivityPtr;

namespace {

class FSSyncDBThreads : public SyncDBTest
{
};

} // namespace

// The scan, the sync worker and the controller share one object: each thread
// saves and reloads its own folder, logs activity, writes settings and the
// counters while the others do the same.
TEST_F(FSSyncDBThreads, SharedObjectServesSeveralThreadsAtOnce)
{
    // These give 4 * 12 * 10 = 480 objects, 120 in each folder, and 4 * 12 = 48 activity rows.
    const int kThreads = 4, kRounds = 12, kPerRound = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            const std::string folder = "F" + std::to_string(t);
            Poco::Event event;
            for (int round = 0; round < kRounds; ++round)
            {
                // A fresh store each round, so its count comes from the database: round 3 must
                // load 30 records.
                DataSyncStore store;
                // Every earlier save of this folder is there in full.
                if (!db.getDataStore(folder, "laptop", store) ||
                    store.totalCount() != static_cast<Poco::UInt64>(round * kPerRound))
                    ++failures;
                for (int i = 0; i < kPerRound; ++i)
                    store.addSyncRecord(
                        makeRecord(folder, folder + "/r" + std::to_string(round) + "_" + std::to_string(i)));
                store.getSyncStatusSet().updateStatusSet("server", round + 1);
                int count = 0;
                // count must be 10, this round's new records, although the store also holds the
                // earlier ones.
                if (!db.saveDataStore(folder, store, count, event, "", false) || count != kPerRound)
                    ++failures;

                FSActivityPtr entry(
                    new FSActivity(FSActivity::LevelNormal, FSActivity::TypeDownload, "m", folder, ""));
                if (!db.activityAdd(entry))
                    ++failures;
                db.setConfigValue("thread", folder, std::to_string(round));
                db.setIgnoredFileCount(static_cast<unsigned long>(t), t % 2 == 0);
                std::vector<Varmel::Sync::FSSyncRecordPtr> children;
                db.getFSAllChildren(folder, children);
                if (db.getTotalFSFiles() < 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), std::to_string(kThreads * kRounds * kPerRound));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), std::to_string(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t)
    {
        const std::string folder = "F" + std::to_string(t);
        // Rounds count from 0, so the last value written is 11.
        EXPECT_EQ(db.getConfigValue("thread", folder, ""), std::to_string(kRounds - 1));
        std::string text;
        ASSERT_TRUE(db.getStatusSet(folder, text));
        EXPECT_EQ(text.substr(text.find("server,")), "server," + std::to_string(kRounds) + ";");
        DataSyncStore store;
        ASSERT_TRUE(db.getDataStore(folder, "laptop", store));
        EXPECT_EQ(store.totalCount(), static_cast<Poco::UInt64>(kRounds * kPerRound));
    }
    db.updateStats();
    EXPECT_EQ(db.getTotalFSFiles(), kThreads * kRounds * kPerRound);
}
