/*
 * Runs a browser data store against the test server and checks its cached listings, a download,
 * changes to items, the codes init answers with and the queue of jobs it feeds to a worker pool.
 * The fixture prepares one folder with one file; a test then calls init(settings), without which
 * the store has no connector and refuses. Cached and fetched listings are told apart by the number
 * of recorded requests, which runs on through a test, so an expected count is a total. The job
 * test needs no server: its scripted jobs start, end or refuse on command.
 */
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <set>
#include "support/FailingLog.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/FSSimulWorker.h"
#include "worker/ScriptedJobs.h"
#include "worker/UiEventRecorder.h"
#include "worker/WorkerServerFixture.h"

using FerryTest::Fault;

namespace {

// Gathers the names in a set, so that a comparison does not depend on the order of the listing.
std::set<std::string> names(const RecordList& entries)
{
    std::set<std::string> out;
    for (const RecordPtr& entry : entries) out.insert((*entry)["name"]);
    return out;
}

} // namespace

class FSBrowserDataStoreTest : public FerryTest::WorkerServerFixture
{
protected:
    FSBrowserDataStoreTest()
    {
        server.makeFolder(USER, "/ann@example/Docs");
        server.putFile(USER, "/ann@example/Docs/a.txt", "alpha");
    }

    std::string folder() const { return "/ann@example/Docs"; }

    // Left without init here, because one test needs a store that has no connector.
    FSBrowserDataStore store;
};

TEST_F(FSBrowserDataStoreTest, ListingsComeFromTheCacheUntilARefreshAsksAgain)
{
    ASSERT_EQ(1, store.init(settings));
    RecordList entries, meta;
    std::string error;
    // The fifth argument asks for a refresh. It is false here, but nothing is cached yet, so this
    // call still makes the one request counted below.
    ASSERT_TRUE(store.getFileList(folder(), entries, meta, error, false, false));
    EXPECT_EQ(std::set<std::string>{"a.txt"}, names(entries));
    EXPECT_EQ(1, requestCount("/core/getfilelist"));

    // The server changes behind the store's back; the cache still answers.
    server.putFile(USER, "/ann@example/Docs/b.txt", "beta");
    RecordList again, againMeta;
    ASSERT_TRUE(store.getFileList(folder(), again, againMeta, error, false, false));
    EXPECT_EQ(std::set<std::string>{"a.txt"}, names(again));
    EXPECT_EQ(1, requestCount("/core/getfilelist"));

    // A refresh asks again and replaces the cached listing.
    RecordList fresh, freshMeta;
    ASSERT_TRUE(store.getFileList(folder(), fresh, freshMeta, error, true, false));
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt"}), names(fresh));
    RecordList cached, cachedMeta;
    ASSERT_TRUE(store.getFileList(folder(), cached, cachedMeta, error, false, false));
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt"}), names(cached));
    // Two requests are the first listing and the refresh; the cached reads after each added none.
    EXPECT_EQ(2, requestCount("/core/getfilelist"));

    // Clearing one path sends the next listing of it to the server.
    store.clearCacheForPath(folder());
    ASSERT_TRUE(store.getFileList(folder(), cached, cachedMeta, error, false, false));
    EXPECT_EQ(3, requestCount("/core/getfilelist"));
    // The listing fetched just before is cached again, so a fourth request can only come from
    // dropping the whole cache.
    store.clearAllCache();
    ASSERT_TRUE(store.getFileList(folder(), cached, cachedMeta, error, false, false));
    EXPECT_EQ(4, requestCount("/core/getfilelist"));
}

TEST_F(FSBrowserDataStoreTest, AFailedRefreshLeavesNoCachedListing)
{
    ASSERT_EQ(1, store.init(settings));
    RecordList entries, meta;
    std::string error;
    ASSERT_TRUE(store.getFileList(folder(), entries, meta, error, false, false));

    Fault fault = Fault::answer("/core/getfilelist", 500, "broken");
    // One failure only: the refresh uses it up, and the listing after it gets a real answer. The
    // fault is added after the first listing, which would otherwise take it.
    fault.times = 1;
    server.addFault(fault);
    EXPECT_FALSE(store.getFileList(folder(), entries, meta, error, true, false));
    // The failed request is recorded too, so it counts as the second.
    EXPECT_EQ(2, requestCount("/core/getfilelist"));

    // Nothing cached any more: the next listing goes to the server, and it works again.
    ASSERT_TRUE(store.getFileList(folder(), entries, meta, error, false, false));
    EXPECT_EQ(3, requestCount("/core/getfilelist"));
    EXPECT_EQ(std::set<std::string>{"a.txt"}, names(entries));
}

