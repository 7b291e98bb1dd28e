// The worker's loop, driven one turn at a time on the test thread with a
// clock that only moves when the loop waits (5 s a turn) or the test says
// so: the first poll and the first scan, the poll schedule, scans by age, the
// penalties after failed logins, the conflict reminder, and what becomes of
// local changes that a poll could not send.
#include <chrono>
#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include "connector/RequestAbort.h"
#include "scan/FolderCacheActivity.h"
#include "support/FailingLog.h"
#include "support/LogCapture.h"
#include "worker/FSSimulWorker.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"
#include "CraftedDelta.h"
#include "LocalToServerFixture.h"

using FerryTest::Fault;
using Varmel::Sync::FSActivity;
using Varmel::Sync::FSWorker;

namespace {

class SyncCycle : public FerryTest::LocalToServerFixture
{
protected:
    SyncCycle() { FSWorker::m_lastLoginFailureDisplayTime = Poco::DateTime(1970, 1, 1); }

    // A worker started anew with changed settings.
    void restartWith(const Record& changes)
    {
        for (const auto& change : changes)
            config()[change.first] = change.second;
        restartWorker();
    }

    int polls() { return requestCount("/app/sync/getsyncfolderlist"); }

    // The messages and levels of the events posted with this code.
    std::vector<std::pair<std::string, int>> told(int code)
    {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& event : events.events())
            if (event.code == code)
                out.emplace_back(event.message, event.level);
        return out;
    }

    // The files below a folder, at any depth.
    static std::vector<std::string> filesBelow(const std::string& folder)
    {
        std::vector<std::string> out;
        if (!Poco::File(folder).exists())
            return out;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        {
            if (it->isDirectory())
            {
                for (const std::string& name : filesBelow(it->path()))
                    out.push_back(name);
            }
            else
            {
                out.push_back(it->path());
            }
        }
        return out;
    }
};

} // namespace

TEST_F(SyncCycle, TheServerIsAskedBeforeAnythingIsScannedOrSent)
{
    writeLocal("mine.txt", "mine", nextChangeTime());
    serverWrite("theirs.txt", "theirs");

    // The first turn polls (local changes count as pending at start) but
    // neither scans nor sends; the accepted folder list queues the first scan.
    EXPECT_TRUE(turn());
    EXPECT_EQ(1, polls());
    EXPECT_EQ(nullptr, worker->folderCheckActivity());
    EXPECT_EQ(0, requestCount("/upload"));
    EXPECT_EQ("theirs", readLocal("theirs.txt"));
    EXPECT_EQ(1, worker->queue().size());

    settle();
    EXPECT_EQ("mine", serverRead("mine.txt"));
    expectInStep();
}

TEST_F(SyncCycle, PollsFollowTheSyncFrequencyAndComeQuicklyWhileChangesWait)
{
    restartWith({{"syncfrequency", "60"}});
    settle();
    server.recorder().clear();

    // Idle: one poll a minute; a turn waits 5 s, so the 13th turn after a
    // poll is the first more than 60 s later.
    auto turnsToNextPoll = [this] {
        server.recorder().clear();
        int turns = 0;
        while (polls() == 0 && turns < 100)
        {
            turn();
            ++turns;
        }
        return turns;
    };
    turnsToNextPoll();
    EXPECT_EQ(13, turnsToNextPoll());
    EXPECT_EQ(13, turnsToNextPoll());

    // Waiting local changes make every turn a second later poll.
    server.recorder().clear();
    worker->checkForFSChanges();
    turn();
    turn();
    EXPECT_EQ(1, polls());
    settle();
    EXPECT_FALSE(worker->localChangesPending());
}

