// The sync lock, server checksums and skipped-upload reports of the worker
// against the loopback server, with crafted answers where the server would
// not give them.
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <limits>
#include <gtest/gtest.h>
#include <Poco/Checksum.h>
#include <Poco/Message.h>
#include <Poco/UUIDGenerator.h>
#include "connector/RequestAbort.h"
#include "server/SyncEndpoints.h"
#include "server/XmlAnswer.h"
#include "store/FSSyncRecord.h"
#include "worker/SyncErrorCodes.h"
#include "WorkerFixture.h"

using FerryTest::Fault;
using FerryTest::XmlAnswer;
using Varmel::Sync::FSActivity;

namespace {

class FSWorkerLock : public FerryTest::WorkerFixture
{
protected:
    void SetUp() override { worker = startedWorker(); }

    Varmel::Sync::FSSyncRecordPtr record(const std::string& name, Poco::Int64 size)
    {
        return Varmel::Sync::FSSyncRecordPtr(new Varmel::Sync::FSSyncRecord(
            Poco::UUIDGenerator::defaultGenerator().create(), 1, name, own, own + "/" + name, size, 0, "", "", "Ann",
            own, "My Files", "My Files/" + name));
    }

    void answerWith(const std::string& path, const std::string& body)
    {
        server.addFault(Fault::answer(path, 200, body));
    }

    const std::string own = std::string("/") + USER;
    std::unique_ptr<Varmel::Sync::FSWorker> worker;
};

} // namespace

TEST_F(FSWorkerLock, LockAndUnlock)
{
    EXPECT_TRUE(worker->doLock());
    EXPECT_TRUE(worker->locked());
    EXPECT_EQ(own, worker->lockUploadPath());
    const auto locks = requestsTo("/app/sync/lock");
    ASSERT_EQ(1u, locks.size());
    EXPECT_EQ("GET", locks[0].method);
    EXPECT_EQ("/app/sync/lock?friendly=Ann%27s%20laptop&name=host-1", locks[0].target);
    EXPECT_EQ("host-1", server.sync().lockHolder(USER));

    // Another client's lock is refused; ours stays as it was.
    worker->connector()->Authenticate(true, true);
    server.addFault(Fault::answer("/app/sync/lock", 200,
                                  XmlAnswer("locks").record("lock", {{"success", "false"}, {"reason", "held by host-2"}}).str())
                        );
    EXPECT_FALSE(worker->doLock());
    EXPECT_TRUE(worker->locked());
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_TRUE(log.contains("LOCK failed. Server says: held by host-2"));

    EXPECT_TRUE(worker->doUnlock());
    EXPECT_FALSE(worker->locked());
    EXPECT_EQ("", server.sync().lockHolder(USER));
    EXPECT_EQ("/app/sync/unlock?friendly=Ann%27s%20laptop&name=host-1", requestsTo("/app/sync/unlock")[0].target);

    // A refused unlock still counts as released here.
    ASSERT_TRUE(worker->doLock());
    answerWith("/app/sync/unlock", XmlAnswer("locks").record("unlock", {{"success", "false"}}).str());
    EXPECT_TRUE(worker->doUnlock());
    EXPECT_FALSE(worker->locked());
    EXPECT_TRUE(log.contains("UNLOCKED Server FAILED, ignoring"));
}