TEST_F(FSBrowserDataStoreTest, DownloadsOneFileWithoutAnApplicationName)
{
    ASSERT_EQ(1, store.init(settings));
    FerryTest::TempDir dir;
    std::string error;
    ASSERT_TRUE(store.downloadFile(folder(), "a.txt", dir / "a.txt", error, nullptr)) << error;
    EXPECT_EQ("alpha", dir.read("a.txt"));
    for (const FerryTest::RecordedRequest& request : server.recorder().all())
        EXPECT_EQ(std::string::npos, request.target.find("app=")) << request.target;

    EXPECT_FALSE(store.downloadFile(folder(), "missing.txt", dir / "missing.txt", error, nullptr));
    // Position 0 means that the message begins with "Failed"; the word further on would not do.
    EXPECT_EQ(0u, error.find("Failed")) << error;
}

TEST_F(FSBrowserDataStoreTest, AStoreWithoutAConnectorRefusesEverything)
{
    RecordList entries, meta, lists;
    std::string error;
    EXPECT_FALSE(store.getFileList(folder(), entries, meta, error, false, false));
    EXPECT_FALSE(store.downloadFile(folder(), "a.txt", "/nonexistent/a.txt", error, nullptr));
    EXPECT_FALSE(store.createFolder(folder(), "New"));
    EXPECT_FALSE(store.deleteItem(folder(), "a.txt"));
    EXPECT_FALSE(store.lockFile(folder() + "/a.txt"));
    EXPECT_FALSE(store.getFavoritesList(lists));
    EXPECT_FALSE(store.quickEdit("/tmp", folder() + "/a.txt"));
    EXPECT_EQ("", store.getLastError());
    // The test server is up all the while, so no recorded listing request means that the store
    // itself refused.
    EXPECT_EQ(0, requestCount("/core/getfilelist"));
}

TEST_F(FSBrowserDataStoreTest, FileOperationsReachTheServer)
{
    ASSERT_EQ(1, store.init(settings));
    ASSERT_TRUE(store.createFolder(folder(), "New"));
    FerryTest::TreeItem item;
    EXPECT_TRUE(server.item(USER, folder() + "/New", item));
    ASSERT_TRUE(store.renameRemoteFile(folder(), "a.txt", "c.txt"));
    EXPECT_TRUE(server.item(USER, folder() + "/c.txt", item));
    ASSERT_TRUE(store.deleteItem(folder(), "c.txt"));
    EXPECT_FALSE(server.item(USER, folder() + "/c.txt", item));
    // The item went with the first delete, so deleting it again fails.
    EXPECT_FALSE(store.deleteItem(folder(), "c.txt"));

    // The folder request carries the store's date: today, in UTC.
    int folderRequests = 0;
    for (const FerryTest::RecordedRequest& request : server.recorder().all())
        if (request.path == "/app/explorer/createfolder")
        {
            ++folderRequests;
            // Only the first two digits of the year are compared, so the test does not depend on
            // the day it runs.
            EXPECT_NE(std::string::npos, request.body.find("date=20")) << request.body;
        }
    // Without this count the loop would pass even if no folder request had been recorded.
    EXPECT_EQ(1, folderRequests);

    int launched = 0;
    // quickEdit passes on the launcher's answer, so a wrong argument or a connector not logged in
    // shows as false below. The launcher refers to a local counter and must not be called after
    // this test.
    store.setQuickEditLauncher([&](Quellstor::QSConnectorPtr connector, const std::string& editFolder,
                                   const std::string& path) {
        ++launched;
        return connector && connector->isAuthenticated() && editFolder == "/edit" && path == "/x";
    });
    EXPECT_TRUE(store.quickEdit("/edit", "/x"));
    EXPECT_EQ(1, launched);
}