TEST_F(SyncCycle, ScansByAge)
{
    struct Case
    {
        const char* setting; // "totalsecswithoutscan"; empty: not set
        long wait;           // seconds, besides the turns that settled the worker
        const char* config;  // the threshold the log line names; empty: no scan by age
    };
    const Case cases[] = {
        {"", 36000, " Config: 36000"},
        {"", 35000, ""},
        {"600", 600, " Config: 600"},
        {"600", 500, ""},
        {"0", 100000, ""},
        {"-5", 100000, ""},
    };
    for (const Case& c : cases)
    {
        restartWith({{"totalsecswithoutscan", c.setting}, {"syncfrequency", "1000000"}});
        settle();
        log.clear();
        clock.advance(c.wait);
        turn();
        std::string line;
        for (const std::string& text : log.texts())
            if (text.find("===> Starting Manual FS Scan ===> Time without scan: ") == 0)
                line = text;
        if (*c.config)
        {
            EXPECT_EQ(line.size() - std::string(c.config).size(), line.rfind(c.config)) << c.setting << ": " << line;
            EXPECT_TRUE(log.contains("Requesting another FS Scan")) << c.setting;
        }
        else
        {
            EXPECT_EQ("", line) << c.setting;
            EXPECT_FALSE(log.contains("Requesting another FS Scan")) << c.setting;
        }
    }

    // Not while file-change notifications are ignored.
    restartWith({{"totalsecswithoutscan", ""}, {"ignorefilechangenotifications", "1"}});
    settle();
    log.clear();
    clock.advance(40000);
    turn();
    EXPECT_FALSE(log.contains("===> Starting Manual FS Scan"));
}

TEST_F(SyncCycle, ASecondFactorFoundByTheServerPassDelaysTheNextPollTwentyFold)
{
    restartWith({{"syncfrequency", "60"}});
    settle();
    server.setTwoFactor(USER, "123456");
    server.expireSessions(USER);
    clock.advance(60);
    events.clear();
    turn();
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_EQ(1200, worker->pollInterval());
    EXPECT_TRUE(events.contains(4, "Login Failed, relogin"));
    EXPECT_EQ(1, events.count(7));

    // Nothing is tried again before 1200 s have passed.
    server.recorder().clear();
    clock.advance(1190);
    turn();
    EXPECT_EQ(0, requestCount("/core/loginguest"));
    clock.advance(10);
    turn();
    EXPECT_EQ(1, requestCount("/core/loginguest"));

    // Once the login works again the interval is back and a scan follows.
    server.setTwoFactor(USER, "");
    clock.advance(1300);
    turn();
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_EQ(60, worker->pollInterval());
    settle();
    expectInStep();
}

// A password changed on the server: the refusal names the account and when
// the next try comes, and the next accepted login says so with the server's
// address, so that a front end tells each refusal once and its end.
TEST_F(SyncCycle, ARefusedPasswordNamesTheAccountAndTheNextTryAndTheNextAcceptedLoginIsToldToo)
{
    using Varmel::Sync::LOGIN_ACCEPTED_EVENT;
    using Varmel::Sync::LOGIN_REFUSED_EVENT;
    settle();
    server.addAccount(USER, "changed on the server");
    server.expireSessions(USER);
    clock.advance(121);
    events.clear();
    turn();
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_EQ(2400, worker->pollInterval());
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{USER, 2400}}), told(LOGIN_REFUSED_EVENT));
    EXPECT_EQ(0, events.count(LOGIN_ACCEPTED_EVENT));

    // Refused again at the next poll: told again, the front end keeps it to one line.
    clock.advance(2401);
    turn();
    EXPECT_EQ(2, events.count(LOGIN_REFUSED_EVENT));

    server.addAccount(USER, PASSWORD);
    events.clear();
    clock.advance(2401);
    turn();
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{server.url(), 0}}), told(LOGIN_ACCEPTED_EVENT));
    EXPECT_EQ(0, events.count(LOGIN_REFUSED_EVENT));
}