TEST_F(FSWorkerLock, AServerOfAnotherSyncVersionIsReported)
{
    auto otherSyncVersion = [this] {
        answerWith("/app/sync/lock",
                   XmlAnswer("locks")
                       .record("lock", {{"success", "true"}, {"uploadpath", "/up"}, {"syncversion", "1"}})
                       .str());
    };
    config()["syncfrequency"] = "100";
    worker = startedWorker();
    otherSyncVersion();
    EXPECT_FALSE(worker->doLock());
    EXPECT_TRUE(worker->locked());
    EXPECT_EQ("/up", worker->lockUploadPath());
    EXPECT_EQ(400, worker->pollInterval());
    const auto errors = activities(FSActivity::TypeSyncError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Error: " + Varmel::Sync::IncompatibleServerErrorCode().getCode(), errors[0]->message);
    EXPECT_TRUE(events.contains(4, errors[0]->message));

    // A good lock sets the interval back.
    EXPECT_TRUE(worker->doLock());
    EXPECT_EQ(100, worker->pollInterval());

    // Four times a very long frequency is held at the longest interval.
    config()["syncfrequency"] = "600000000";
    worker = startedWorker();
    otherSyncVersion();
    EXPECT_FALSE(worker->doLock());
    EXPECT_EQ(std::numeric_limits<int>::max(), worker->pollInterval());
}

TEST_F(FSWorkerLock, TransportFailuresLogTheWorkerOut)
{
    struct Case
    {
        const char* name;
        Fault fault;
        const char* line;
    };
    const Case cases[] = {
        {"status", Fault::answer("/app/sync/lock", 500, "oops"), "doLock Bad HTTP Status, Timeout? "},
        {"length", Fault::answer("/app/sync/lock", 200, "x").withHeader("Content-Length", "104857601"),
         "doLock Bad response Get Content Length "},
        {"dropped", Fault::drop("/app/sync/lock"), "doLockPoco Exception caught : "},
        {"no record", Fault::answer("/app/sync/lock", 200, "<locks></locks>"), ""},
    };
    for (const Case& c : cases)
    {
        // A call while logged out only logs in again.
        if (!worker->isAuthenticated())
        {
            ASSERT_FALSE(worker->doLock()) << c.name;
        }
        ASSERT_TRUE(worker->isAuthenticated()) << c.name;
        ASSERT_TRUE(worker->doUnlock()) << c.name;
        server.addFault(c.fault);
        log.clear();
        EXPECT_FALSE(worker->doLock()) << c.name;
        EXPECT_FALSE(worker->isAuthenticated()) << c.name;
        EXPECT_FALSE(worker->locked()) << c.name;
        if (*c.line)
        {
            EXPECT_TRUE(log.contains(c.line)) << c.name;
        }
    }

    // While logged out a lock call only checks the login; the next one locks.
    server.recorder().clear();
    EXPECT_FALSE(worker->doLock());
    EXPECT_EQ(0, requestCount("/app/sync/lock"));
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_TRUE(worker->doLock());
}

TEST_F(FSWorkerLock, ARefusedLoginCheckPostsItsEvents)
{
    server.addFault(Fault::answer("/app/sync/lock", 500));
    ASSERT_FALSE(worker->doLock());
    server.setTwoFactor(USER, "123456");
    ASSERT_FALSE(worker->connector()->Authenticate(true, true));
    events.clear();
    server.recorder().clear();
    EXPECT_FALSE(worker->doLock());
    EXPECT_EQ(0, requestCount("/app/sync/lock"));
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_TRUE(events.contains(4, "Login Failed, relogin"));
    EXPECT_EQ(1, events.count(7));
    EXPECT_TRUE(log.contains("Authentication Failed or Bad 2FA code or Bad Device Auth Code"));
}

// The lock check logs a logged-out worker in again: what came of it is told
// like any other login, so that the end of a failure reaches the terminal.
TEST_F(FSWorkerLock, ALoginOfTheLockCheckIsToldToTheUserInterface)
{
    using namespace Varmel::Sync;
    const struct
    {
        const char* name;
        std::function<void()> setUp;
        int code;
        std::string text; // how the message begins
    } cases[] = {
        {"accepted", [] {}, LOGIN_ACCEPTED_EVENT, server.url()},
        {"refused", [this] { server.addAccount(USER, "changed on the server"); }, LOGIN_REFUSED_EVENT, USER},
        {"no answer", [this] { server.addFault(Fault::drop("/core/loginguest")); }, SERVER_UNREACHABLE_EVENT,
         server.url() + "\n"},
    };
    for (const auto& c : cases)
    {
        server.addAccount(USER, PASSWORD);
        server.faults().clear();
        worker = startedWorker();
        // Logged out: a lock request failed, and so did a login.
        server.addFault(Fault::answer("/app/sync/lock", 500));
        ASSERT_FALSE(worker->doLock()) << c.name;
        server.addFault(Fault::drop("/core/loginguest"));
        ASSERT_FALSE(worker->connector()->Authenticate(true, true)) << c.name;
        c.setUp();
        events.clear();
        EXPECT_FALSE(worker->doLock()) << c.name;
        const std::vector<std::string> told = events.texts(c.code);
        ASSERT_EQ(1u, told.size()) << c.name;
        EXPECT_EQ(0u, told[0].find(c.text)) << c.name << ": " << told[0];
        EXPECT_EQ(c.code == LOGIN_ACCEPTED_EVENT, worker->isAuthenticated()) << c.name;
    }
}

// The lock check logs a logged-out worker in again like every login: one
// that the program's stop cuts short is told neither as a server away nor at
// error level, and once the stop has come no login is tried.
TEST_F(FSWorkerLock, ALoginOfTheLockCheckThatTheStopCutsIsNoFailure)
{
    using namespace Varmel::Sync;
    struct Reopen
    {
        ~Reopen() { Quellstor::RequestAbort::clear(); }
    } reopen;
    // Logged out: a lock request failed, and so did a login.
    server.addFault(Fault::answer("/app/sync/lock", 500));
    ASSERT_FALSE(worker->doLock());
    server.addFault(Fault::drop("/core/loginguest"));
    ASSERT_FALSE(worker->connector()->Authenticate(true, true));
    server.addFault(Fault::delay("/core/loginguest", 60000));
    FerryTest::LogCapture lines({"root", "Sync", ""});
    events.clear();
    auto done = std::async(std::launch::async, [this] { return worker->doLock(); });
    ASSERT_TRUE(faultsReached()) << "the login was not held";
    lines.clear();
    Quellstor::RequestAbort::abortAll();
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60)));
    EXPECT_FALSE(done.get());
    EXPECT_FALSE(worker->isAuthenticated());
    // A later check while the stop is in force.
    EXPECT_FALSE(worker->doLock());
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_EQ(0, events.count(SERVER_UNREACHABLE_EVENT));
    for (const FerryTest::LogCapture::Line& line : lines.lines())
        EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.logger << ": " << line.text;
    EXPECT_TRUE(activities(FSActivity::TypeSyncError).empty());
}

