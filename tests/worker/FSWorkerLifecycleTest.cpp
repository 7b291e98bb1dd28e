// The worker object: start-up outcomes against the loopback server, shut-down,
// settings, the status text, wake-ups, the scan restart and the HTTP set-up.
#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/ServerSocket.h>
#include "scan/DirChangeNotification.h"
#include "scan/FolderCacheActivity.h"
#include "worker/ForceDirChangeNotification.h"
#include "worker/RefreshLockActivity.h"
#include "worker/WorkerHelpers.h"
#include "WorkerFixture.h"

using Varmel::Sync::FSWorker;
using Varmel::Sync::LOGIN_ACCEPTED_EVENT;
using Varmel::Sync::LOGIN_REFUSED_EVENT;

namespace {

using FSWorkerLifecycle = FerryTest::WorkerFixture;

// A port on 127.0.0.1 that nothing listens on.
unsigned short closedPort()
{
    // Port 0 lets the system pick a free port, so address() has to be asked for the real number
    // while the socket is still bound.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short port = socket.address().port();
    // Closing before the return is what makes a later connect to this port fail, which the
    // "unreachable server" case needs for its "Connection refused" line.
    socket.close();
    return port;
}

} // namespace

// Runs startup() once per row with a fresh worker and compares its return value, the thread and
// monitor, the login state, the events and one log line. Each row also ends in shutdown(), so
// stopping is checked for refused starts as well as good ones.
TEST_F(FSWorkerLifecycle, StartupOutcomes)
{
    server.addAccount("tf", "pw");
    server.setTwoFactor("tf", "123456");
    // This code comes from the server itself, unlike "bogus" in the "device code" row. The two
    // rows therefore end differently: event 8 and a session timeout here, event 7 and a failed
    // login there.
    const std::string stale = server.issueDeviceCode(USER, false);
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort());

    struct Case
    {
        const char* name;
        Record settings; // replaces these keys
        // The three flags are separate because a start can succeed without a login: the
        // unreachable server gives true, true, false, so the worker runs unauthenticated, while a
        // refused login gives false for all three.
        bool result;
        // Stands for both the worker thread and the monitor, which are expected to be present or
        // absent together.
        bool thread;
        bool authenticated;
        std::vector<std::pair<int, std::string>> events; // besides event 16 and the status events
        std::string errorLine;
    };
    const Case cases[] = {
        {"good login", {}, true, true, true, {{LOGIN_ACCEPTED_EVENT, server.url()}}, ""},
        {"refused login", {{"password", "wrong"}}, false, false, false,
         {{LOGIN_REFUSED_EVENT, USER}, {4, "Login Failed, relogin"}, {7, ""}},
         "Authenticated Failed or bad 2FA code or bad Device Auth Code"},
        {"second factor", {{"profile", "tf"}, {"password", "pw"}}, false, false, false,
         {{4, "Login Failed, relogin"}, {7, ""}}, "Authenticated Failed or bad 2FA code or bad Device Auth Code"},
        {"device code", {{"loginmode", "1"}, {"devauthcode", "bogus"}}, false, false, false,
         {{4, "Login Failed, relogin"}, {7, ""}}, "Authenticated Failed or bad 2FA code or bad Device Auth Code"},
        {"device session timed out", {{"loginmode", "1"}, {"devauthcode", stale}}, false, false, false,
         {{4, "Device Session Timedout, relogin"}, {8, ""}}, "Device Auth Code Session Timeout"},
        {"unreachable server", {{"url", unreachable}}, true, true, false, {}, "Authenticated Failed: Connection refused"},
        {"single sign-on without cookies", {{"loginmode", "2"}}, false, false, false, {},
         "Failed to initialize server connection"},
    };
    for (const Case& c : cases)
    {
        // The row's keys go into a copy of the fixture's record, so a wrong password or another
        // login mode does not carry over into the next row.
        RecordList own{RecordPtr(new Record(config()))};
        for (const auto& kv : c.settings)
            (*own.front())[kv.first] = kv.second;
        // The shutdown of the previous row's worker also leaves events and log lines, so both are
        // emptied before the next worker is made.
        events.clear();
        log.clear();
        {
            auto worker = makeWorker(true);
            EXPECT_EQ(c.result, worker->startup(own, false, "", "", "")) << c.name;
            EXPECT_EQ(c.thread, worker->isRunning()) << c.name;
            EXPECT_EQ(c.thread, worker->hasMonitor()) << c.name;
            EXPECT_EQ(c.authenticated, worker->isAuthenticated()) << c.name;
            std::vector<std::pair<int, std::string>> seen;
            for (const auto& e : events.events())
            {
                if (e.code != 16)
                    seen.emplace_back(e.code, e.message);
                // A worker that does not start does not try again: only a restart does.
                if (e.code == LOGIN_REFUSED_EVENT)
                {
                    EXPECT_EQ(Varmel::Sync::NO_LOGIN_RETRY, e.level) << c.name;
                }
            }
            // Compares whole lists, so order and number count too: a refused password must give
            // the refusal first, then event 4, then event 7, and nothing else apart from event 16.
            EXPECT_EQ(c.events, seen) << c.name;
            // An empty errorLine means the row makes no statement about the log, not that the log
            // must be free of errors.
            if (!c.errorLine.empty())
            {
                EXPECT_TRUE(log.contains(c.errorLine)) << c.name;
            }
            // shutdown() reports success even where startup() returned false and no thread was
            // ever running.
            EXPECT_TRUE(worker->shutdown()) << c.name;
            EXPECT_FALSE(worker->isRunning()) << c.name;
        }
    }
}

