// Answers that come too slowly as a whole: a server that sends its answer a
// byte at a time, each byte well within the socket's time-out, is cut once
// the answer's head has taken the request's time-out, or once its body has
// brought less than its share (1 KiB a minute in the program) in a window;
// the request then fails like one the server never answered. A slow but
// steady body, and a transfer that waits for the client's own bandwidth
// limit, are not cut.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include "connector/AnswerWatch.h"
#include "connector/HandshakeLimitedSession.h"
#include "connector/QSTransferFixture.h"
#include "connector/RequestAbort.h"
#include "support/LogCapture.h"

using namespace FerryTest;
using Quellstor::AnswerLimits;
using Quellstor::AnswerWatch;

namespace {

// One byte every half second: a head of a hundred bytes or more takes close
// to a minute, while no single read waits longer than the half second.
const long SLOW_MS = 500;

// The limits of every session while in scope; the program's own afterwards.
class ScopedAnswerLimits
{
public:
    explicit ScopedAnswerLimits(const AnswerLimits& limits) { AnswerWatch::setLimits(limits); }
    ~ScopedAnswerLimits() { AnswerWatch::setLimits(AnswerLimits()); }
    ScopedAnswerLimits(const ScopedAnswerLimits&) = delete;
    ScopedAnswerLimits& operator=(const ScopedAnswerLimits&) = delete;
};

AnswerLimits shortLimits(long headMs, std::size_t bodyBytes, long windowMs)
{
    AnswerLimits limits;
    limits.head = Poco::Timespan(headMs * 1000);
    limits.bodyBytes = bodyBytes;
    limits.bodyWindow = Poco::Timespan(windowMs * 1000);
    return limits;
}

// Runs the call on a thread of its own; true when it ended within the limit.
// A call still waiting then is cut off the network, so that a test that fails
// ends too.
bool endsWithin(const std::function<void()>& call, std::chrono::seconds limit = std::chrono::seconds(20))
{
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(limit) == std::future_status::ready)
    {
        done.get();
        return true;
    }
    Quellstor::RequestAbort::abortAll();
    done.wait();
    Quellstor::RequestAbort::clear();
    return false;
}

typedef Quellstor::AbortableSession<Poco::Net::HTTPClientSession> PlainSession;

// The server's status over the session, its body as far as it came; a cut
// body ends the stream early (bad). afterHead runs between the head and the
// body.
std::string askStatus(Poco::Net::HTTPClientSession& session, bool* bad = nullptr,
                      const std::function<void()>& afterHead = {})
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/core/getsystemstatus",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    if (afterHead)
        afterHead();
    std::string body;
    Poco::StreamCopier::copyToString(in, body);
    if (bad)
        *bad = in.bad();
    return body;
}

class SlowAnswer : public QSTransferFixture
{
protected:
    SlowAnswer()
    {
        server.putFile(USER, folder + "/f.txt", pattern(5000));
        dir.write("up.txt", pattern(3000, 7));
    }

    // The requests the table tries, each with the path its answer comes on.
    struct Operation
    {
        const char* name;
        std::string path;
        std::function<bool(SlowAnswer&, std::string&)> call;
    };

    static std::vector<Operation> operations()
    {
        return {
            {"login", "/core/loginguest",
             [](SlowAnswer& t, std::string& text) {
                 auto fresh = t.makeConnector();
                 const bool ok = fresh->Authenticate(true, false);
                 text = fresh->getLastError();
                 return ok;
             }},
            {"status", "/core/getsystemstatus",
             [](SlowAnswer& t, std::string&) {
                 RecordList status;
                 return t.connector->getServerStatus(status, true);
             }},
            {"listing", "/core/getfilelist",
             [](SlowAnswer& t, std::string& text) {
                 RecordList entries, meta;
                 return t.connector->getFileList(t.folder, entries, meta, text, 0, false, false);
             }},
            {"command", "/app/explorer/createfolder",
             [](SlowAnswer& t, std::string&) { return t.connector->createRemoteFolder("made", t.folder, ""); }},
            {"upload", "/upload",
             [](SlowAnswer& t, std::string& text) {
                 return t.connector->uploadFile(t.folder, t.dir / "up.txt", text, "sync", -1, "");
             }},
            {"chunked upload", "/upload",
             [](SlowAnswer& t, std::string& text) {
                 Poco::Event cancel;
                 return t.connector->chunkedUploadFile(t.folder, t.dir / "up.txt", text, cancel, "sync", 1000, "",
                                                       "");
             }},
            {"download", "/core/downloadfile",
             [](SlowAnswer& t, std::string& text) {
                 return t.connector->downloadFile(t.folder, "f.txt", t.dir / "down.txt", text, "sync", nullptr, -1,
                                                  -1);
             }},
        };
    }