// A server that cannot be reached, from the start or during a run: every
// failed login says so with the address, the cause and the seconds to the
// next try (four polls under the default settings), and the login that
// works again says so too.
TEST_F(SyncCycle, AServerThatCannotBeReachedIsToldWithItsAddressTheCauseAndTheNextTry)
{
    using Varmel::Sync::LOGIN_ACCEPTED_EVENT;
    using Varmel::Sync::SERVER_UNREACHABLE_EVENT;
    auto serverAway = [this] {
        server.expireSessions(USER);
        for (const char* path : {"/core/loginguest", "/app/sync/getsyncfolderlist"})
        {
            Fault drop = Fault::drop(path);
            drop.times = -1;
            server.addFault(drop);
        }
    };
    auto expectToldAway = [this](int nextTry) {
        const auto away = told(SERVER_UNREACHABLE_EVENT);
        ASSERT_EQ(1u, away.size());
        const std::string& text = away[0].first;
        EXPECT_EQ(0u, text.find(server.url() + "\n")) << text;
        EXPECT_LT(server.url().size() + 1, text.size()) << "no cause: " << text;
        EXPECT_EQ(nextTry, away[0].second);
        EXPECT_EQ(0, events.count(LOGIN_ACCEPTED_EVENT));
        EXPECT_EQ(0, events.count(Varmel::Sync::LOGIN_REFUSED_EVENT));
    };

    // Started while the server is away: the start itself tells nothing, its
    // first poll a few seconds later tells the pause that follows.
    serverAway();
    events.clear();
    worker->shutdown();
    worker = makeWorker();
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders", "Team Folder", "teamacct"));
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_EQ(0, events.count(SERVER_UNREACHABLE_EVENT));
    turn();
    expectToldAway(480);
    EXPECT_EQ(480, worker->pollInterval());

    server.faults().clear();
    events.clear();
    clock.advance(481);
    turn();
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{server.url(), 0}}), told(LOGIN_ACCEPTED_EVENT));
    settle();

    // Gone during a run.
    serverAway();
    events.clear();
    clock.advance(121);
    turn();
    expectToldAway(480);
    clock.advance(481);
    server.faults().clear();
    events.clear();
    turn();
    EXPECT_EQ(1, events.count(LOGIN_ACCEPTED_EVENT));
    settle();
    expectInStep();
}

// The program's stop cuts every request under way before it stops the
// worker: a login it cut says nothing about the server.
TEST_F(SyncCycle, ALoginCutByTheProgramsStopIsNotToldAsAServerAway)
{
    settle();
    server.expireSessions(USER);
    Quellstor::RequestAbort::abortAll();
    struct Reopen
    {
        ~Reopen() { Quellstor::RequestAbort::clear(); }
    } reopen;
    events.clear();
    clock.advance(121);
    turn();
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_EQ(0, events.count(Varmel::Sync::SERVER_UNREACHABLE_EVENT));
    EXPECT_EQ(0, events.count(Varmel::Sync::LOGIN_REFUSED_EVENT));
}