TEST_F(FSWorkerLifecycle, ShutdownStopsInOrderAndTwice)
{
    auto worker = makeWorker(true);
    ASSERT_TRUE(worker->startup(settings, false, "", "", ""));
    ASSERT_TRUE(worker->isRunning());
    // Drops the lines written during start-up, so the order checked below comes from the shutdown
    // alone.
    log.clear();

    EXPECT_TRUE(worker->shutdown());
    EXPECT_FALSE(worker->isRunning());
    EXPECT_FALSE(worker->hasMonitor());
    EXPECT_FALSE(worker->connector());
    // A wait of 0 ms returns at once, so this passes only if the cancel event is already set when
    // shutdown() returns.
    EXPECT_TRUE(worker->cancelEvent().tryWait(0));
    EXPECT_EQ("Shutting down...", worker->getSyncStatus());
    EXPECT_EQ(1, events.count(13));

    const auto texts = log.texts();
    // Gives the index of the first line equal to the text, or texts.size() if there is none.
    const auto at = [&texts](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    // An index below the size proves that the line was logged at all; without this, the comparison
    // of positions would mean nothing.
    ASSERT_LT(at("Shutdown FSWorker Thread"), static_cast<long>(texts.size()));
    EXPECT_LT(at("Shutdown FSWorker Thread"), at("FSWorker Thread exited"));

    // A second shutdown() must do no harm and still return true. It does announce itself again, so
    // the count of event 13 goes from 1 to 2.
    EXPECT_TRUE(worker->shutdown());
    EXPECT_FALSE(worker->isRunning());
    EXPECT_EQ(2, events.count(13));
}

TEST_F(FSWorkerLifecycle, LockRefresherRunsAtItsCadenceAndStopsFirst)
{
    auto worker = makeWorker(true);
    ASSERT_TRUE(worker->startup(settings, false, "", "", ""));
    worker->startRefreshLockActivity();
    ASSERT_NE(nullptr, worker->refreshLockActivity());
    // Polls in real time for at most 2000 × 5 ms = 10 s and leaves as soon as the third refresh
    // has reached the server, so a slow machine gets time without delaying a fast one.
    for (int i = 0; i < 2000 && requestCount("/app/sync/refreshlock") < 3; ++i)
        Poco::Thread::sleep(5);
    EXPECT_GE(requestCount("/app/sync/refreshlock"), 3);

    // A second start replaces the first refresher.
    worker->startRefreshLockActivity();
    EXPECT_TRUE(worker->refreshLockActivity()->activity().isRunning());

    worker->shutdown();
    EXPECT_EQ(nullptr, worker->refreshLockActivity());
    // The count is taken after shutdown() has returned. A refresher that was still alive would
    // raise it during the 50 ms sleep.
    const int seen = requestCount("/app/sync/refreshlock");
    Poco::Thread::sleep(50);
    EXPECT_EQ(seen, requestCount("/app/sync/refreshlock"));

    // Without a login there is nothing to refresh with.
    config()["password"] = "wrong";
    auto refused = makeWorker();
    EXPECT_FALSE(refused->startup(settings, false, "", "", ""));
    refused->startRefreshLockActivity();
    ASSERT_NE(nullptr, refused->refreshLockActivity());
    // The refresher object is created even for a refused worker, but its activity does not run;
    // stopping it must still clear the pointer.
    EXPECT_FALSE(refused->refreshLockActivity()->activity().isRunning());
    refused->stopRefreshLockActivity();
    EXPECT_EQ(nullptr, refused->refreshLockActivity());
}

TEST_F(FSWorkerLifecycle, NeverStartedOrRefusedWorkerIsSafeToDrop)
{
    {
        // Each block's closing brace destroys its worker, so the test also covers the destructor
        // in three states: never started, refused and then shut down, and still running.
        auto worker = makeWorker(true);
        EXPECT_FALSE(worker->isRunning());
        EXPECT_EQ("FerryLink", worker->getSyncStatus());
    }
    {
        // The change to config() outlasts this block, which is why the last block sets the
        // password back before it expects a good start.
        config()["password"] = "wrong";
        auto worker = makeWorker(true);
        EXPECT_FALSE(worker->startup(settings, false, "", "", ""));
        // A refused start still holds its connector until shutdown releases it.
        EXPECT_TRUE(worker->connector());
        EXPECT_TRUE(worker->shutdown());
        EXPECT_FALSE(worker->connector());
        EXPECT_TRUE(log.contains("FSWorker Thread exited"));
    }
    {
        // Dropped while running, without shutdown: the thread and monitor still stop.
        config()["password"] = PASSWORD;
        auto worker = makeWorker(true);
        ASSERT_TRUE(worker->startup(settings, false, "", "", ""));
    }
}

TEST_F(FSWorkerLifecycle, SettingsAndTheirDefaults)
{
    struct Expect
    {
        // pollInterval equals syncFrequency in every row: right after a start the worker polls at
        // the configured frequency, 120 when none is usable.
        int syncFrequency, pollInterval, deleteApprovalPct, totalSecsWithoutScan, maxThreads;
        bool ignoreNotifications, removeUnshared, checkModTime, skipDeleteApproval;
        // A string, unlike the flags beside it: the configured text is handed back as it stands,
        // and a missing key gives an empty one.
        std::string skipDownloads;
    };
    struct Case
    {
        const char* name;
        Record settings;
        Expect expect;
    };
    // Numbers are read from the front, past leading blanks and a sign, up to the first other
    // character: " 45s" gives 45 and "+7" gives 7. Text without digits, such as "often", gives the
    // default 120 and not 0. Negative values are kept, so "-2" stays -2. A flag is on for exactly
    // "1"; "true", "yes" and "2" leave it off.
    const Case cases[] = {
        {"none given", {}, {120, 120, 10, -1, 0, false, false, false, false, ""}},
        {"all given",
         {{"syncfrequency", "30"},
          {"deleteapprovalpct", "25"},
          {"totalsecswithoutscan", "600"},
          {"maxthreads", "4"},
          {"ignorefilechangenotifications", "1"},
          {"removeunshared", "1"},
          {"checkmodtime", "1"},
          {"skipdeleteapproval", "1"},
          {"skipdownloadsforadvancedchecks", "1"}},
         {30, 30, 25, 600, 4, true, true, true, true, "1"}},
        {"read as strtol does", {{"syncfrequency", " 45s"}, {"maxthreads", "-2"}, {"deleteapprovalpct", "+7"}},
         {45, 45, 7, -1, -2, false, false, false, false, ""}},
        {"mistyped numbers fall back to their defaults",
         {{"syncfrequency", "often"}, {"deleteapprovalpct", "x"}, {"totalsecswithoutscan", "never"},
          {"maxthreads", "many"}},
         {120, 120, 10, -1, 0, false, false, false, false, ""}},
        {"present but empty",
         {{"syncfrequency", ""}, {"deleteapprovalpct", ""}, {"totalsecswithoutscan", ""}, {"maxthreads", ""}},
         {120, 120, 10, -1, 0, false, false, false, false, ""}},
        {"flags other than 1",
         {{"ignorefilechangenotifications", "yes"}, {"removeunshared", "0"}, {"checkmodtime", "true"},
          {"skipdeleteapproval", "2"}},
         {120, 120, 10, -1, 0, false, false, false, false, ""}},
    };
    for (const Case& c : cases)
    {
        RecordList own{RecordPtr(new Record(config()))};
        for (const auto& kv : c.settings)
            (*own.front())[kv.first] = kv.second;
        auto worker = makeWorker();
        ASSERT_TRUE(worker->startup(own, false, "", "", "")) << c.name;
        const Expect& e = c.expect;
        EXPECT_EQ(e.syncFrequency, worker->syncFrequency()) << c.name;
        EXPECT_EQ(e.pollInterval, worker->pollInterval()) << c.name;
        EXPECT_EQ(e.deleteApprovalPct, worker->deleteApprovalPct()) << c.name;
        EXPECT_EQ(e.totalSecsWithoutScan, worker->totalSecsWithoutScan()) << c.name;
        EXPECT_EQ(e.maxThreads, worker->maxThreads()) << c.name;
        EXPECT_EQ(e.ignoreNotifications, worker->ignoreFileChangeNotifications()) << c.name;
        EXPECT_EQ(e.removeUnshared, worker->removeUnshared()) << c.name;
        EXPECT_EQ(e.checkModTime, worker->checkModTime()) << c.name;
        EXPECT_EQ(e.skipDeleteApproval, worker->skipDeleteApproval()) << c.name;
        EXPECT_EQ(e.skipDownloads, worker->skipDownloadsForAdvancedChecks()) << c.name;
        EXPECT_EQ("host-1", worker->hostName()) << c.name;
        EXPECT_EQ("Ann's laptop", worker->friendlyName()) << c.name;
        // The worker reads without adding keys to the caller's record.
        EXPECT_EQ(c.settings.count("maxthreads"), own.front()->count("maxthreads")) << c.name;
        worker->shutdown();
    }
}

TEST_F(FSWorkerLifecycle, WakeUpsQueueTheirNotificationsAndTheLoopTakesThem)
{
    config()["syncfrequency"] = "60";
    // The poll of the measured turn starts a scan, whose pause would
    // otherwise move the clock while the turn is measured.
    FerryTest::ManualWorkerClock scans;
    scanClock = &scans;
    auto worker = startedWorker();
    EXPECT_TRUE(worker->localChangesPending()); // a loop begins with local changes pending

    worker->fileChanged();
    ASSERT_EQ(1, worker->queue().size());
    EXPECT_TRUE(worker->runOnce());
    EXPECT_TRUE(worker->scanRequested());

    // Moves the time on from the start, so approvalTime() can match only if changesApproved() read
    // the clock itself.
    clock.advance(100);
    worker->changesApproved(7);
    EXPECT_EQ(7, worker->approvedChanges());
    EXPECT_EQ(clock.now(), worker->approvalTime());
    EXPECT_TRUE(worker->localChangesPending());
    EXPECT_EQ(60, worker->pollInterval());
    // The queue passes ownership to the caller and AutoPtr releases it. An empty queue gives null,
    // which fails the cast below as well. Taking the notification out here also leaves the queue
    // empty for the turn measured next.
    Poco::AutoPtr<Poco::Notification> queued(worker->queue().dequeueNotification());
    EXPECT_TRUE(dynamic_cast<Varmel::Sync::DirChangeNotification*>(queued.get()));

    // An empty turn waits its 5 s on the clock, not for real.
    const Poco::Timestamp before = clock.now();
    EXPECT_TRUE(worker->runOnce());
    // Poco timestamps differ in microseconds, so 5 s is 5000000. The comparison is exact, which is
    // why nothing else may move this clock during the turn.
    EXPECT_EQ(5000000, clock.now() - before);

    worker->shutdown();
    // After a shutdown a turn returns false, where the turns above returned true.
    EXPECT_FALSE(worker->runOnce());
}

TEST_F(FSWorkerLifecycle, IgnoredFileChangesStillHonourAForcedScan)
{
    config()["ignorefilechangenotifications"] = "1";
    auto worker = startedWorker();
    // With the setting on, this kind of wake-up is taken from the queue and logged but requests no
    // scan, whereas fileChanged() below gets through the same setting.
    worker->checkForFSChanges();
    worker->runOnce();
    EXPECT_FALSE(worker->scanRequested());
    EXPECT_TRUE(log.contains("Ignoring File Change Notification..."));
    worker->fileChanged();
    worker->runOnce();
    EXPECT_TRUE(worker->scanRequested());
}

TEST_F(FSWorkerLifecycle, ScanStartsOnlyAfterTheFirstFolderList)
{
    auto worker = startedWorker();
    // Before a folder list has been fetched the call creates no activity at all, hence the null
    // pointer rather than an idle one.
    worker->restartFolderCheckActivity();
    EXPECT_EQ(nullptr, worker->folderCheckActivity());

    bool result = false;
    ASSERT_TRUE(worker->doGetSyncFolderList(result));
    worker->fileChanged();
    worker->runOnce();
    ASSERT_TRUE(worker->scanRequested());
    worker->restartFolderCheckActivity();
    ASSERT_NE(nullptr, worker->folderCheckActivity());
    // Starting the scan uses up the request; left set, it would ask for the same scan again.
    EXPECT_FALSE(worker->scanRequested());
    EXPECT_EQ("Checking changes in Sync Folder...", worker->getSyncStatus());
    // Waits for the scan to finish, so the shutdown below meets a completed activity.
    worker->folderCheckActivity()->activity().wait();

    // Shut-down deletes the scan.
    worker->shutdown();
    EXPECT_EQ(nullptr, worker->folderCheckActivity());
}

TEST_F(FSWorkerLifecycle, StatusText)
{
    auto worker = makeWorker();
    EXPECT_EQ("FerryLink", worker->getSyncStatus());
    worker->putSyncStatus("Sending Files...");
    EXPECT_EQ("Sending Files...", worker->getSyncStatus());
    EXPECT_TRUE(log.contains("-- SYNC STATUS: Sending Files..."));
    // The line for "Sending Files..." has the same prefix and would otherwise satisfy the search
    // below. "Idle" changes the status but is not logged.
    log.clear();
    worker->putSyncStatus("Idle");
    EXPECT_EQ("Idle", worker->getSyncStatus());
    EXPECT_FALSE(log.contains("-- SYNC STATUS: "));
}

TEST_F(FSWorkerLifecycle, HttpSessionSetUp)
{
    struct Case
    {
        Record settings;
        std::string host;
        int port;
        std::string user, password;
    };
    // The proxy is set only when both host and port are given, and the user only when the password
    // key exists, even if it is empty: the row with a user alone expects no user. The port is cut
    // to 16 bits, so 65537 - 65536 = 1.
    const Case cases[] = {
        {{}, "", 80, "", ""},
        {{{"httpproxyhost", "proxy.lan"}}, "", 80, "", ""},
        {{{"httpproxyhost", "proxy.lan"}, {"httpproxyport", "3128"}}, "proxy.lan", 3128, "", ""},
        {{{"httpproxyhost", "proxy.lan"}, {"httpproxyport", "3128"}, {"httpproxyuser", "u"}},
         "proxy.lan", 3128, "", ""},
        {{{"httpproxyhost", "proxy.lan"}, {"httpproxyport", "3128"}, {"httpproxyuser", "u"},
          {"httpproxypassword", ""}},
         "proxy.lan", 3128, "u", ""},
        {{{"httpproxyhost", "proxy.lan"}, {"httpproxyport", "65537"}}, "proxy.lan", 1, "", ""},
    };
    for (const Case& c : cases)
    {
        RecordList own{RecordPtr(new Record(config()))};
        for (const auto& kv : c.settings)
            (*own.front())[kv.first] = kv.second;
        auto worker = makeWorker();
        ASSERT_TRUE(worker->startup(own, false, "", "", ""));
        // Making the session opens no connection, so nothing has to listen on port 1; the test
        // just reads back what setupHTTPProps() stored.
        boost::shared_ptr<Poco::Net::HTTPClientSession> session(new Poco::Net::HTTPClientSession("127.0.0.1", 1));
        worker->setupHTTPProps(session);
        EXPECT_EQ(Poco::Timespan(300, 0), session->getTimeout());
        EXPECT_EQ(c.host, session->getProxyHost());
        // Rows with an empty host use no proxy, so their port 80 is not compared.
        if (!c.host.empty())
        {
            EXPECT_EQ(c.port, session->getProxyPort());
        }
        EXPECT_EQ(c.user, session->getProxyUsername());
        EXPECT_EQ(c.password, session->getProxyPassword());
    }
}

TEST(WorkerHelpers, RoundingNamesAndNetworkFailures)
{
    // Halves round away from zero: 1.5 gives 2 and -1.5 gives -2, while 2.4 gives 2. Zero and 0.4
    // are raised to 1, so a small non-negative value does not become 0.
    const std::pair<double, int> rounds[] = {{0.0, 1}, {0.4, 1}, {1.0, 1}, {1.5, 2}, {2.4, 2},
                                             {-0.5, -1}, {-1.4, -1}, {-1.5, -2}};
    for (const auto& r : rounds)
        EXPECT_EQ(r.second, myround(r.first)) << r.first;

    // Spaces, hyphens and brackets are dropped, not replaced, so a name made of nothing else
    // becomes empty.
    EXPECT_EQ("MyPC01home", Varmel::Sync::getValidFriendlyName("My PC-01 (home)"));
    EXPECT_EQ("", Varmel::Sync::getValidFriendlyName("-- ()"));
    EXPECT_FALSE(Varmel::Sync::shouldUseRename("a", "b"));

    // The name is searched for anywhere in the text, as the row with extra letters at both ends
    // shows, and case matters: the all-lowercase spelling is not recognised. A timeout does not
    // count as a network failure here.
    const std::pair<const char*, bool> classes[] = {
        {"Poco::Net::NetException", true},
        {"Poco::Net::HostNotFoundException", true},
        {"xNoAddressFoundExceptiony", true},
        {"InterfaceNotFoundException", true},
        {"poco::net::hostnotfoundexception", false},
        {"Poco::TimeoutException", false},
        {"", false},
    };
    for (const auto& c : classes)
        EXPECT_EQ(c.second, containsNetworkException(c.first)) << c.first;
}