    LogCapture rootLines{{"root"}};
};

} // namespace

TEST_F(SlowAnswer, AHeadThatTricklesFailsTheRequestOnceItsTimeIsUp)
{
    ScopedAnswerLimits limits(shortLimits(1000, 1024, 60000));
    for (const Operation& operation : operations())
    {
        SCOPED_TRACE(operation.name);
        server.addFault(Fault::trickle(operation.path, SLOW_MS));
        bool ok = true;
        std::string text;
        EXPECT_TRUE(endsWithin([&] { ok = operation.call(*this, text); }));
        EXPECT_FALSE(ok);
        if (std::string(operation.name) == "login")
        {
            EXPECT_NE(std::string::npos, text.find("no complete answer head from the server at 127.0.0.1:")) << text;
        }
        if (std::string(operation.name) == "download")
        {
            EXPECT_EQ(0u, text.find("Failed:Timeout: no complete answer head")) << text;
        }
        server.faults().clear();
    }
    // The connector is none the worse: the next requests are answered.
    RecordList entries, meta;
    std::string err;
    EXPECT_TRUE(connector->getFileList(folder, entries, meta, err, 0, false, false)) << err;
    EXPECT_TRUE(connector->downloadFile(folder, "f.txt", dir / "down.txt", err, "sync", nullptr, -1, -1)) << err;
    EXPECT_TRUE(dir.read("down.txt") == pattern(5000));
}

TEST_F(SlowAnswer, ABodyThatBringsLessThanItsShareInAWindowFailsTheRequest)
{
    ScopedAnswerLimits limits(shortLimits(60000, 1024, 1000));
    for (const Operation& operation : operations())
    {
        SCOPED_TRACE(operation.name);
        server.addFault(Fault::trickleBody(operation.path, SLOW_MS));
        rootLines.clear();
        bool ok = true;
        std::string text;
        EXPECT_TRUE(endsWithin([&] { ok = operation.call(*this, text); }));
        EXPECT_FALSE(ok);
        EXPECT_EQ(1, rootLines.count("Answer cut: the server at 127.0.0.1:" + std::to_string(server.port()) +
                                     " sent fewer than 1024 bytes of its answer in 1 s"));
        server.faults().clear();
    }
    std::string err;
    EXPECT_TRUE(connector->downloadFile(folder, "f.txt", dir / "down.txt", err, "sync", nullptr, -1, -1)) << err;
    EXPECT_TRUE(dir.read("down.txt") == pattern(5000));
}

TEST_F(SlowAnswer, ASlowButSteadyBodyIsTakenWhole)
{
    // About a byte a millisecond, twenty times what each window asks for, but
    // the whole body takes longer than a window.
    ScopedAnswerLimits limits(shortLimits(60000, 64, 1000));
    const std::string content = pattern(2500, 3);
    server.putFile(USER, folder + "/steady.bin", content);
    server.addFault(Fault::trickleBody("/core/downloadfile", 1));
    std::string err;
    bool ok = false;
    EXPECT_TRUE(endsWithin([&] {
        ok = connector->downloadFile(folder, "steady.bin", dir / "steady.bin", err, "sync", nullptr, -1, -1);
    }));
    EXPECT_TRUE(ok) << err;
    EXPECT_TRUE(dir.read("steady.bin") == content);
    EXPECT_EQ(0, rootLines.count("Answer cut: "));
}

