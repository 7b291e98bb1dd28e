// The server-to-local half end to end against the loopback server: what
// another client changes on the server arrives in the sync folder, the stored
// status set follows the server's, and the continuation rounds page through a
// large delta.
#include <cmath>
#include <thread>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include "store/FSSyncRecord.h"
#include "SyncFixture.h"

using FerryTest::SyncTree;
using Varmel::Sync::FSWorker;

namespace {

class ServerToLocal : public FerryTest::SyncFixture
{
protected:
    // Live records the server holds at or below the folder: what a first
    // delta carries.
    std::size_t serverRecordCount()
    {
        std::size_t count = 0;
        for (const auto& item : server.records(USER))
            if (!item.deleted && (item.path == own || item.path.compare(0, own.size() + 1, own + "/") == 0))
                ++count;
        return count;
    }
};

// Shuts the worker down from another thread, as the controller would, when
// one event is posted, and then lets the pass go on.
class StopOnEvent : public Varmel::Sync::ScanEventSink
{
public:
    StopOnEvent(FSWorker& worker, int code, const std::string& text) : m_worker(worker), m_code(code), m_text(text)
    {
        Varmel::Sync::setUiEventSink(this);
    }
    ~StopOnEvent() override { Varmel::Sync::setUiEventSink(nullptr); }

    void uiPostEvent(int code, const std::string& text, int, bool) override
    {
        if (m_stopped || code != m_code || text != m_text)
            return;
        m_stopped = true;
        std::thread([this] { m_worker.shutdown(); }).join();
    }

private:
    FSWorker& m_worker;
    int m_code;
    std::string m_text;
    bool m_stopped = false;
};

} // namespace

TEST_F(ServerToLocal, NewChangedAndDeletedItemsArriveAndAnIdlePassChangesNothing)
{
    serverWrite("a.txt", "alpha");
    serverWrite("Docs/b.txt", "bravo bravo");
    serverWrite("Docs/Deep/c.bin", std::string("\0\1\2three", 8));
    serverMkdir("Empty");
    serverWrite("Old/gone.txt", "to be deleted");

    EXPECT_TRUE(pass());
    expectInStep();
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));

    // Another client changes, adds and deletes.
    serverWrite("a.txt", "alpha, longer now");
    serverWrite("Docs/b.txt", "BRAVO BRAVO");     // same size, new time
    serverWrite("Docs/new.txt", "new");
    serverRemove("Old");
    serverRemove("Docs/Deep/c.bin");
    server.recorder().clear();

    EXPECT_TRUE(pass());
    expectInStep();
    EXPECT_FALSE(localExists("Old"));
    EXPECT_EQ("BRAVO BRAVO", readLocal("Docs/b.txt"));
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));

    // Asked directly, the unchanged folder's delta brings no work.
    server.recorder().clear();
    bool accepted = false;
    EXPECT_FALSE(worker->doGetSyncDelta(own, accepted));
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(worker->deltaList().empty());
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));

    // Nothing changed on the server: the folder list says so, no delta and
    // no download is asked for, and nothing changes locally.
    const SyncTree before = localTree(true);
    server.recorder().clear();
    pass();
    EXPECT_EQ(1, requestCount("/app/sync/getsyncfolderlist"));
    EXPECT_EQ(0, requestCount("/app/sync/getsyncdelta"));
    EXPECT_EQ(0, requestCount("/core/downloadfile"));
    EXPECT_TRUE(before == localTree(true)) << before.differences(localTree(true));
    expectInStep();
}

TEST_F(ServerToLocal, ARenameOnTheServerMovesTheLocalItem)
{
    serverWrite("Docs/a.txt", "a");
    serverWrite("Docs/Sub/b.txt", "b");
    ASSERT_TRUE(pass());

    serverMove("Docs/a.txt", "Docs/renamed.txt");
    serverMove("Docs/Sub", "Moved");
    EXPECT_TRUE(pass());
    expectInStep();
    EXPECT_FALSE(localExists("Docs/a.txt"));
    EXPECT_FALSE(localExists("Docs/Sub"));
    EXPECT_EQ("b", readLocal("Moved/b.txt"));
}

TEST_F(ServerToLocal, TimesAttributesAndMarksOfOtherClientsArrive)
{
    const long long time = serverWrite("tool.sh", "#!/bin/sh\n");
    serverMeta("tool.sh", "Bob's desktop", "", "x,");
    ASSERT_TRUE(pass());
    EXPECT_EQ(time, localTime("tool.sh"));
    struct stat status;
    ASSERT_EQ(0, ::stat(localPath("tool.sh").c_str(), &status));
    EXPECT_NE(0, status.st_mode & S_IXUSR);
    const auto downloads = activities(Varmel::Sync::FSActivity::TypeDownload);
    ASSERT_EQ(1u, downloads.size());
    EXPECT_EQ("tool.sh (10 B)", downloads[0]->message);
    EXPECT_EQ("My Files/tool.sh", downloads[0]->fullPath);
    EXPECT_EQ("Bob's desktop", downloads[0]->friendly);
    const auto stored = db->getFSSyncRecord(serverPath("tool.sh"));
    ASSERT_TRUE(stored);
    EXPECT_EQ("x,", stored->getAttribs());
    EXPECT_EQ("Bob's desktop", stored->getFriendlyName());
    // The summary of the pass.
    EXPECT_TRUE(events.contains(4, "1 changed "));
    // The folder's part of the cache is gone.
    EXPECT_FALSE(Poco::File(cacheFolder() + "/My Files").exists());
}

TEST_F(ServerToLocal, ALargeDeltaArrivesPageByPage)
{
    server.sync().setPageSize(3);
    for (int i = 0; i < 8; ++i)
        serverWrite("Docs/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    serverRemove("Docs/f7.txt");
    const std::size_t records = serverRecordCount();

    EXPECT_TRUE(pass());
    expectInStep();
    const auto rounds = requestsTo("/app/sync/getsyncdelta");
    EXPECT_EQ(static_cast<std::size_t>(std::ceil(records / 3.0)), rounds.size());
    // Each round posts where the one before left off.
    for (std::size_t i = 1; i < rounds.size(); ++i)
        EXPECT_NE(rounds[i - 1].body, rounds[i].body);
}

TEST_F(ServerToLocal, AStopBetweenRoundsIsHonouredAndARestartGoesOn)
{
    server.sync().setPageSize(2);
    for (int i = 0; i < 6; ++i)
        serverWrite("f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    {
        StopOnEvent stop(*worker, 13, "Processing Changes");
        pass();
    }
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));
    EXPECT_NE("", storedStatus());
    EXPECT_NE(serverStatus(), storedStatus());
    // The first page arrived, and no more.
    const std::size_t arrived = localTree().entries.size();
    EXPECT_LE(1u, arrived);
    EXPECT_GE(2u, arrived);

    restartWorker();
    EXPECT_TRUE(pass());
    expectInStep();
}

TEST_F(ServerToLocal, FoldersGivenWithATrailingSlashSyncAlike)
{
    worker->shutdown();
    Varmel::Sync::WorkerServices services;
    services.clock = &clock;
    services.scan.clock = &clock;
    services.ownThread = false;
    worker.reset(new FSWorker(syncRoot() + "/", dataPath() + "/", db, false, services));
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders", "Team Folder", "teamacct"));
    EXPECT_EQ(syncRoot(), worker->syncRoot());
    EXPECT_EQ(dataPath(), worker->dataPath());
    serverWrite("Docs/a.txt", "a");
    EXPECT_TRUE(pass());
    expectInStep();
}
