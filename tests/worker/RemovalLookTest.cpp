// An edit beats a removal: a removal this client sends never takes with it a
// version the server holds that this client has not seen (saved there since
// its last server pass), neither at the removed path nor below a removed
// folder. Such an item, and every folder above it, stays on the server and
// comes here with the next pass; the rest of the removals still go.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "server/Exchange.h"
#include "server/Fault.h"
#include "server/HandlerRegistry.h"
#include "worker/UiEvent.h"
#include "RemovalFixture.h"

namespace {

const char* const DELETE_PATH = "/app/explorer/deletefile";
const char* const DELTA_PATH = "/app/sync/getsyncdelta";

class RemovalLook : public FerryTest::RemovalFixture
{
protected:
    // Runs `action` on the server thread when the n-th removal request comes,
    // before the server carries it out.
    void atRemoval(int n, std::function<void()> action)
    {
        FerryTest::HandlerRegistry::Route original;
        ASSERT_TRUE(server.handlers().find(DELETE_PATH, original));
        auto seen = std::make_shared<int>(0);
        server.handlers().add(
            DELETE_PATH,
            [seen, n, action, original](FerryTest::Exchange& exchange) {
                if (++*seen == n)
                    action();
                original.handler(exchange);
            },
            original.needsSession);
    }
};

struct Row
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> synced;
    std::vector<std::string> removedHere;
    // Another machine's changes, stored after this client's last server pass.
    std::function<void(RemovalLook&)> meanwhile;
    // The server's tree after the removals, as paths and the texts of files.
    std::vector<std::string> serverPaths;
    std::vector<std::pair<std::string, std::string>> serverTexts;
};

} // namespace

