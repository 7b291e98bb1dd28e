// Removals go several at a time, each group right after a look at the
// server that is fresh for the link: the groups overlap their requests and
// the look for the next group, a folder still goes before what it holds, a
// removal that fails costs only itself, and a save that lands while a look's
// answer is on its way is still kept. A link that is merely far costs one
// look per group and is no news; looks that fail or stall are said once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "server/Exchange.h"
#include "server/Fault.h"
#include "server/HandlerRegistry.h"
#include "worker/UiEvent.h"
#include "RemovalFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;
using Clock = std::chrono::steady_clock;

const char* const DELETE_PATH = "/app/explorer/deletefile";
const char* const DELTA_PATH = "/app/sync/getsyncdelta";

std::string fileName(int i)
{
    return "z/f" + std::to_string(1000 + i) + ".txt";
}

long long millis(Clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

class RemovalGroups : public FerryTest::RemovalFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override {}

    // A worker whose looks are timed by a clock that moves only as the
    // server answers a read of a folder's changes (the server pass's and
    // the looks'), by `each` ms, or by what `slow` returns for the n-th read
    // from now on (0: `each`): a link whose round trip is all in those reads.
    void startOnAClockOfReads(long long each)
    {
        auto elapsed = std::make_shared<std::atomic<long long>>(0);
        const Clock::time_point start = Clock::now();
        m_elapsed = elapsed;
        tuneServices = [elapsed, start](Varmel::Sync::WorkerServices& services) {
            services.steadyNow = [elapsed, start] { return start + std::chrono::milliseconds(elapsed->load()); };
        };
        FerryTest::HandlerRegistry::Route original;
        ASSERT_TRUE(server.handlers().find(DELTA_PATH, original));
        auto reads = std::make_shared<std::atomic<int>>(0);
        m_reads = reads;
        auto slowRead = m_slowRead;
        server.handlers().add(
            DELTA_PATH,
            [elapsed, each, reads, slowRead, original](FerryTest::Exchange& exchange) {
                const int n = ++*reads;
                exchange.setAnswerWait([elapsed, each, n, slowRead] {
                    long long took = each;
                    if (*slowRead && (*slowRead)(n) > 0)
                        took = (*slowRead)(n);
                    *elapsed += took;
                });
                original.handler(exchange);
            },
            original.needsSession);
        startWith(GetParam());
    }

    // The n-th read of a folder's changes from now on (counted from 1) takes
    // `ms` and runs `meanwhile` once its answer is made.
    void slowRead(int n, long long ms, std::function<void()> meanwhile)
    {
        const int base = m_reads ? m_reads->load() : 0;
        *m_slowRead = [base, n, ms, meanwhile](int read) -> long long {
            if (read != base + n)
                return 0;
            meanwhile();
            return ms;
        };
    }

    // count files of "z" synced, then removed here and scanned.
    void removeSyncedFiles(int count)
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < count; ++i)
            files.emplace_back(fileName(i), "x" + std::to_string(i));
        files.emplace_back("z/keep.txt", "keep");
        syncTree(files);
        for (int i = 0; i < count; ++i)
            removeLocal(fileName(i));
        ASSERT_EQ(static_cast<std::size_t>(count), scanLocal());
    }

    // A fault that hits every request to its path until cleared.
    void addEveryTime(FerryTest::Fault fault)
    {
        fault.times = -1;
        server.addFault(fault);
    }

    // The upload pass of the scanned removals, as the loop sends it (its
    // list sorted, every folder before what it holds).
    void sendRemovals()
    {
        worker->endRun();
        worker->doSendFiles();
    }

    // The most removals the server had in hand at once.
    int mostAtOnce(const std::vector<FerryTest::RecordedRequest>& removals)
    {
        int most = 0;
        for (const auto& one : removals)
        {
            int atOnce = 0;
            for (const auto& other : removals)
                atOnce += other.arrived <= one.arrived && one.arrived < other.at;
            most = std::max(most, atOnce);
        }
        return most;
    }

    int told(const std::string& words)
    {
        int n = 0;
        for (const auto& line : log.lines())
            n += line.text.find(words) != std::string::npos;
        return n;
    }

    std::shared_ptr<std::atomic<long long>> m_elapsed;
    std::shared_ptr<std::atomic<int>> m_reads;
    std::shared_ptr<std::function<long long(int)>> m_slowRead = std::make_shared<std::function<long long(int)>>();
};

} // namespace