// Selective sync naming folders the server does not have, under the default
// settings: each such entry is told once and the others sync; a list that
// names none says once that nothing is synced, and the worker waits as after
// a failed login instead of asking again at every turn. An entry whose folder
// is made on the server later is told once as synced.
TEST_F(SyncCycle, SelectiveSyncEntriesTheServerDoesNotHaveAreToldOnceAndTheOthersSync)
{
    using Varmel::Sync::CHOSEN_FOLDER_LEFT_OUT_EVENT;
    using Varmel::Sync::NO_CHOSEN_FOLDER_EVENT;
    auto choose = [this](const std::vector<std::string>& entries) {
        db->setConfigValue("APP", "LIMITSYNC", "1");
        db->clearAllLimitPaths();
        std::vector<std::string> paths = entries;
        db->addLimitPaths(paths);
        restartWorker();
        events.clear();
        server.recorder().clear();
    };
    auto asked = [this] { return requestCount("/app/sync/getsyncfolderstatusset"); };
    serverWrite("Docs/a.txt", "alpha");
    serverWrite("Photos/p.txt", "photo");

    // "Photos" is no server path: a server path begins with "/".
    choose({own + "/Docs", "Photos"});
    settle();
    EXPECT_EQ("alpha", readLocal("Docs/a.txt"));
    EXPECT_FALSE(Poco::File(localPath("Photos")).exists());
    const std::vector<std::pair<std::string, int>> photos{{"Photos\n" + own + "/Photos", 0}};
    EXPECT_EQ(photos, told(CHOSEN_FOLDER_LEFT_OUT_EVENT));
    clock.advance(121);
    turn();
    EXPECT_EQ(2, asked());
    EXPECT_EQ(photos, told(CHOSEN_FOLDER_LEFT_OUT_EVENT));
    EXPECT_EQ(0, events.count(NO_CHOSEN_FOLDER_EVENT));

    // None of the entries is a folder of the server.
    choose({"Docs", own + "/Nope"});
    turn();
    EXPECT_EQ(1, asked());
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"Docs\n" + own + "/Docs", 0}, {own + "/Nope", 0}}),
              told(CHOSEN_FOLDER_LEFT_OUT_EVENT));
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"Docs|" + own + "/Nope", 480}}),
              told(NO_CHOSEN_FOLDER_EVENT));
    EXPECT_EQ(480, worker->pollInterval());
    const auto reported = activities(FSActivity::TypeSyncError);
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ(Varmel::Sync::NoSyncFoldersErrorCode().getCode(), reported[0]->message);
    // Ninety turns of 5 s each, seven and a half minutes: not one request.
    for (int i = 0; i < 90; ++i)
        turn();
    EXPECT_EQ(1, asked());
    clock.advance(60);
    turn();
    EXPECT_EQ(2, asked());
    EXPECT_EQ(2, events.count(CHOSEN_FOLDER_LEFT_OUT_EVENT));
    EXPECT_EQ(1, events.count(NO_CHOSEN_FOLDER_EVENT));
    EXPECT_EQ(1u, activities(FSActivity::TypeSyncError).size());

    // The folder made on the server: it syncs at the next poll, which is
    // told once; the entry that still names no folder stays told as such.
    serverWrite("Nope/n.txt", "november");
    clock.advance(481);
    settle();
    EXPECT_EQ("november", readLocal("Nope/n.txt"));
    EXPECT_EQ(120, worker->pollInterval());
    EXPECT_EQ(1, events.count(NO_CHOSEN_FOLDER_EVENT));
    EXPECT_EQ(2, events.count(CHOSEN_FOLDER_LEFT_OUT_EVENT));
    const std::vector<std::pair<std::string, int>> found{{own + "/Nope", 0}};
    EXPECT_EQ(found, told(Varmel::Sync::CHOSEN_FOLDER_FOUND_EVENT));
    clock.advance(121);
    settle();
    EXPECT_EQ(found, told(Varmel::Sync::CHOSEN_FOLDER_FOUND_EVENT));
    EXPECT_EQ(2, events.count(CHOSEN_FOLDER_LEFT_OUT_EVENT));
}

// The stop that comes while the worker logs in again cuts that login: it is
// told neither as a server away nor in a line at error level, and it goes
// into no activity entry.
TEST_F(SyncCycle, ALoginTheStopCutsShortIsNotToldAsAServerAway)
{
    settle();
    server.expireSessions(USER);
    server.addFault(Fault::delay("/core/loginguest", 60000));
    struct Reopen
    {
        ~Reopen() { Quellstor::RequestAbort::clear(); }
    } reopen;
    FerryTest::LogCapture lines({"root", "Sync", ""});
    events.clear();
    clock.advance(121);
    auto done = std::async(std::launch::async, [this] { return turn(); });
    ASSERT_TRUE(faultsReached()) << "the login was not held";
    // What follows is the stop's doing.
    lines.clear();
    Quellstor::RequestAbort::abortAll();
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60)));
    done.get();
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_EQ(0, events.count(Varmel::Sync::SERVER_UNREACHABLE_EVENT));
    EXPECT_EQ(0, events.count(Varmel::Sync::LOGIN_REFUSED_EVENT));
    for (const FerryTest::LogCapture::Line& line : lines.lines())
        EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.logger << ": " << line.text;
    EXPECT_TRUE(activities(FSActivity::TypeSyncError).empty());
}