TEST_F(RemovalLook, NoRemovalTakesAVersionThisClientHasNotSeen)
{
    const Row rows[] = {
        {"a new file in a subfolder of a removed folder",
         {{"d1/a.txt", "a"}, {"d1/d2/b.txt", "b"}, {"d1/d3/c.txt", "c"}},
         {"d1"},
         [](RemovalLook& t) { t.serverWrite("d1/d2/f3.bin", "their new file"); },
         {"d1", "d1/d2", "d1/d2/f3.bin"},
         {{"d1/d2/f3.bin", "their new file"}}},
        {"a removed file saved again on the server",
         {{"z/zz.txt", "old"}, {"z/y.txt", "y"}},
         {"z/zz.txt", "z/y.txt"},
         [](RemovalLook& t) { t.serverWrite("z/zz.txt", "their save"); },
         {"z", "z/zz.txt"},
         {{"z/zz.txt", "their save"}}},
        {"a file of a removed folder saved again on the server",
         {{"q/a.txt", "old"}, {"q/b.txt", "b"}},
         {"q"},
         [](RemovalLook& t) { t.serverWrite("q/a.txt", "their save"); },
         {"q", "q/a.txt"},
         {{"q/a.txt", "their save"}}},
        {"another file moved onto the removed name",
         {{"m/zz.txt", "old"}, {"m/other.txt", "other"}},
         {"m/zz.txt"},
         [](RemovalLook& t) {
             t.serverRemove("m/zz.txt");
             t.serverMove("m/other.txt", "m/zz.txt");
         },
         {"m", "m/zz.txt"},
         {{"m/zz.txt", "other"}}},
        {"a file put in the place of a removed folder",
         {{"k/inner/a.txt", "a"}, {"k/b.txt", "b"}},
         {"k/inner"},
         [](RemovalLook& t) {
             t.serverRemove("k/inner");
             t.serverWrite("k/inner", "a file now");
         },
         {"k", "k/b.txt", "k/inner"},
         {{"k/inner", "a file now"}}},
        {"a new file in a sibling whose name begins with the removed folder's",
         {{"Team/a.txt", "a"}, {"Team2/b.txt", "b"}, {"Team Docs/c.txt", "c"}},
         {"Team"},
         [](RemovalLook& t) {
             t.serverWrite("Team2/new.txt", "new 2");
             t.serverWrite("Team Docs/new.txt", "new docs");
         },
         {"Team Docs", "Team Docs/c.txt", "Team Docs/new.txt", "Team2", "Team2/b.txt", "Team2/new.txt"},
         {{"Team2/new.txt", "new 2"}}},
        // Names that go on with a character below "/" sort between a folder
        // and its contents: a look that stops at the first of them misses
        // what lies in the folder.
        {"a new file in a removed folder and in siblings whose names sort before its contents",
         {{"Sub/a.txt", "a"}, {"Sub 2/b.txt", "b"}, {"Sub-renamed/c.txt", "c"}, {"Sub.txt", "t"}},
         {"Sub"},
         [](RemovalLook& t) {
             t.serverWrite("Sub 2/new.txt", "new 2");
             t.serverWrite("Sub-renamed/new.txt", "new renamed");
             t.serverWrite("Sub/new.txt", "theirs");
         },
         {"Sub", "Sub 2", "Sub 2/b.txt", "Sub 2/new.txt", "Sub-renamed", "Sub-renamed/c.txt", "Sub-renamed/new.txt",
          "Sub.txt", "Sub/new.txt"},
         {{"Sub/new.txt", "theirs"}}},
        {"the server removed it too",
         {{"r/x.txt", "x"}, {"r/y.txt", "y"}},
         {"r/x.txt"},
         [](RemovalLook& t) { t.serverRemove("r/x.txt"); },
         {"r", "r/y.txt"},
         {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        syncTree(row.synced);
        for (const std::string& path : row.removedHere)
            removeLocal(path);
        ASSERT_GT(scanLocal(), 0u);
        row.meanwhile(*this);

        sendScannedChanges();
        EXPECT_EQ(row.serverPaths, serverTree().paths());
        for (const auto& text : row.serverTexts)
            EXPECT_EQ(text.second, serverRead(text.first)) << text.first;
        // The kept item came here with the pass that followed.
        for (const auto& text : row.serverTexts)
            EXPECT_EQ(text.second, readLocal(text.first)) << text.first;
        settle();
        expectInStep();
        EXPECT_EQ(std::vector<std::string>(), errorLines());
        ASSERT_NO_FATAL_FAILURE(cleanSlate());
    }
}

// A batch of hundreds of removals takes many requests: a save that lands
// among them is seen before the removals that would take it.
TEST_F(RemovalLook, ASaveThatLandsWhileALongBatchOfRemovalsGoesIsKept)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 300; ++i)
        files.emplace_back("z/f" + std::to_string(1000 + i) + ".txt", "x");
    files.emplace_back("z/zz.txt", "old");
    files.emplace_back("z/q/old.txt", "old");
    config()["skipdeleteapproval"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    syncTree(files);
    for (int i = 0; i < 300; ++i)
        removeLocal("z/f" + std::to_string(1000 + i) + ".txt");
    removeLocal("z/zz.txt");
    removeLocal("z/q");
    ASSERT_EQ(303u, scanLocal());

    atRemoval(100, [this] {
        serverWrite("z/zz.txt", "their save");
        serverWrite("z/q/new.txt", "their new file");
        // Longer than any look is taken for the server's state.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    sendScannedChanges();
    EXPECT_EQ((std::vector<std::string>{"z", "z/q", "z/q/new.txt", "z/zz.txt"}), serverTree().paths());
    EXPECT_EQ("their save", serverRead("z/zz.txt"));
    EXPECT_EQ("their new file", serverRead("z/q/new.txt"));
    settle();
    expectInStep();
    EXPECT_EQ("their save", readLocal("z/zz.txt"));
    EXPECT_EQ(std::vector<std::string>(), errorLines());
}

// The look is made when a removal goes, not when it was decided: held for
// the user's approval, or found again by the scan after a restart.
TEST_F(RemovalLook, ARemovalLooksWhenItGoesNotWhenItWasDecided)
{
    for (int i = 0; i < 60; ++i)
        writeLocal("Docs/f" + std::to_string(i) + ".txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    for (int i = 0; i < 10; ++i)
        removeLocal("Docs/f" + std::to_string(i) + ".txt");
    ASSERT_EQ(10u, scanLocal());
    EXPECT_FALSE(worker->doSendFiles());
    pass();
    worker->sendList().clear();
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));

    // Saved elsewhere while the removals wait for approval, and after the
    // program started again.
    serverWrite("Docs/f3.txt", "their save while it waited");
    restartWorker();
    ASSERT_TRUE(pass());
    worker->changesApproved(10);
    ASSERT_EQ(9u, scanLocal()) << "f3.txt came back with the pass";
    serverWrite("Docs/f4.txt", "their save after the pass");
    sendScannedChanges();
    EXPECT_EQ(8, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("their save while it waited", serverRead("Docs/f3.txt"));
    EXPECT_EQ("their save after the pass", serverRead("Docs/f4.txt"));
    EXPECT_EQ("their save after the pass", readLocal("Docs/f4.txt"));
    settle();
    expectInStep();
}

// A folder renamed here while another machine saves into it, before the
// rename reaches the server: sent as a removal and a new folder (the
// default), the old folder stays with what was saved; sent as a rename, the
// server moves it along, and it is not taken for this client's own file
// there (an edit lands beside that file as a conflict copy). Either way no
// later save here goes over it unseen.
TEST_F(RemovalLook, AFolderRenamedWhileTheServerGetsASaveInItLosesNothing)
{
    struct Case
    {
        const char* name;
        const char* file;     // below the folder
        const char* logic;    // usenewrenamelogic
        bool conflictCopy;    // the save lands beside the local file
    };
    const Case cases[] = {{"a new file", "in/theirs.txt", "0", false},
                          {"a new file", "in/theirs.txt", "1", false},
                          {"an edit", "in/b.txt", "0", false},
                          {"an edit", "in/b.txt", "1", true}};
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ", usenewrenamelogic " + c.logic);
        const std::string from = "Old" + std::to_string(n);
        const std::string to = "New" + std::to_string(n++);
        config()["usenewrenamelogic"] = c.logic;
        restartWorker();
        ASSERT_TRUE(pass());
        syncTree({{from + "/a.txt", "a"}, {from + "/in/b.txt", "b"}});
        Poco::File(localPath(from)).renameTo(localPath(to));
        ASSERT_GT(scanLocal(), 0u);
        serverWrite(from + "/" + c.file, "their save");
        sendScannedChanges();
        settle();
        writeLocal(to + "/in/b.txt", "my edit", nextChangeTime());
        worker->fileChanged();
        settle();

        const FerryTest::SyncTree local = localTree(true);
        const FerryTest::SyncTree remote = serverTree();
        int theirs = 0;
        for (const FerryTest::SyncTree* tree : {&local, &remote})
            for (const auto& entry : tree->entries)
                theirs += (entry.first.compare(0, from.size() + 1, from + "/") == 0 ||
                           entry.first.compare(0, to.size() + 1, to + "/") == 0) &&
                          entry.second.content == "their save";
        EXPECT_GT(theirs, 0) << "their save is nowhere:\n" << local.differences(remote);
        EXPECT_EQ("my edit", readLocal(to + "/in/b.txt"));
        if (c.conflictCopy)
        {
            // The edit waits until the user has looked at the copy.
            EXPECT_EQ("their save", serverRead(to + "/in/b.txt"));
            EXPECT_EQ(2, theirs);
        }
        else
        {
            expectInStep();
            EXPECT_EQ("my edit", serverRead(to + "/in/b.txt"));
        }
        EXPECT_EQ(std::vector<std::string>(), errorLines());
    }
}

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

// The look's answer on a slow way: made at once by the server, it reaches the
// client a byte at a time, and another machine's save lands right after it
// was made.
class SlowRemovalLook : public RemovalLook, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override { startWith(GetParam()); }

    // The next sync delta request (the look before the first removal) is
    // answered so; `save` runs once its answer is made, before it leaves.
    void slowNextLook(std::function<void()> save)
    {
        FerryTest::HandlerRegistry::Route original;
        ASSERT_TRUE(server.handlers().find(DELTA_PATH, original));
        auto armed = std::make_shared<std::atomic<bool>>(true);
        server.handlers().add(
            DELTA_PATH,
            [armed, save, original](FerryTest::Exchange& exchange) {
                if (armed->exchange(false))
                    exchange.setAnswerWait(save);
                original.handler(exchange);
            },
            original.needsSession);
        // Some hundred bytes: far longer than a look is trusted for.
        server.addFault(FerryTest::Fault::trickleBody(DELTA_PATH, 2));
    }
};