TEST_F(SlowAnswer, WaitsForTheClientsOwnBandwidthLimitAreNotTheServers)
{
    // Each budget of the limit (16 KiB) comes well after the window that the
    // last read began has ended, and the body is larger than what one read
    // takes in: only the server's time counts.
    ScopedAnswerLimits limits(shortLimits(60000, 1024, 300));
    const std::string content = pattern(128 * 1024, 5);
    server.putFile(USER, folder + "/limited.bin", content);
    limiter().setMaxBWLimitForDownload(16);
    refill(false);
    std::string err;
    std::future<bool> transfer = std::async(std::launch::async, [&] {
        return connector->downloadFile(folder, "limited.bin", dir / "limited.bin", err, "sync", nullptr, -1, -1);
    });
    int refills = 0;
    while (transfer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && refills < 20)
    {
        if (waiting(false) == 0)
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        refill(false);
        ++refills;
    }
    ASSERT_EQ(std::future_status::ready, transfer.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(transfer.get()) << err;
    EXPECT_TRUE(dir.read("limited.bin") == content);
    EXPECT_GE(refills, 7);
    EXPECT_EQ(0, rootLines.count("Answer cut: "));
}

// The rule under the program's own limits, on a session as every request
// opens it, plain and over TLS: a request's time-out bounds its whole head.
class SlowAnswerSession : public SlowAnswer, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
        {
            ASSERT_NO_FATAL_FAILURE(startTls());
        }
    }

    std::unique_ptr<Poco::Net::HTTPClientSession> session()
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> made;
        if (GetParam())
            made.reset(new Quellstor::AbortableSession<Quellstor::HandshakeLimitedSession>("127.0.0.1",
                                                                                            server.httpsPort()));
        else
            made.reset(new Quellstor::AbortableSession<Poco::Net::HTTPClientSession>("127.0.0.1", server.port()));
        return made;
    }
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SlowAnswerSession, ::testing::Bool());

TEST_P(SlowAnswerSession, UnderTheProgramsLimitsTheRequestTimeOutBoundsTheWholeHead)
{
    ScopedAnswerLimits limits{AnswerLimits()};
    server.addFault(Fault::trickle("/core/getsystemstatus", SLOW_MS));
    std::unique_ptr<Poco::Net::HTTPClientSession> slow = session();
    slow->setTimeout(Poco::Timespan(2, 0));
    std::string caught;
    EXPECT_TRUE(endsWithin([&] {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/core/getsystemstatus",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        slow->sendRequest(request);
        Poco::Net::HTTPResponse response;
        try
        {
            slow->receiveResponse(response);
        }
        catch (const Poco::TimeoutException& e)
        {
            caught = e.displayText();
        }
    }));
    EXPECT_EQ("Timeout: no complete answer head from the server at 127.0.0.1:" +
                  std::to_string(GetParam() ? server.httpsPort() : server.port()) + " within 2 s",
              caught);
}

TEST_P(SlowAnswerSession, ABodyCutForSlownessEndsItsStreamEarly)
{
    ScopedAnswerLimits limits(shortLimits(60000, 1024, 1000));
    server.addFault(Fault::trickleBody("/core/getsystemstatus", SLOW_MS));
    std::unique_ptr<Poco::Net::HTTPClientSession> slow = session();
    slow->setTimeout(Poco::Timespan(30, 0));
    std::string body;
    bool bad = false;
    long long length = 0;
    EXPECT_TRUE(endsWithin([&] {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/core/getsystemstatus",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        slow->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = slow->receiveResponse(response);
        length = response.getContentLength64();
        Poco::StreamCopier::copyToString(in, body);
        bad = in.bad();
    }));
    EXPECT_TRUE(bad);
    EXPECT_LT(static_cast<long long>(body.size()), length);
    EXPECT_EQ(1, rootLines.count("Answer cut: the server at 127.0.0.1:"));
}