TEST_F(SyncCycle, OtherLoginFailuresDelayFourFoldAndAreReportedOnceAnHour)
{
    restartWith({{"syncfrequency", "60"}});
    settle();
    server.expireSessions(USER);
    Fault down = Fault::answer("/core/loginguest", 500, "down for maintenance");
    down.times = -1;
    server.addFault(down);
    clock.advance(61);
    turn();
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_EQ(240, worker->pollInterval());
    auto reports = activities(FSActivity::TypeSyncError);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(0u, reports[0]->message.find("Failed to Login! "));

    // Within the hour the failure is only logged.
    clock.advance(241);
    turn();
    EXPECT_EQ(1u, activities(FSActivity::TypeSyncError).size());
    clock.advance(3600);
    turn();
    EXPECT_EQ(2u, activities(FSActivity::TypeSyncError).size());

    server.faults().clear();
    clock.advance(241);
    settle();
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_EQ(60, worker->pollInterval());
}

TEST_F(SyncCycle, LocalChangesThatAPollCouldNotSendAreFoundAgain)
{
    settle();
    serverWrite("first.txt", "first");
    settle();
    writeLocal("mine.txt", "mine", nextChangeTime());
    serverWrite("theirs.txt", "theirs");
    // The server pass of the poll that would send mine.txt fails without a
    // logout: the server claims another status set than the client holds.
    const std::vector<FerryTest::Fields> records = {
        FerryTest::CraftedDelta::recordOf(server, USER, serverPath("theirs.txt"))};
    server.addFault(Fault::answer(
        "/app/sync/getsyncdelta", 200,
        FerryTest::CraftedDelta::answer(FerryTest::CraftedDelta::meta("server,1;", serverStatus(), 1), records)));
    worker->fileChanged();
    settle(200);
    EXPECT_EQ("mine", serverRead("mine.txt"));
    expectInStep();
}

TEST_F(SyncCycle, TheConflictReminderComesEveryHundredMinutesAtMost)
{
    const Poco::Timestamp started = clock.now();
    settle();
    Varmel::Sync::FSActivityPtr conflict(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeConflict, "a.txt",
                                                        "My Files/a.txt", "Ann"));
    ASSERT_TRUE(db->activityAdd(conflict));
    const std::string text = "1 conflict file(s) found. Please resolve them so that they are synced to server";
    // Reminders come with polls (every 120 s here), more than 6000 s apart.
    auto reminders = [&] { return events.count(4); };
    std::vector<long long> when;
    while (when.size() < 2 && clock.now() - started < 20000LL * 1000000)
    {
        const int before = reminders();
        clock.advance(100);
        turn();
        if (reminders() > before)
            when.push_back((clock.now() - started) / 1000000);
    }
    ASSERT_EQ(2u, when.size());
    EXPECT_TRUE(events.contains(4, text));
    EXPECT_GT(when[0], 6000);
    EXPECT_LE(when[0], 6000 + 230);
    EXPECT_GT(when[1] - when[0], 6000);
    EXPECT_LE(when[1] - when[0], 6000 + 230);
}

TEST_F(SyncCycle, UnsyncedItemsAreNamedFromTheFirstScanOn)
{
    dir.write("sync/stray.txt", "s");
    settle();
    // Named by the first scan, not three hours later.
    EXPECT_EQ(1u, activities(FSActivity::TypeUnsyncedWarning).size());
    EXPECT_EQ(1, log.count("Not synced: stray.txt (it lies at the top level of the sync folder"));

    // Later scans keep the one warning and name nothing again; without a
    // scan the check still comes every three hours.
    worker->fileChanged();
    settle();
    EXPECT_EQ(1u, activities(FSActivity::TypeUnsyncedWarning).size());
    EXPECT_EQ(1, log.count("Not synced: stray.txt"));
    dir.write("sync/later.txt", "l");
    clock.advance(10800 + 1);
    turn();
    EXPECT_EQ(1, log.count("Not synced: later.txt"));
}