struct SlowRow
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> synced;
    const char* removedHere;
    // Another machine's save, landing right after the look's answer was made.
    const char* saved;
    std::vector<std::string> serverPaths;
};

} // namespace

// A look is as old as its request: what it tells was so when the server made
// its answer, not when the answer arrived. A save that lands while a slow
// answer is on its way is seen by another look before the removal goes.
TEST_P(SlowRemovalLook, ASaveThatLandsWhileTheLooksAnswerIsOnItsWayIsKept)
{
    const SlowRow rows[] = {
        {"a removed file saved again", {{"D/x.txt", "mine"}, {"D/y.txt", "y"}}, "D/x.txt", "D/x.txt",
         {"D", "D/x.txt", "D/y.txt"}},
        {"a new file in a removed folder", {{"F/a.txt", "a"}, {"F/sub/b.txt", "b"}}, "F", "F/new.txt",
         {"F", "F/new.txt"}},
    };
    for (const SlowRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        syncTree(row.synced);
        removeLocal(row.removedHere);
        ASSERT_GT(scanLocal(), 0u);
        const std::string saved = row.saved;
        slowNextLook([this, saved] { serverWrite(saved, "their save"); });

        sendScannedChanges();
        EXPECT_EQ(row.serverPaths, serverTree().paths());
        EXPECT_EQ("their save", serverRead(saved));
        settle();
        expectInStep();
        EXPECT_TRUE(Poco::File(localPath(saved)).exists()) << saved;
        if (Poco::File(localPath(saved)).exists())
        {
            EXPECT_EQ("their save", readLocal(saved));
        }
        EXPECT_EQ(std::vector<std::string>(), errorLines());
        ASSERT_NO_FATAL_FAILURE(cleanSlate());
    }
}