TEST_F(SlowAnswer, AShortWindowIsKeptWhileAnotherSessionWaitsLongerForItsHead)
{
    // One session waits for a head that trickles under a long limit, the
    // watcher sleeping until that deadline; a body that stalls on another
    // session meanwhile (one read waits a minute) is still cut when its much
    // shorter window is over.
    ScopedAnswerLimits limits(shortLimits(30000, 1024, 1000));
    server.addFault(Fault::trickle("/core/getsystemstatus", SLOW_MS));
    server.addFault(Fault::trickleBody("/core/getsystemstatus", 60000));
    PlainSession waiting("127.0.0.1", server.port());
    PlainSession slow("127.0.0.1", server.port());
    waiting.setTimeout(Poco::Timespan(60, 0));
    slow.setTimeout(Poco::Timespan(60, 0));
    std::future<void> head = std::async(std::launch::async, [&] {
        try
        {
            askStatus(waiting);
        }
        catch (const Poco::Exception&)
        {
        }
    });
    for (int i = 0; i < 2000 && server.faults().pending() == 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(1u, server.faults().pending());

    const auto start = std::chrono::steady_clock::now();
    bool bad = false;
    EXPECT_TRUE(endsWithin([&] { askStatus(slow, &bad); }, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(bad);
    EXPECT_EQ(1, rootLines.count("Answer cut: the server at 127.0.0.1:"));
    Quellstor::RequestAbort::abortAll();
    head.wait();
    Quellstor::RequestAbort::clear();
}

TEST_F(SlowAnswer, ABodyWindowThatEndedBeforeAReadBeganIsCutAtThatRead)
{
    // The thread is held up elsewhere between the head and the body (a slow
    // disk) for longer than a window, not on its bandwidth limit: the watcher
    // passes the window's end while the session does not wait for the
    // server, and then sleeps with no deadline left. The read that follows
    // must not wait on a body that trickles for minutes, each byte well
    // within the socket's time-out.
    ScopedAnswerLimits limits(shortLimits(60000, 1024, 300));
    server.addFault(Fault::trickleBody("/core/getsystemstatus", SLOW_MS));
    PlainSession slow("127.0.0.1", server.port());
    slow.setTimeout(Poco::Timespan(30, 0));
    bool bad = false;
    EXPECT_TRUE(endsWithin(
        [&] { askStatus(slow, &bad, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); }); }));
    EXPECT_TRUE(bad);
    EXPECT_EQ(1, rootLines.count("Answer cut: the server at 127.0.0.1:"));
}

TEST_F(SlowAnswer, AKeptSessionIdleLongerThanAWindowAnswersItsNextRequestsWhole)
{
    // The window of an answer's body ends while the connection waits for the
    // next request: that is no slowness of the server, and the next answers
    // on the same session come whole.
    ScopedAnswerLimits limits(shortLimits(60000, 1024, 200));
    PlainSession kept("127.0.0.1", server.port());
    kept.setKeepAlive(true);
    kept.setTimeout(Poco::Timespan(30, 0));
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        bool bad = true;
        std::string body;
        EXPECT_TRUE(endsWithin([&] { body = askStatus(kept, &bad); }));
        EXPECT_FALSE(bad);
        EXPECT_NE(std::string::npos, body.find("<status>")) << body;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(0, rootLines.count("Answer cut: "));
}

TEST_F(SlowAnswer, ACutReachesOnlyTheSessionThatIsTooSlow)
{
    // Sessions busy with quick answers on threads of their own, each read
    // watched, for as long as one answer trickles: only that one is cut.
    ScopedAnswerLimits limits(shortLimits(60000, 1024, 500));
    server.addFault(Fault::trickleBody("/core/getsystemstatus", SLOW_MS));
    PlainSession slow("127.0.0.1", server.port());
    slow.setTimeout(Poco::Timespan(30, 0));
    bool bad = false;
    std::atomic<bool> slowDone{false};
    std::future<void> cut = std::async(std::launch::async, [&] {
        askStatus(slow, &bad);
        slowDone = true;
    });
    for (int i = 0; i < 2000 && server.faults().pending() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(0u, server.faults().pending());

    std::atomic<int> whole{0};
    std::atomic<int> failed{0};
    std::vector<std::future<void>> busy;
    for (int t = 0; t < 4; ++t)
        busy.push_back(std::async(std::launch::async, [&] {
            PlainSession quick("127.0.0.1", server.port());
            quick.setKeepAlive(true);
            quick.setTimeout(Poco::Timespan(30, 0));
            for (int i = 0; i < 5000 && !slowDone; ++i)
            {
                try
                {
                    bool broken = true;
                    const std::string body = askStatus(quick, &broken);
                    ++(broken || body.find("<status>") == std::string::npos ? failed : whole);
                }
                catch (const Poco::Exception&)
                {
                    ++failed;
                }
            }
        }));
    EXPECT_EQ(std::future_status::ready, cut.wait_for(std::chrono::seconds(20)));
    slowDone = true;
    for (std::future<void>& thread : busy)
        thread.wait();
    EXPECT_TRUE(bad);
    EXPECT_GT(whole.load(), 0);
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(1, rootLines.count("Answer cut: "));
}