// Twenty removals that each take the server 400 ms go eight at a time, one
// look per group, not one after the other with a look before each.
TEST_P(RemovalGroups, GoSeveralAtOnceEachGroupRightAfterALook)
{
    startWith(GetParam());
    removeSyncedFiles(20);
    addEveryTime(FerryTest::Fault::delay(DELETE_PATH, 400));
    server.recorder().clear();
    const Clock::time_point began = Clock::now();
    sendRemovals();
    const long long took = millis(Clock::now() - began);
    server.faults().clear();

    const std::vector<FerryTest::RecordedRequest> removals = requestsTo(DELETE_PATH);
    ASSERT_EQ(20u, removals.size());
    EXPECT_EQ((std::vector<std::string>{"z", "z/keep.txt"}), serverTree().paths());
    EXPECT_GE(mostAtOnce(removals), 4);
    // One removal after another would take 8 s.
    EXPECT_LT(took, 4000);
    // Each group goes on the connections the group before kept (eight, and
    // the worker's own for one removal of the last group).
    std::set<std::string> connections;
    for (const auto& removal : removals)
        connections.insert(removal.client);
    EXPECT_LE(connections.size(), 9u);
    // Three groups: a look each, and one more where a look went stale on a
    // loaded machine; a look per removal would be twenty.
    const int looks = requestCount(DELTA_PATH);
    EXPECT_GE(looks, 3);
    EXPECT_LE(looks, 6);
    // Every removal arrived right after a look was answered: none went with
    // the look of an earlier group.
    const std::vector<FerryTest::RecordedRequest> reads = requestsTo(DELTA_PATH);
    for (const auto& removal : removals)
    {
        Clock::time_point lastLook{};
        for (const auto& read : reads)
            if (read.at <= removal.arrived)
                lastLook = std::max(lastLook, read.at);
        ASSERT_NE(Clock::time_point{}, lastLook) << removal.body;
        EXPECT_LT(millis(removal.arrived - lastLook), 300) << removal.body;
    }
    pass();
    worker->sendList().clear();
    settle();
    expectInStep();
    EXPECT_EQ(std::vector<std::string>(), errorLines());
}

// A link whose every read of the server's changes takes 80 ms: one look per
// group, each asked while the group before it is on its way, and nothing
// said; on the old rule the first removal took three looks and the log said
// the answers came slowly.
TEST_P(RemovalGroups, OnAFarLinkEachGroupTakesOneLookAskedWhileTheGroupBeforeIsOnItsWay)
{
    startOnAClockOfReads(80);
    removeSyncedFiles(20);
    // The removals and the looks take a moment of real time, so that the
    // look for the next group is seen on its way beside them, also where
    // the removals reach the server after the look.
    addEveryTime(FerryTest::Fault::delay(DELETE_PATH, 400));
    addEveryTime(FerryTest::Fault::delay(DELTA_PATH, 300));
    server.recorder().clear();
    log.clear();
    events.clear();
    sendRemovals();
    server.faults().clear();

    const std::vector<FerryTest::RecordedRequest> removals = requestsTo(DELETE_PATH);
    const std::vector<FerryTest::RecordedRequest> looks = requestsTo(DELTA_PATH);
    ASSERT_EQ(20u, removals.size());
    EXPECT_EQ((std::vector<std::string>{"z", "z/keep.txt"}), serverTree().paths());
    ASSERT_EQ(3u, looks.size());
    // The second and third looks were on their way beside a group.
    for (std::size_t i = 1; i < looks.size(); ++i)
    {
        int beside = 0;
        for (const auto& removal : removals)
            beside += removal.arrived < looks[i].at && looks[i].arrived < removal.at;
        EXPECT_GT(beside, 0) << "look " << i + 1;
    }
    EXPECT_EQ(0, told("come slowly"));
    EXPECT_EQ(0, events.count(Varmel::Sync::LOOKS_STALL_EVENT));
    EXPECT_EQ(0, events.count(Varmel::Sync::LOOK_FAILED_EVENT));
    pass();
    worker->sendList().clear();
    settle();
    expectInStep();
}