TEST_F(FSBrowserDataStoreTest, InitAnswersByHowTheLoginEnded)
{
    struct Row
    {
        const char* what;
        std::function<void()> arrange;
        // A refused login and a missing second factor share -2 and the same log line; only a
        // timed-out device session has -3 and an event.
        int expected;
        const char* logLine;
        int events8;
    };
    server.addAccount("tf", "pw");
    server.setTwoFactor("tf", "123456");
    const std::string stale = server.issueDeviceCode(USER, false);
    const Row rows[] = {
        {"logged in", [] {}, 1, nullptr, 0},
        {"refused", [&] { config()["password"] = "wrong"; }, -2, "2FA needed or Bad Login or Bad Device Auth Code", 0},
        {"second factor", [&] { config()["profile"] = "tf"; config()["password"] = "pw"; }, -2,
         "2FA needed or Bad Login or Bad Device Auth Code", 0},
        {"device session timed out", [&] { config()["loginmode"] = "1"; config()["devauthcode"] = stale; }, -3,
         "Device Auth Code Session Timeout", 1},
        {"no server", [&] { config()["url"] = "http://127.0.0.1:1"; }, -1, nullptr, 0},
    };
    // A copy, since the rows write into the settings themselves. Without putting it back, the
    // device session row would still log in with the profile "tf" of the row before.
    const Record original = config();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        config() = original;
        row.arrange();
        // The log capture and the recorder are in place before init and new for each row, so the
        // counts are that row's own.
        FerryTest::LogCapture log({""});
        FerryTest::UiEventRecorder events;
        FSBrowserDataStore fresh;
        EXPECT_EQ(row.expected, fresh.init(settings));
        if (row.logLine)
        {
            EXPECT_TRUE(log.contains(row.logLine));
        }
        EXPECT_EQ(row.events8, events.count(8));
    }
}

TEST(FSBrowserDataStoreJobs, TickHandsTheOldestJobToThePoolAndDropsARefusedOne)
{
    FerryTest::ScriptedJobs jobs;
    Varmel::Sync::FSSimulWorker pool(&jobs, 1, RecordList());
    RecordList config{RecordPtr(new Record{{"url", "http://127.0.0.1:1"}})};
    ASSERT_EQ(1, pool.init(Quellstor::QSConnectorPtr(new Quellstor::QSConnector(config, false, "tests", {}))));
    FSBrowserDataStore store;
    for (const char* name : {"first", "second", "third"})
    {
        // The scripted jobs are released and listed by this path.
        Varmel::Sync::ActiveThreadContext job;
        job.remotePath = name;
        store.addJob(job);
    }
    FerryTest::LogCapture log({"BROWSER"});

    store.tickTimer(&pool);
    EXPECT_EQ(std::vector<std::string>{"first"}, jobs.started());
    EXPECT_EQ(2u, store.pendingJobCount());
    store.tickTimer(&pool);   // the only slot is busy: nothing happens
    EXPECT_EQ(2u, store.pendingJobCount());

    // The job keeps the only slot until it is released, so the release has to come before the
    // wait.
    jobs.release("first");
    ASSERT_TRUE(pool.waitForAllJobs());
    jobs.refuseStart(true);
    // "second" leaves the queue although its start is refused: two pending jobs become one, and
    // "third" is next.
    store.tickTimer(&pool);
    EXPECT_EQ(1u, store.pendingJobCount()) << "a refused job is not retried";
    EXPECT_TRUE(log.contains("BROWSER: Failed to start pending job"));

    jobs.refuseStart(false);
    // Released before it starts, so that "third" can run to its end and the last wait returns.
    jobs.release("third");
    store.tickTimer(&pool);
    EXPECT_EQ(0u, store.pendingJobCount());
    EXPECT_EQ((std::vector<std::string>{"first", "third"}), jobs.started());
    EXPECT_TRUE(pool.waitForAllJobs());
}

// A stop drops the store, and its connector with it, whatever the log does.
TEST_F(FSBrowserDataStoreTest, AStoreGoesWhileItsLogFails)
{
    // Held by pointer, so that the test picks the moment the store is destroyed.
    std::unique_ptr<FSBrowserDataStore> own(new FSBrowserDataStore);
    ASSERT_EQ(1, own->init(settings));
    FerryTest::FailingLog log;
    // The log fails only from here on, after the login has gone through.
    log.fail();
    own.reset();
    // Shows that destroying the store did try to log; with no refused line the test would prove
    // nothing.
    EXPECT_GT(log.refused(), 0);
}
