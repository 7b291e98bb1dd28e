/*
 * Runs the background refresher of a sync lock against a local test server, both as a loop and
 * through single calls. A test logs in, hands the connector to prepareRequest, and then starts the
 * loop or calls doRefreshLock itself. The server's clock is a counter set by hand, so a lease can
 * run out without waiting, while the loop keeps to real time. What was sent is read from the
 * server's recorder; what the answer led to shows in the return value and the captured log.
 */
#include <unistd.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include "server/SyncEndpoints.h"
#include "server/XmlAnswer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "worker/RefreshLockActivity.h"
#include "worker/WorkerServerFixture.h"

using FerryTest::Fault;
using Varmel::Sync::RefreshLockActivity;

namespace {

// Two steps of 10 ms make a refresh due about every 20 ms, so tests of the loop need not wait a
// minute.
RefreshLockActivity::Cadence fast()
{
    RefreshLockActivity::Cadence cadence;
    cadence.stepMilliseconds = 10;
    cadence.steps = 2;
    return cadence;
}

using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

class RefreshLockActivityTest : public FerryTest::WorkerServerFixture
{
protected:
    RefreshLockActivityTest()
    {
        // The lambda holds its own share of the counter, because the inherited server outlives
        // this class's members and may still ask for the time while they are destroyed.
        server.state().versions().setClock([clock = m_clock] { return clock->load(); });
    }

    // Takes the account's sync lock as this client ("name" host-1) would.
    std::string takeLock(Quellstor::QSConnectorPtr connector, const std::string& name = "host-1")
    {
        // The name goes into the query as it stands, so pass one that needs no encoding.
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/app/sync/lock?friendly=PC&name=" + name,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        EXPECT_TRUE(connector->prepareHTTPRequest(request));
        Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        return body;
    }

    // The counter is in microseconds: 1700000000 s is stored as 1700000000000000.
    void setServerSeconds(long long seconds) { m_clock->store(seconds * 1000000); }