// Answers that keep coming slowly hold no removal for ever: after a few slow
// looks in a row a group of removals goes with the youngest, and while they
// stay slow each later group looks once, not a few times. The log and the
// terminal hear of it once, not at every removal nor at every pass.
TEST_P(SlowRemovalLook, AnswersThatKeepComingSlowlyHoldNoRemovalForEver)
{
    // The looks' clock moves only as their answers arrive, five seconds each.
    auto elapsed = std::make_shared<std::atomic<long long>>(0);
    const auto start = std::chrono::steady_clock::now();
    tuneServices = [elapsed, start](Varmel::Sync::WorkerServices& services) {
        services.steadyNow = [elapsed, start] { return start + std::chrono::milliseconds(elapsed->load()); };
    };
    startWith(GetParam());
    std::vector<std::pair<std::string, std::string>> files{{"D/keep.txt", "keep"}};
    for (int i = 0; i < 24; ++i)
        files.emplace_back("D/f" + std::to_string(100 + i) + ".txt", "f");
    syncTree(files);
    for (int i = 0; i < 20; ++i)
        removeLocal("D/f" + std::to_string(100 + i) + ".txt");
    ASSERT_EQ(20u, scanLocal());
    FerryTest::HandlerRegistry::Route original;
    ASSERT_TRUE(server.handlers().find(DELTA_PATH, original));
    server.handlers().add(
        DELTA_PATH,
        [elapsed, original](FerryTest::Exchange& exchange) {
            exchange.setAnswerWait([elapsed] { *elapsed += 5000; });
            original.handler(exchange);
        },
        original.needsSession);
    server.recorder().clear();
    events.clear();

    worker->endRun();
    worker->doSendFiles();
    // Three groups of removals: three looks for the first, one for each other.
    EXPECT_EQ(3 + 1 + 1, requestCount(DELTA_PATH));
    EXPECT_EQ(20, requestCount(DELETE_PATH));
    pass();
    worker->sendList().clear();
    const int looks = requestCount(DELTA_PATH);

    // The next pass, still slow, looks once and says nothing more.
    for (int i = 20; i < 24; ++i)
        removeLocal("D/f" + std::to_string(100 + i) + ".txt");
    ASSERT_EQ(4u, scanLocal());
    worker->endRun();
    worker->doSendFiles();
    EXPECT_EQ(24, requestCount(DELETE_PATH));
    EXPECT_EQ(looks + 1, requestCount(DELTA_PATH));
    EXPECT_EQ((std::vector<std::string>{"D", "D/keep.txt"}), serverTree().paths());
    // Said once, at the first group that went with the youngest look; the
    // later groups and the next pass, each after one more slow look, say
    // nothing more, in the log as on the terminal.
    std::vector<std::string> told;
    for (const auto& line : log.lines())
        if (line.text.find("come slowly") != std::string::npos)
            told.push_back(line.text);
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos,
              told[0].find("come slowly: 3 looks in a row took longer than 50 ms (the last 5000 ms)"))
        << told[0];
    EXPECT_EQ((std::vector<std::string>{"My Files\n50"}), events.texts(Varmel::Sync::LOOKS_STALL_EVENT));
    pass();
    worker->sendList().clear();
    settle();
    expectInStep();
    EXPECT_EQ(std::vector<std::string>(), errorLines());
}

INSTANTIATE_TEST_SUITE_P(Settings, SlowRemovalLook, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         FerryTest::RemovalFixture::settingsName);