// A folder goes before what it holds: what lies in a folder whose removal is
// on its way waits for its answer while the other removals go; refused,
// the folder's items go one by one after it, and those of a subfolder
// removed with them do not go at all.
TEST_P(RemovalGroups, AFolderGoesBeforeWhatItHolds)
{
    startWith(GetParam());
    syncTree({{"D/a.txt", "a"}, {"D/b.txt", "b"}, {"D/sub/c.txt", "c"}, {"E.txt", "e"}, {"F.txt", "f"}});
    removeLocal("D");
    removeLocal("E.txt");
    removeLocal("F.txt");
    ASSERT_EQ(7u, scanLocal());
    FerryTest::Fault refused = FerryTest::Fault::refuse(DELETE_PATH, "Refused by test").where("name", "D");
    refused.delayMs = 300;
    server.addFault(refused);
    server.recorder().clear();
    sendRemovals();

    std::map<std::string, FerryTest::RecordedRequest> byName;
    for (const auto& removal : requestsTo(DELETE_PATH))
        byName[removal.body.substr(removal.body.find("&name=") + 6)] = removal;
    ASSERT_EQ((std::vector<std::string>{"D", "E.txt", "F.txt", "a.txt", "b.txt", "sub"}),
              [&] {
                  std::vector<std::string> names;
                  for (const auto& entry : byName)
                      names.push_back(entry.first);
                  return names;
              }());
    const Clock::time_point folderAnswered = byName["D"].at;
    // The siblings went beside the folder, not after it.
    EXPECT_LT(byName["E.txt"].at, folderAnswered);
    EXPECT_LT(byName["F.txt"].at, folderAnswered);
    // What it holds only once its refusal was in.
    for (const char* name : {"a.txt", "b.txt", "sub"})
        EXPECT_GT(byName[name].arrived, folderAnswered) << name;
    EXPECT_TRUE(log.contains("FS Parent Folder Already Deleted for Item My Files/D/sub/c.txt"));
    EXPECT_EQ((std::vector<std::string>{"D"}), serverTree().paths());
}

// One removal refused, one cut off with its connection and one answered
// with an error, amid others of their groups: each costs only itself; the
// others go, and what stays on the server comes back here.
TEST_P(RemovalGroups, ARemovalThatFailsCostsOnlyItself)
{
    startWith(GetParam());
    removeSyncedFiles(12);
    server.addFault(FerryTest::Fault::refuse(DELETE_PATH, "Permission denied").where("name", "f1003.txt"));
    server.addFault(FerryTest::Fault::drop(DELETE_PATH).where("name", "f1007.txt"));
    server.addFault(FerryTest::Fault::answer(DELETE_PATH, 500).where("name", "f1010.txt"));
    events.clear();
    sendRemovals();

    EXPECT_EQ((std::vector<std::string>{"z", "z/f1003.txt", "z/f1007.txt", "z/f1010.txt", "z/keep.txt"}),
              serverTree().paths());
    int failed = 0;
    int deleted = 0;
    for (const std::string& text : events.texts(25))
    {
        failed += text.compare(0, 16, "Deletion failed:") == 0;
        deleted += text.compare(0, 27, "Deleted Remote File Object:") == 0;
    }
    EXPECT_EQ(3, failed);
    EXPECT_EQ(9, deleted);
    std::vector<std::string> rechecked = server.sync().rechecks(USER);
    std::sort(rechecked.begin(), rechecked.end());
    EXPECT_EQ((std::vector<std::string>{serverPath("z/f1003.txt"), serverPath("z/f1007.txt"),
                                        serverPath("z/f1010.txt")}),
              rechecked);
    pass();
    worker->sendList().clear();
    settle();
    expectInStep();
    EXPECT_EQ("x3", readLocal("z/f1003.txt"));
}