    // Waits (briefly) until the server has seen at least n refreshes.
    bool waitForRefreshes(int n)
    {
        // n is a total since the recorder began, not a number of further refreshes, so a caller
        // waiting for a new one passes the present count plus one. Giving up after 5 s turns a
        // dead loop into a failed test rather than a hang.
        auto start = Clock::now();
        while (requestCount("/app/sync/refreshlock") < n)
        {
            if (millisSince(start) > 5000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Atomic, since the test moves the time while the server may be reading it. The initializer
    // runs before the constructor body, which copies the pointer.
    std::shared_ptr<std::atomic<long long>> m_clock =
        std::make_shared<std::atomic<long long>>(1700000000LL * 1000000);
};

TEST_F(RefreshLockActivityTest, RefreshesKeepTheServerLockAlive)
{
    const long long start = 1700000000;
    setServerSeconds(start);
    Quellstor::QSConnectorPtr connector = loggedIn();
    ASSERT_NE(std::string::npos, takeLock(connector).find("<success>true</success>"));

    RefreshLockActivity refresher("host-1", fast());
    ASSERT_TRUE(refresher.prepareRequest(connector));
    refresher.activity().start();
    ASSERT_TRUE(waitForRefreshes(1));

    // The lease is 180 s from the last refresh: each refresh after the clock
    // moved on carries the lock past the point where the first lease ended.
    setServerSeconds(start + 170);
    // Read after the clock has moved, so the refresh waited for is counted later than the move.
    // Made at 170 s, it carries the lease to 350 s; the lock is therefore still held at 340 s,
    // where the first lease would have ended at 180 s.
    int seen = requestCount("/app/sync/refreshlock");
    ASSERT_TRUE(waitForRefreshes(seen + 1));
    setServerSeconds(start + 340);
    EXPECT_EQ("host-1", server.sync().lockHolder(USER));

    refresher.activity().stop();
    // The stop only asks the loop to end; the count is taken after the wait so that a refresh
    // already under way is included. The 60 ms that follow would fit about three more rounds.
    refresher.activity().wait();
    seen = requestCount("/app/sync/refreshlock");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(seen, requestCount("/app/sync/refreshlock")) << "no refresh after the stop";

    for (const FerryTest::RecordedRequest& request : server.recorder().all())
    {
        if (request.path != "/app/sync/refreshlock") continue;
        EXPECT_EQ("GET", request.method);
        EXPECT_EQ("HTTP/1.0", request.version);
        EXPECT_EQ("/app/sync/refreshlock?&name=host-1", request.target);
        EXPECT_NE("", request.header("Cookie"));
        EXPECT_EQ("Ferry Link", request.header("User-Agent"));
    }
    // The last refresh came no later than 340 s, so its lease ends by 520 s, and 521 s is past it.
    setServerSeconds(start + 340 + 181);
    EXPECT_EQ("", server.sync().lockHolder(USER)) << "without refreshes the lease lapses";
}

TEST_F(RefreshLockActivityTest, ServerAnswersThatAreNotAConfirmation)
{
    Quellstor::QSConnectorPtr connector = loggedIn();
    RefreshLockActivity refresher("host-1", fast());
    ASSERT_TRUE(refresher.prepareRequest(connector));

    struct Row
    {
        const char* what;
        std::string body;       // empty: the server's own answer (no lock held)
        bool logsRefusal;
    };
    // A refusal is logged only where a lock record says so; an answer without one, or one that
    // can't be parsed, fails without this log line.
    const Row rows[] = {
        {"no lock held", "", true},
        {"refused with a reason",
         FerryTest::XmlAnswer("locks").record("lock", {{"success", "false"}, {"reason", "Locked by PC-2"}}).str(), true},
        {"no lock record", FerryTest::XmlAnswer("locks").record("unlock", {{"success", "true"}}).str(), false},
        {"malformed", "<locks><lock><success>true</succ", false},
        {"empty", "", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        FerryTest::LogCapture log({"Sync"});
        // Chosen by its name, because its body field looks the same as that of the first row,
        // which sets no fault.
        if (std::string(row.what) == "empty")
            server.addFault(Fault::answer("/app/sync/refreshlock", 200, ""));
        else if (!row.body.empty())
            server.addFault(Fault::answer("/app/sync/refreshlock", 200, row.body));
        EXPECT_FALSE(refresher.doRefreshLock());
        // Keeps one row's fault from answering the next row's refresh.
        server.faults().clear();
        EXPECT_EQ(row.logsRefusal ? 1 : 0, log.count("Background REFRESHLOCK failed. Server says: "));
    }
    FerryTest::LogCapture log({"Sync"});
    server.addFault(Fault::answer(
        "/app/sync/refreshlock", 200,
        FerryTest::XmlAnswer("locks").record("lock", {{"success", "false"}, {"reason", "Locked by PC-2"}}).str()));
    // The rows match only the start of the message; this checks that the server's reason follows
    // it.
    refresher.doRefreshLock();
    EXPECT_TRUE(log.contains("Background REFRESHLOCK failed. Server says: Locked by PC-2"));

    // A refresher whose lock is held refreshes.
    server.faults().clear();
    // Takes the lock under the default name host-1, the one this refresher sends.
    takeLock(connector);
    EXPECT_TRUE(refresher.doRefreshLock());
}

TEST_F(RefreshLockActivityTest, NameWithReservedCharactersIsSentEncoded)
{
    Quellstor::QSConnectorPtr connector = loggedIn();
    RefreshLockActivity refresher("PC & co/1", fast());
    ASSERT_TRUE(refresher.prepareRequest(connector));
    refresher.doRefreshLock();
    auto all = server.recorder().all();
    ASSERT_FALSE(all.empty());
    // A bare ampersand would end the name value early, so it must arrive as %26, with the space as
    // %20 and the slash as %2F.
    EXPECT_EQ("/app/sync/refreshlock?&name=PC%20%26%20co%2F1", all.back().target);
}

TEST_F(RefreshLockActivityTest, ANotLoggedInConnectorPreparesNothing)
{
    RecordList config{RecordPtr(new Record{{"url", server.url()}})};
    Quellstor::QSConnectorPtr connector(new Quellstor::QSConnector(config, false, "tests", {}));
    RefreshLockActivity refresher("host-1", fast());
    EXPECT_FALSE(refresher.prepareRequest(connector));
    EXPECT_FALSE(refresher.prepareRequest(Quellstor::QSConnectorPtr()));
    // With nothing prepared the refresh fails without sending anything, as the count below
    // confirms.
    EXPECT_FALSE(refresher.doRefreshLock());
    EXPECT_EQ(0, requestCount("/app/sync/refreshlock"));
}

// With the real one-minute cadence a stop is seen within one 2 s step, and
// destroying a running refresher stops and joins its loop before anything
// the loop uses goes away.
TEST_F(RefreshLockActivityTest, DestroyingARunningRefresherStopsItWithinTwoSeconds)
{
    RefreshLockActivity::Cadence standard;
    EXPECT_EQ(60000, standard.stepMilliseconds * standard.steps);

    Quellstor::QSConnectorPtr connector = loggedIn();
    // No cadence is passed, so the standard one applies.
    auto refresher = std::make_unique<RefreshLockActivity>("host-1");
    ASSERT_TRUE(refresher->prepareRequest(connector));
    refresher->activity().start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Gives up the test's own reference, so the refresher can't lean on it while shutting down.
    connector.reset();

    auto start = Clock::now();
    refresher.reset();
    EXPECT_LT(millisSince(start), 2400) << "one 2 s step, plus scheduling";
    EXPECT_EQ(0, requestCount("/app/sync/refreshlock")) << "the first refresh is a minute away";
}

TEST_F(RefreshLockActivityTest, HttpsServerGetsATlsSession)
{
    FerryTest::TempDir dir;
    char old[4096];
    ASSERT_NE(nullptr, ::getcwd(old, sizeof(old)));
    // The certificate file has a relative name, so the working directory is a temporary one until
    // login is done.
    ASSERT_EQ(0, ::chdir(dir.path().c_str()));
    ASSERT_TRUE(server.startHttps());
    ASSERT_TRUE(server.writeCaFile("clientca.pem"));
    Quellstor::QSConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");
    // Must come before the login, so that the connector is made for the HTTPS server.
    config()["url"] = server.httpsUrl();
    Quellstor::QSConnectorPtr connector = loggedIn();
    (void)::chdir(old);

    RefreshLockActivity refresher("host-1", fast());
    ASSERT_TRUE(refresher.prepareRequest(connector));
    EXPECT_FALSE(refresher.doRefreshLock());   // no lock held, but the answer came over TLS
    // A false result alone could also mean a failed connection; the recorded request shows that
    // the server was reached over TLS.
    auto all = server.recorder().all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ("/app/sync/refreshlock", all.back().path);
    EXPECT_TRUE(all.back().secure);
}
