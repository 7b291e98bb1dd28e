// The remote-management worker against the loopback server: every command
// code queued there is polled with the health report, acknowledged and
// carried out; the poll and status intervals run on the worker's clock; the
// start-up poll; and a stop that joins the worker while it waits for the
// lifecycle lock.
#include <chrono>
#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/RemoteFixture.h"
#include "connector/RequestAbort.h"
#include "support/LogCapture.h"
#include "worker/FSWorker.h"

namespace FerryTest {
namespace {

using Varmel::Sync::FSRMCWorker;

// One command, queued on the server, polled by one tick.
struct CommandRow
{
    const char* name;
    const char* code;
    const char* payload;
    const char* message;
    // An event the command posts (code 0: none) and a log line it writes.
    int eventCode;
    const char* eventText;
    const char* logLine;
    // What changed: the account forgotten, the synced folders removed, the
    // selective-sync switch, a file that arrived on the server.
    bool accountForgotten;
    bool syncedFoldersRemoved;
    const char* limitSync;
    const char* uploaded;
};

std::ostream& operator<<(std::ostream& out, const CommandRow& row)
{
    return out << row.code;
}

const char* const CONFIG = "<ferrylink><limitfolders>/ann/Docs|</limitfolders></ferrylink>";

const CommandRow COMMANDS[] = {
    {"Message", "10000", "", "Maintenance tonight", 4, "Maintenance tonight", nullptr, false, false, "0", nullptr},
    {"BlockAndWipe", "10001", "", "", 28, "Wipe", nullptr, true, true, "0", nullptr},
    {"Block", "10002", "", "", 28, "Unauthorized", nullptr, true, false, "0", nullptr},
    {"Unknown10003", "10003", "", "", 0, "", "Unknown RMC Command Received..10003", false, false, "0", nullptr},
    {"Unknown10004", "10004", "", "", 0, "", "Unknown RMC Command Received..10004", false, false, "0", nullptr},
    {"Unknown10005", "10005", "", "", 0, "", "Unknown RMC Command Received..10005", false, false, "0", nullptr},
    {"Unknown10006", "10006", "", "", 0, "", "Unknown RMC Command Received..10006", false, false, "0", nullptr},
    {"Unknown10007", "10007", "", "", 0, "", "Unknown RMC Command Received..10007", false, false, "0", nullptr},
    {"MobileOnly", "10008", "", "", 0, "", "Ignoring RMC Command Received..10008", false, false, "0", nullptr},
    {"Unknown10009", "10009", "", "", 0, "", "Unknown RMC Command Received..10009", false, false, "0", nullptr},
    {"Unknown10010", "10010", "", "", 0, "", "Unknown RMC Command Received..10010", false, false, "0", nullptr},
    {"Unknown10011", "10011", "", "", 0, "", "Unknown RMC Command Received..10011", false, false, "0", nullptr},
    {"SendLogs", "10012", "/ann/logs", "", 0, "", "Uploading Sync Log File OK ", false, false, "0",
     "/ann/logs/Sync_ann_2024-03-06_12-00-00.log"},
    {"ApplyConfig", "10013", CONFIG, "", 4,
     "New configuration has been applied remotely, a restart of the app is recommended to apply all changes!",
     " ==== APPLY CONFIG COMPLETE ==== ", false, false, "1", nullptr},
};

class RmcCommandTest : public RemoteFixture, public ::testing::WithParamInterface<CommandRow>
{
};

TEST_P(RmcCommandTest, IsPolledAcknowledgedAndCarriedOut)
{
    const CommandRow& row = GetParam();
    allowCentralManagement();
    temp.write("home/data/syncclient.log", "log line 1\n");
    temp.write("home/sync/My Files/local.txt", "mine");
    temp.write("home/sync/Shared with Me/s.txt", "theirs");
    temp.write("home/sync/outside.txt", "stays");
    ASSERT_TRUE(server.makeFolder(USER, "/ann/logs"));
    buildAndStart();
    ASSERT_TRUE(runner->isRunning());
    const std::string clientId = config("RMC_CLIENT_ID");
    ASSERT_FALSE(clientId.empty());

    // A wipe removes what the client synced.
    recordSynced("My Files/local.txt");
    recordSynced("Shared with Me/s.txt");
    const std::string rid = server.queueRmcCommand(USER, row.code, row.payload, row.message);
    LogCapture log({"", "Sync"});
    tick();

    // Acknowledged, with the health report as the poll's payload. (A pushed
    // configuration restarts the workers, and each start polls once more.)
    EXPECT_EQ(std::vector<std::string>{rid}, server.rmcAcks(USER));
    const std::vector<Fields> sent = polls();
    ASSERT_LE(1u, sent.size());
    EXPECT_EQ(clientId, pollField(sent[0], "remote_client_id"));
    const std::string status = pollField(sent[0], "remote_client_status");
    EXPECT_TRUE(status == "0" || status == "1" || status == "2") << status;
    EXPECT_EQ(0u, pollField(sent[0], "remote_client_status_message").find("<ferrylink>"));
    EXPECT_NE(0, log.count("RMC Health: " + status));

    // Carried out.
    if (row.eventCode != 0)
    {
        EXPECT_TRUE(events.contains(row.eventCode, row.eventText));
    }
    if (row.logLine)
    {
        EXPECT_TRUE(log.contains(row.logLine));
    }
    EXPECT_EQ(row.accountForgotten, config("profile").empty());
    EXPECT_EQ(clientId, config("RMC_CLIENT_ID"));
    EXPECT_EQ(row.syncedFoldersRemoved, !Poco::File(syncPath + "/My Files").exists());
    EXPECT_EQ(row.syncedFoldersRemoved, !Poco::File(syncPath + "/Shared with Me").exists());
    EXPECT_TRUE(Poco::File(syncPath + "/outside.txt").exists());
    if (row.accountForgotten)
    {
        EXPECT_FALSE(runner->getSyncWorker());
    }
    if (row.syncedFoldersRemoved)
    {
        EXPECT_TRUE(syncFolders().empty());
    }
    EXPECT_EQ(row.limitSync, runner->getSyncDB()->getConfigValue("APP", "LIMITSYNC", "0"));
    if (row.uploaded)
    {
        std::string content;
        ASSERT_TRUE(server.readFile(USER, row.uploaded, content));
        EXPECT_EQ("log line 1\n", content);
    }
    // The worker keeps running and polls again after the interval.
    EXPECT_TRUE(runner->getRMCWorker());
    const std::size_t before = polls().size();
    advance(301);
    tick();
    EXPECT_EQ(before + (row.accountForgotten ? 0u : 1u), polls().size());
}

INSTANTIATE_TEST_SUITE_P(EveryCode, RmcCommandTest, ::testing::ValuesIn(COMMANDS),
                         [](const ::testing::TestParamInfo<CommandRow>& info) { return info.param.name; });

class FSRMCWorkerTest : public RemoteFixture
{
protected:
    // Only the remote-management worker (and the browser store) start.
    void startWithoutSync()
    {
        build();
        storeAccount();
        runner->getSyncDB()->setConfigValue("config", "disablesync", "1");
        runner->openStartGate();
        ASSERT_TRUE(runner->startup(true));
        ASSERT_TRUE(rmcClock.firstPassDone());
    }
};

TEST_F(FSRMCWorkerTest, PollsAtMostEvery300SecondsAndRefreshesTheStatusHourly)
{
    startWithoutSync();
    LogCapture log({"", "Sync"});
    const struct
    {
        long advanceBy;
        std::size_t polls;
        int statusRefreshes;
    } steps[] = {
        {0, 1, 1},    // t=0: the first tick polls and refreshes at once
        {0, 1, 1},    // the clock stands: nothing
        {300, 1, 1},  // t=300: 300 whole seconds are not enough
        {1, 2, 1},    // t=301: 301 are
        {300, 2, 1},  // t=601: counted from the last attempt
        {1, 3, 1},    // t=602
        {2998, 4, 1}, // t=3600: a poll, but an hour is not more than an hour
        {301, 5, 2},  // t=3901: the status is refreshed again
    };
    for (const auto& step : steps)
    {
        advance(step.advanceBy);
        tick();
        EXPECT_EQ(step.polls, polls().size()) << "after " << step.advanceBy;
        EXPECT_EQ(step.statusRefreshes, log.count("Getting Server Status")) << "after " << step.advanceBy;
    }
    EXPECT_EQ(static_cast<int>(polls().size()), log.count(" **** RMC CHECK **** "));
}

TEST_F(FSRMCWorkerTest, WithoutACredentialNoRequestIsSentAndTheNextAttemptWaitsAnInterval)
{
    startWithoutSync();
    const std::string encrypted = config("ENC");
    runner->getSyncDB()->setConfigValue("config", "ENC", "");
    runner->getSyncDB()->setConfigValue("config", "password", "");
    server.recorder().clear();
    tick();
    EXPECT_TRUE(polls().empty());
    EXPECT_TRUE(server.recorder().forPath("/core/getrmccommands").empty());

    // The credential comes back, but the attempt counted: the next poll is 300 s on.
    runner->getSyncDB()->setConfigValue("config", "ENC", encrypted);
    tick();
    EXPECT_TRUE(polls().empty());
    advance(301);
    tick();
    EXPECT_EQ(1u, polls().size());
}

TEST_F(FSRMCWorkerTest, ABlockEndsTheListButEveryCommandWasAcknowledged)
{
    allowCentralManagement();
    std::vector<std::string> notices;
    services.userNotice = [&notices](const std::string& line) { notices.push_back(line); };
    startWithoutSync();
    const std::string message = server.queueRmcCommand(USER, "10000", "", "first");
    const std::string block = server.queueRmcCommand(USER, "10002");
    const std::string apply = server.queueRmcCommand(USER, "10013", CONFIG);
    tick();
    EXPECT_EQ((std::vector<std::string>{message, block, apply}), server.rmcAcks(USER));
    EXPECT_TRUE(events.contains(4, "first"));
    EXPECT_TRUE(events.contains(4, "Admin has blocked this client. Login disallowed"));
    EXPECT_EQ(1, events.count(7));
    EXPECT_EQ("0", runner->getSyncDB()->getConfigValue("APP", "LIMITSYNC", "0"));
    EXPECT_EQ("", config("url"));

    std::string reason;
    RecordList records{RecordPtr(new Record{{"remote_command_id", "10000"}, {"message", "m"}}),
                       RecordPtr(new Record{{"remote_command_id", "10001"}})};
    EXPECT_FALSE(runner->processRMC(records, reason));
    EXPECT_EQ("Admin has blocked and issued remote wipe of this client. Login disallowed", reason);
    EXPECT_TRUE(runner->processRMC(RecordList(), reason));

    // What a window would show reaches the user as one line each.
    EXPECT_EQ((std::vector<std::string>{"Message from your administrator: first",
                                        "Admin has blocked this client from logging in. Login disallowed",
                                        "Message from your administrator: m",
                                        "Admin has blocked and issued remote wipe of this client. Login disallowed"}),
              notices);
}

TEST_F(FSRMCWorkerTest, APushedConfigurationNeedsCentralManagementAndAValidDocument)
{
    startWithoutSync();
    LogCapture log({"", "Sync"});
    server.queueRmcCommand(USER, "10013", "not xml at all");
    server.queueRmcCommand(USER, "10013", CONFIG);
    server.queueRmcCommand(USER, "10013");
    RecordList unnamed{RecordPtr(new Record{{"payload", "x"}})};
    tick();
    // Each payload is checked first; a valid one is then refused by the switch.
    EXPECT_EQ(2, log.count(" Ignoring RMC APPLY CONFIG since it does not contain commands for ferrylink."));
    EXPECT_EQ(1, log.count("Ignoring RMC APPLY CONFIG because Central Management is disabled: 0"));
    EXPECT_TRUE(events.contains(4, "Failed setting remote policy because central management is disabled"));
    EXPECT_EQ("0", runner->getSyncDB()->getConfigValue("APP", "LIMITSYNC", "0"));

    std::string reason;
    EXPECT_TRUE(runner->processRMC(unnamed, reason));
    EXPECT_TRUE(log.contains("Unknown RMC Command Received.."));
    EXPECT_EQ("", reason);
}

TEST_F(FSRMCWorkerTest, ThePushedDocumentReachesTheLogOnlyMasked)
{
    allowCentralManagement();
    startWithoutSync();
    LogCapture log({"", "Sync"});
    // Secrets under every name a configuration gives them, a misspelt one,
    // and a key the program does not know: none of their values is logged.
    const std::vector<std::string> masked = {"password",    "RMC_CLIENT_ID", "httpproxypassword", "sslkeypassphrase",
                                             "interopsalt", "interopiv",     "interopword",       "pasword",
                                             "mystery"};
    std::string document = "<ferrylink><checkcrc>1</checkcrc>";
    for (std::size_t i = 0; i < masked.size(); ++i)
        document += "<" + masked[i] + ">Hunter2-Secret-" + std::to_string(i) + "</" + masked[i] + ">";
    server.queueRmcCommand(USER, "10013", document + "</ferrylink>");
    tick();
    for (const std::string& key : masked)
        EXPECT_TRUE(log.contains(key + " : *********")) << key;
    EXPECT_TRUE(log.contains("checkcrc : 1"));
    EXPECT_TRUE(log.contains("Apply RMC Config: "));
    for (const std::string& line : log.texts())
        EXPECT_EQ(std::string::npos, line.find("Hunter2-Secret")) << line;
}

// A pushed document nested deeper than any real one is refused with a line
// that says why; nothing of it is applied.
TEST_F(FSRMCWorkerTest, APushedDocumentNestedTooDeepIsRefusedAndNothingApplies)
{
    allowCentralManagement();
    startWithoutSync();
    LogCapture log({"", "Sync"});
    // Far deeper than any document, within the size of a command poll's answer.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<x>";
    server.queueRmcCommand(USER, "10013", "<r><ferrylink><limitfolders>/" + std::string(USER) +
                                              "/Docs</limitfolders></ferrylink>" + deep);
    tick();
    EXPECT_TRUE(log.contains(" Ignoring RMC APPLY CONFIG since it does not contain commands for ferrylink."));
    bool told = false;
    for (const std::string& line : log.texts())
        told = told || line.find("its elements nest more than 100 levels deep") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_FALSE(log.contains("Apply RMC Config: "));
    EXPECT_EQ("0", runner->getSyncDB()->getConfigValue("APP", "LIMITSYNC", "0"));
}

TEST_F(FSRMCWorkerTest, AMalformedPushedValueNeverStopsTheWorker)
{
    allowCentralManagement();
    startWithoutSync();
    LogCapture log({"", "Sync"});
    server.queueRmcCommand(USER, "10013", "<ferrylink><globalbwforupload>10k</globalbwforupload></ferrylink>");
    server.queueRmcCommand(USER, "10000", "", "after the bad value");
    tick();
    EXPECT_TRUE(log.contains(" #### ==== Refusing pushed globalbwforupload"));
    EXPECT_TRUE(events.contains(4, "after the bad value"));
    EXPECT_FALSE(log.contains("runPoco Exception caught"));
    EXPECT_FALSE(log.contains("runException caught"));
    server.queueRmcCommand(USER, "10000", "", "next poll");
    advance(301);
    tick();
    EXPECT_TRUE(events.contains(4, "next poll"));
}

TEST_F(FSRMCWorkerTest, TheStartRunsPendingCommandsBeforeTheWorkersStart)
{
    allowCentralManagement();
    build();
    storeAccount();
    const std::string rid = server.queueRmcCommand(USER, "10013", CONFIG);
    runner->openStartGate();
    ASSERT_TRUE(runner->startup(true));
    // Applied on the starting thread, before the worker's first tick.
    EXPECT_EQ(std::vector<std::string>{rid}, server.rmcAcks(USER));
    EXPECT_EQ("1", runner->getSyncDB()->getConfigValue("APP", "LIMITSYNC", "0"));
    EXPECT_EQ(std::vector<std::string>{"/ann/Docs"}, limitPaths());
    ASSERT_TRUE(runner->getRMCWorker());
    EXPECT_TRUE(runner->isRunning());
    // Nothing is pending any more.
    EXPECT_FALSE(runner->IsRMCSet());
}

TEST_F(FSRMCWorkerTest, WithoutCentralManagementTheStartDoesNotPoll)
{
    build();
    storeAccount();
    server.queueRmcCommand(USER, "10000", "", "later");
    runner->openStartGate();
    ASSERT_TRUE(runner->startup(true));
    EXPECT_TRUE(server.rmcAcks(USER).empty());
    ASSERT_TRUE(rmcClock.firstPassDone());
    tick();
    EXPECT_EQ(1u, server.rmcAcks(USER).size());
    EXPECT_TRUE(events.contains(4, "later"));
}

TEST_F(FSRMCWorkerTest, ARefusedLoginIsReportedAndRetriedWithAGrowingPause)
{
    build();
    RecordList settings = account();
    (*settings.front())["password"] = "not the password";
    runner->setSettings(settings);
    LogCapture log({"", "Sync"});
    runner->getSyncDB()->setConfigValue("config", "disablesync", "1");
    runner->openStartGate();
    runner->startup(true);
    ASSERT_TRUE(rmcClock.firstPassDone());
    ASSERT_TRUE(runner->getRMCWorker());
    EXPECT_FALSE(runner->getRMCWorker()->isAuthenticated());
    EXPECT_TRUE(log.contains("Authenticated Failed or bad 2FA code or bad Device Auth Code"));
    EXPECT_TRUE(events.contains(4, "Login Failed, relogin"));
    EXPECT_EQ(1, events.count(7));

    auto logins = [this] { return server.recorder().forPath("/core/loginguest").size(); };
    const std::size_t atStart = logins();
    const struct
    {
        long advanceBy;
        std::size_t newLogins;
        long pause;
    } steps[] = {
        {0, 1, 600},     // the first tick tries at once; refused: 600 s
        {301, 1, 600},   // t=301: not yet
        {300, 2, 1200},  // t=601
        {1200, 2, 1200}, // t=1801: 1200 whole seconds are not enough
        {1, 3, 2400},    // t=1802
        {2401, 4, 3600}, // never more than an hour
        {3601, 5, 3600},
    };
    for (const auto& step : steps)
    {
        advance(step.advanceBy);
        tick();
        EXPECT_EQ(step.newLogins, logins() - atStart) << "after " << step.advanceBy;
        EXPECT_EQ(step.pause, runner->getRMCWorker()->pauseSeconds()) << "after " << step.advanceBy;
    }
    EXPECT_TRUE(polls().empty());
    EXPECT_TRUE(log.contains("RMC Check Error. Message: the login failed; next attempt in more than 600 s"));
    // The events went out once for the whole row of refusals.
    EXPECT_EQ(1, events.count(7));

    // The server takes the password now: the next attempt logs in, polls, and
    // the pause is back at the interval.
    server.withAccount(USER, [](Account& a) { a.password = "not the password"; });
    const std::string rid = server.queueRmcCommand(USER, "10000", "", "after the refusals");
    advance(3601);
    tick();
    EXPECT_TRUE(runner->getRMCWorker()->isAuthenticated());
    EXPECT_EQ(std::vector<std::string>{rid}, server.rmcAcks(USER));
    EXPECT_TRUE(events.contains(4, "after the refusals"));
    EXPECT_EQ(FSRMCWorker::POLL_INTERVAL_S, runner->getRMCWorker()->pauseSeconds());
}

TEST_F(FSRMCWorkerTest, ASessionTheServerDroppedIsLoggedInAgainAndPolledAtOnce)
{
    startWithoutSync();
    tick();
    ASSERT_EQ(1u, polls().size());
    server.expireSessions(USER);
    const std::string rid = server.queueRmcCommand(USER, "10000", "", "after the drop");
    LogCapture log({"", "Sync"});
    advance(301);
    tick();
    EXPECT_TRUE(log.contains("RMC Check Error. Message: The server refused the command poll (HTTP status 401)"));
    EXPECT_EQ(std::vector<std::string>{rid}, server.rmcAcks(USER));
    EXPECT_TRUE(events.contains(4, "after the drop"));
    // No login failure to tell anyone about.
    EXPECT_EQ(0, events.count(7));
}

// A login that gets no answer at all (not a refusal) names the cause in its
// line, apart from the words before it.
TEST_F(FSRMCWorkerTest, ALoginWithoutAnAnswerNamesTheCauseApart)
{
    startWithoutSync();
    tick();
    server.expireSessions(USER);
    server.addFault(Fault::drop("/core/loginguest"));
    LogCapture log({"", "Sync"});
    advance(301);
    tick();
    EXPECT_FALSE(runner->getRMCWorker()->isAuthenticated());
    EXPECT_TRUE(log.contains("Authenticated Failed: ")) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(0, events.count(7));
}

// A poll the program's stop cuts short did not fail: no error line, and no
// login tried after it.
TEST_F(FSRMCWorkerTest, APollTheStopCutsShortIsNoFailure)
{
    startWithoutSync();
    tick();
    ASSERT_EQ(1u, polls().size());
    struct Reopen
    {
        ~Reopen() { Quellstor::RequestAbort::clear(); }
    } reopen;
    LogCapture log({"", "Sync", "root"});
    server.addFault(Fault::delay("/core/getrmccommands", 60000));
    advance(301);
    server.recorder().clear();
    auto pass = std::async(std::launch::async, [this] { tick(); });
    for (int i = 0; i < 600 && server.faults().pending() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(0u, server.faults().pending()) << "the poll was not held";
    Quellstor::RequestAbort::abortAll();
    ASSERT_EQ(std::future_status::ready, pass.wait_for(std::chrono::seconds(60)));
    pass.get();
    for (const LogCapture::Line& line : log.lines())
        EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.logger << ": " << line.text;
    EXPECT_TRUE(server.recorder().forPath("/core/loginguest").empty());
}

TEST_F(FSRMCWorkerTest, AWorkerBuiltWhileTheServerWasDownLogsInAtItsFirstPoll)
{
    build();
    storeAccount();
    runner->getSyncDB()->setConfigValue("config", "disablesync", "1");
    server.addFault(Fault::drop("/core/loginguest"));
    runner->openStartGate();
    ASSERT_TRUE(runner->startup(true));
    ASSERT_TRUE(rmcClock.firstPassDone());
    ASSERT_FALSE(runner->getRMCWorker()->isAuthenticated());

    const std::string rid = server.queueRmcCommand(USER, "10000", "", "first poll");
    tick();
    EXPECT_TRUE(runner->getRMCWorker()->isAuthenticated());
    EXPECT_EQ(std::vector<std::string>{rid}, server.rmcAcks(USER));
    EXPECT_TRUE(events.contains(4, "first poll"));
}

TEST_F(FSRMCWorkerTest, AStopThatHoldsTheLifecycleLockJoinsAWorkerWaitingForIt)
{
    allowCentralManagement();
    startWithoutSync();
    LogCapture log({"", "Sync"});
    // Switching selective sync on stops and restarts the workers from the
    // worker's thread.
    server.queueRmcCommand(USER, "10013", CONFIG);
    auto stopped = std::async(std::launch::async, [this, &log] {
        Poco::ScopedLock<Poco::Mutex> lifecycle(runner->lifecycleMutex());
        rmcClock.releasePass();
        while (!log.contains("FSRMCWorker: waiting for the controller's lifecycle lock"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return runner->shutdown(true);
    });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(stopped.get());
    EXPECT_FALSE(runner->getRMCWorker());
    // The thread gave up only the start and stop; the configuration applied.
    EXPECT_EQ("1", runner->getSyncDB()->getConfigValue("APP", "LIMITSYNC", "0"));
    EXPECT_TRUE(log.contains(" ==== APPLY CONFIG COMPLETE ==== "));
}

TEST_F(FSRMCWorkerTest, TheWorkerSurvivesRestartsOfTheOtherWorkers)
{
    allowCentralManagement();
    buildAndStart();
    std::shared_ptr<FSRMCWorker> worker = runner->getRMCWorker();
    ASSERT_TRUE(runner->shutdown(false));
    ASSERT_TRUE(runner->startup(false));
    EXPECT_EQ(worker, runner->getRMCWorker());
    ASSERT_TRUE(runner->shutdown(true));
    EXPECT_FALSE(runner->getRMCWorker());
    EXPECT_FALSE(runner->isRunning());
}

TEST_F(FSRMCWorkerTest, CommandsComeOnlyFromAnHttpsServerOrOneOnThisMachine)
{
    // The server answers under a name that is no loopback address, over plain
    // http (through a proxy on this machine, so that the test needs no network).
    Varmel::Data::VariantRow row;
    row["allowcentralmgmt"] = Varmel::Data::VariantField(true);
    row["httpproxyhost"] = Varmel::Data::VariantField(std::string("127.0.0.1"));
    row["httpproxyport"] = Varmel::Data::VariantField(std::to_string(server.port()));
    writeClientConfig(row);
    build();
    const std::string url = "http://files.example.test";
    RecordList settings = account(url);
    runner->setSettings(settings);
    runner->getSyncDB()->setConfigValue("config", "disablesync", "1");
    server.queueRmcCommand(USER, "10000", "", "Sent in the clear");
    LogCapture log({"", "Sync"});
    runner->openStartGate();
    ASSERT_TRUE(runner->startup(true));
    ASSERT_TRUE(rmcClock.firstPassDone());
    for (int i = 0; i < 3; ++i)
    {
        advance(301);
        tick();
    }
    EXPECT_TRUE(polls().empty());
    EXPECT_TRUE(server.rmcAcks(USER).empty());
    EXPECT_FALSE(events.contains(4, "Sent in the clear"));
    EXPECT_EQ(1, log.count("Remote management is off for " + url));
}

} // namespace
} // namespace FerryTest