// A look is as old as its request: the look for a later group whose answer
// is held back once it was made, or reaches the client slowly while the
// group before is on its way, is not trusted; another look sees the save
// that landed meanwhile, and the removal over it does not go.
TEST_P(RemovalGroups, ASaveThatLandsWhileALaterGroupsLookIsOnItsWayIsKept)
{
    struct Case
    {
        const char* name;
        bool clockOfReads;
    };
    for (const Case& c : {Case{"the answer held back 300 ms once made", false},
                          Case{"the look asked while the group before is on its way comes slowly", true}})
    {
        SCOPED_TRACE(c.name);
        if (c.clockOfReads)
            startOnAClockOfReads(80);
        else
            startWith(GetParam());
        removeSyncedFiles(20);
        const std::string saved = fileName(12);
        const auto save = [this, saved] { serverWrite(saved, "their save"); };
        addEveryTime(FerryTest::Fault::delay(DELETE_PATH, 200));
        if (c.clockOfReads)
        {
            // The second read of the pass: the look for the second group.
            slowRead(2, 2000, save);
        }
        else
        {
            FerryTest::HandlerRegistry::Route original;
            ASSERT_TRUE(server.handlers().find(DELTA_PATH, original));
            auto reads = std::make_shared<std::atomic<int>>(0);
            server.handlers().add(
                DELTA_PATH,
                [reads, save, original](FerryTest::Exchange& exchange) {
                    if (++*reads == 2)
                        exchange.setAnswerWait([save] {
                            save();
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        });
                    original.handler(exchange);
                },
                original.needsSession);
        }
        server.recorder().clear();
        sendRemovals();
        server.faults().clear();

        EXPECT_EQ(19, requestCount(DELETE_PATH));
        EXPECT_EQ((std::vector<std::string>{"z", saved, "z/keep.txt"}), serverTree().paths());
        EXPECT_EQ("their save", serverRead(saved));
        pass();
        worker->sendList().clear();
        settle();
        expectInStep();
        EXPECT_EQ("their save", readLocal(saved));
        EXPECT_EQ(std::vector<std::string>(), errorLines());
        *m_slowRead = nullptr;
        ASSERT_NO_FATAL_FAILURE(cleanSlate());
    }
}

// Looks that cannot be read hold the sync folder's removals, and the
// terminal hears it once, not at every pass; once they can be read the
// removals go.
TEST_P(RemovalGroups, ALookThatCannotBeReadIsToldOnceAndItsRemovalsWait)
{
    startWith(GetParam());
    removeSyncedFiles(3);
    addEveryTime(FerryTest::Fault::answer(DELTA_PATH, 500));
    events.clear();
    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_EQ(3u, scanLocal());
        sendRemovals();
    }
    EXPECT_EQ(0, requestCount(DELETE_PATH));
    EXPECT_EQ((std::vector<std::string>{"My Files"}), events.texts(Varmel::Sync::LOOK_FAILED_EVENT));
    server.faults().clear();
    ASSERT_EQ(3u, scanLocal());
    sendRemovals();
    EXPECT_EQ(3, requestCount(DELETE_PATH));
    EXPECT_EQ(1, events.count(Varmel::Sync::LOOK_FAILED_EVENT));
    EXPECT_EQ(0, events.count(Varmel::Sync::LOOKS_STALL_EVENT));
}

INSTANTIATE_TEST_SUITE_P(Settings, RemovalGroups, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         FerryTest::RemovalFixture::settingsName);