TEST_F(FSWorkerLock, ChecksumsAndSkippedUploads)
{
    ASSERT_TRUE(server.putFile(USER, own + "/a.txt", "hello world"));
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update("hello", 5);

    std::string checksum;
    EXPECT_TRUE(worker->getCheckSum(record("a.txt", 11), 5, checksum, false));
    EXPECT_EQ(std::to_string(crc.checksum()), checksum);
    const auto asked = requestsTo("/app/sync/getchecksum");
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ("/app/sync/getchecksum?friendly=Ann%27s%20laptop&download=0&fullpath=%2Fann%40example%2Fa.txt"
              "&name=host-1&start=0&length=5",
              asked[0].target);

    // "1" and "true" both count; anything else fails.
    for (const std::string result : {"true", "0", ""})
    {
        answerWith("/app/sync/getchecksum", XmlAnswer::command(result, "42"));
        checksum.clear();
        EXPECT_EQ(result == "true", worker->getCheckSum(record("a.txt", 11), 11, checksum, true)) << result;
        EXPECT_EQ(result == "true" ? "42" : "", checksum) << result;
    }
    EXPECT_NE(std::string::npos, requestsTo("/app/sync/getchecksum").back().target.find("&download=1&fullpath=%2F%2F"));

    EXPECT_TRUE(worker->doSkipUpload(record("a.txt", 11)));
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>{{own + "/a.txt", 11}}), server.sync().skippedUploads(USER));
    EXPECT_EQ("/app/sync/skipupload?friendly=Ann%27s%20laptop&name=host-1&fullpath=%2Fann%40example%2Fa.txt&size=11",
              requestsTo("/app/sync/skipupload")[0].target);
    EXPECT_FALSE(worker->doSkipUpload(record("missing.txt", 3)));
    EXPECT_TRUE(log.contains("FS Skip Fail: " + own + "/missing.txt"));
    // No lock, checksum or skip request writes to the activity log.
    EXPECT_TRUE(activities(FSActivity::TypeSyncError).empty());
}

// The checksum a transfer job asks on a connector of its own: the server's
// text, no checksum where the server gives none, a failure where no usable
// answer came.
TEST_F(FSWorkerLock, AServersChecksumAskedOnAnyConnector)
{
    using Answer = Varmel::Sync::FSWorker::ChecksumAnswer;
    ASSERT_TRUE(server.putFile(USER, own + "/a.txt", "hello world"));
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update("hello world", 11);
    Quellstor::QSConnectorPtr jobs = loggedIn();
    ASSERT_TRUE(jobs);
    const bool authenticated = worker->isAuthenticated();

    std::string checksum;
    EXPECT_EQ(Answer::Given, worker->askServerChecksum(*jobs, own + "/a.txt", 11, checksum));
    EXPECT_EQ(std::to_string(crc.checksum()), checksum);
    EXPECT_EQ(Answer::NotGiven, worker->askServerChecksum(*jobs, own + "/missing.txt", 3, checksum));
    // A range of the file: "world".
    Poco::Checksum tail(Poco::Checksum::TYPE_CRC32);
    tail.update("world", 5);
    EXPECT_EQ(Answer::Given, worker->askServerChecksum(*jobs, own + "/a.txt", 5, checksum, 6));
    EXPECT_EQ(std::to_string(tail.checksum()), checksum);

    struct Row
    {
        Fault fault;
        Answer expected;
    };
    const Row rows[] = {
        {Fault::answer("/app/sync/getchecksum", 500), Answer::Failed},
        {Fault::drop("/app/sync/getchecksum"), Answer::Failed},
        {Fault::answer("/app/sync/getchecksum", 200, "<garbage"), Answer::Failed},
        {Fault::answer("/app/sync/getchecksum", 200, XmlAnswer::command("0", "Busy")), Answer::NotGiven},
    };
    for (const Row& row : rows)
    {
        server.addFault(row.fault);
        EXPECT_EQ(row.expected, worker->askServerChecksum(*jobs, own + "/a.txt", 11, checksum)) << row.fault.path;
    }
    // Failures on another connector leave the worker's own login as it was.
    EXPECT_EQ(authenticated, worker->isAuthenticated());
}