TEST_F(SyncCycle, AStopIsSeenWithinTwoSeconds)
{
    using Clock = std::chrono::steady_clock;
    auto stopTime = [](FSWorker& running) {
        const auto start = Clock::now();
        running.shutdown();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };

    // Idle in its five-second wait.
    worker->shutdown();
    worker = makeWorker(true);
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders", "Team Folder", "teamacct"));
    Poco::Thread::sleep(300);
    EXPECT_LT(stopTime(*worker), 2000);

    // In the middle of a chunked upload whose pieces arrive slowly: the
    // piece on its way is answered first, but no piece after it goes. (How
    // long that piece takes depends on the machine's load, so the pieces
    // tell it, not the clock.)
    writeLocal("big.bin", std::string(3 * Varmel::Sync::FSWorker::CHUNK_SIZE, 'b'));
    Fault slow = Fault::delay("/upload", 1000);
    slow.times = -1;
    server.addFault(slow);
    worker = makeWorker(true);
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders", "Team Folder", "teamacct"));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Wake-ups spare the test the loop's five-second waits.
    while (requestCount("/upload") == 0 && Clock::now() < deadline)
    {
        worker->fileChanged();
        Poco::Thread::sleep(300);
    }
    const int sent = requestCount("/upload");
    ASSERT_LT(0, sent);
    worker->shutdown();
    EXPECT_FALSE(worker->isRunning());
    EXPECT_LE(requestCount("/upload"), sent + 1);
    EXPECT_LT(requestCount("/upload"), 3);
}

TEST_F(SyncCycle, AFinishedScanIsTakenAtOnceNotAtTheNextFiveSecondTurn)
{
    using Clock = std::chrono::steady_clock;
    // On its own thread with real waits and the change monitor; its scans
    // skip their pause, so a change could be on the server within moments,
    // unless the loop sleeps out its five-second wait after the scan.
    worker->shutdown();
    worker = makeWorker(true);
    ASSERT_TRUE(worker->startup(settings, false, "Network Folders", "Team Folder", "teamacct"));
    // The first poll, which queues the first scan.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (polls() == 0 && Clock::now() < deadline)
        Poco::Thread::sleep(10);
    ASSERT_LT(0, polls());
    // Past the one second (in whole seconds) that a poll keeps from the last
    // one, as the scans' own pause ensures outside this test.
    Poco::Thread::sleep(2100);

    const auto start = Clock::now();
    writeLocal("mine.txt", "mine");
    while (serverRead("mine.txt").empty() && Clock::now() < deadline)
        Poco::Thread::sleep(10);
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ("mine", serverRead("mine.txt"));
    EXPECT_LT(taken, 3000);
}

// A log that fails (a full disk under a channel that throws) ends a turn of
// the loop, never the loop: the download whose log line failed takes its
// partial file with it, and once the log works again the loop catches up.
TEST_F(SyncCycle, TheLoopGoesOnWhileItsLogFailsAndCatchesUpOnceItWorks)
{
    serverWrite("small.txt", "small");
    serverWrite("big.bin", std::string(200000, 'b'));
    server.addFault(Fault::cut("/core/downloadfile", 1000).where("filename", "big.bin"));
    {
        FerryTest::FailingLog failing;
        failing.failFrom("saveResponseToFile : incomplete download");
        for (int i = 0; i < 3; ++i)
        {
            bool going = false;
            EXPECT_NO_THROW(going = turn());
            EXPECT_TRUE(going);
            clock.advance(60);
        }
        EXPECT_GT(failing.refused(), 0);
        // A finished download may wait in the cache for the next pass; the
        // cut one is gone.
        for (const std::string& cached : filesBelow(cacheFolder()))
            EXPECT_EQ(std::string::npos, cached.find("big.bin")) << cached;
        EXPECT_FALSE(localExists("big.bin"));
    }
    settle();
    expectInStep();
}
