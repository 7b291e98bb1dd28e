// Two saves of one file whose uploads cross: A saves first and starts its
// upload, B saves a moment later and its upload reaches the server first;
// A's upload lands over B's version afterwards, because A's client sends
// slowly (an upload limit of its own) or because the server stores A's
// upload late. Whatever the order, no client replaces the text it sent with
// a server version that does not follow from it: every text anyone saved is
// still somewhere, the server, a client's file or a conflict copy.
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/DigestEngine.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>
#include <Poco/Timestamp.h>
#include "connector/BandwidthLimiter.h"
#include "scan/FolderCacheActivity.h"
#include "server/Exchange.h"
#include "server/Fault.h"
#include "server/HandlerRegistry.h"
#include "KilledClient.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::caseAndSettings;
using FerryTest::Fault;
using FerryTest::SyncClient;

namespace {

// How A's upload comes to land after B's.
enum class Crossing
{
    ClientLimit, // A's client sends under an upload limit of 100 KB/s
    StoredLate   // the server holds A's upload until B's is stored
};

// When B's client stops and starts again (a restart of the program).
enum class Restart
{
    None,
    AfterItsEcho,  // once its own upload came back from the server
    BeforeItsEcho  // right after its upload, before the server pass that brings it back
};

struct CrossingCase
{
    const char* name;
    Crossing how;
    // B saves this many milliseconds after A (before it when negative, by
    // whole seconds).
    long bLaterMs;
    Restart restart;
    // The saves are dated by the real clock, a moment before the uploads,
    // not long before them.
    bool datedNow;
};

std::ostream& operator<<(std::ostream& out, const CrossingCase& c)
{
    return out << c.name;
}

const CrossingCase CASES[] = {
    {"ClientLimitBSavesInTheSameSecond", Crossing::ClientLimit, 200, Restart::None, false},
    {"ClientLimitBSavesOneSecondLater", Crossing::ClientLimit, 1000, Restart::None, false},
    {"ClientLimitBSavesTwoSecondsLater", Crossing::ClientLimit, 2000, Restart::None, false},
    {"StoredLateBSavesInTheSameSecond", Crossing::StoredLate, 200, Restart::None, false},
    {"StoredLateBSavesOneSecondLater", Crossing::StoredLate, 1000, Restart::None, false},
    {"StoredLateBSavesTwoSecondsLater", Crossing::StoredLate, 2000, Restart::None, false},
    {"StoredLateBRestartsAfterItsEcho", Crossing::StoredLate, 1000, Restart::AfterItsEcho, false},
    {"StoredLateBRestartsBeforeItsEcho", Crossing::StoredLate, 1000, Restart::BeforeItsEcho, false},
    {"ClientLimitBRestartsAfterItsEcho", Crossing::ClientLimit, 1000, Restart::AfterItsEcho, false},
    {"StoredLateBSavesOneSecondLaterDatedNow", Crossing::StoredLate, 1000, Restart::None, true},
    // The upload stored late is the later save's: its date alone would make
    // it pass for an edit made from B's text.
    {"StoredLateBSavesOneSecondEarlierDatedNow", Crossing::StoredLate, -1000, Restart::None, true},
    {"StoredLateBSavesOneSecondEarlierDatedNowRestartsAfterItsEcho", Crossing::StoredLate, -1000,
     Restart::AfterItsEcho, true},
    {"ClientLimitBSavesOneSecondEarlierDatedNow", Crossing::ClientLimit, -1000, Restart::None, true},
};

// One megabyte that differs from position to position.
std::string megabyte(unsigned seed)
{
    return FerryTest::patternBytes(1024 * 1024, seed);
}

class CrossingFixture : public FerryTest::TwoClientFixture
{
protected:
    explicit CrossingFixture(ClientSettings settings) : TwoClientFixture(settings) {}

    ~CrossingFixture() override
    {
        // A turn left on a thread by a failed assertion must end first.
        release();
        if (m_turn.joinable())
            m_turn.join();
    }

    // A's client gets a limiter of its own, without a limit until
    // limitA(100) and refilled only when the test says so; B's sends through
    // the process-wide one, without a limit.
    void giveALimiter()
    {
        m_limiter.reset(new Quellstor::BandwidthLimiter);
        Quellstor::BandwidthLimiter* limiter = m_limiter.get();
        a->tuneServices = [limiter](Varmel::Sync::WorkerServices& services) {
            services.bandwidthLimiter = limiter;
        };
        a->restart();
    }

    // KB/s; -1: none.
    void limitA(long kb)
    {
        if (m_limiter)
            m_limiter->setMaxBWLimitForUpload(kb);
    }

    // The client's upload pass on a thread of its own, which the test lets
    // go on with release().
    void sendOnAThread(SyncClient& client)
    {
        m_done = false;
        m_turn = std::thread([this, &client] {
            client.worker().doSendFiles();
            m_done = true;
        });
    }

    // Until the upload on the thread has reached the point where it waits:
    // for its limiter's next refill, or at the server.
    bool waitUntilHeld(Crossing how)
    {
        if (how == Crossing::StoredLate)
            return server.faults().waitForHeldStores(1, 20000);
        for (int i = 0; i < 20000 && !m_done; ++i)
        {
            if (m_limiter->waitingForUpload() > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Lets the upload on the thread go on to its end.
    void release()
    {
        server.faults().releaseHeldStores();
        while (m_turn.joinable() && !m_done)
        {
            if (m_limiter && m_limiter->waitingForUpload() > 0)
                m_limiter->resetAvlblBW_forUpload();
            server.faults().releaseHeldStores();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (m_turn.joinable())
            m_turn.join();
    }

    // Nothing lost: each client's text stays its file, the server holds one
    // of the two, and the client whose text the server does not hold has the
    // server's beside its own as a conflict copy.
    void expectBothTextsKept(const std::string& file, const std::string& fromA, const std::string& fromB)
    {
        EXPECT_FALSE(placesOf(file, fromA).empty()) << "A's text is nowhere";
        EXPECT_FALSE(placesOf(file, fromB).empty()) << "B's text is nowhere";
        EXPECT_TRUE(a->read(file) == fromA) << "A's file no longer holds A's text";
        EXPECT_TRUE(b->read(file) == fromB) << "B's file no longer holds B's text";
        const std::string onServer = serverRead(file);
        ASSERT_TRUE(onServer == fromA || onServer == fromB) << "the server holds neither text";
        SyncClient& other = onServer == fromA ? *b : *a;
        EXPECT_TRUE(std::vector<std::string>{onServer} == conflictCopies(other, file))
            << (&other == a.get() ? "A" : "B") << " has " << conflictCopies(other, file).size()
            << " conflict copies, not the server's version";
    }

    // Both clients in step on the file, which A made.
    void inStep(const std::string& file)
    {
        a->write(file, "base", 1600000000);
        ASSERT_TRUE(syncAll());
        ASSERT_EQ("base", b->read(file));
    }

    // A's pass, then B's, meet what the other sent; nothing is lost then, nor
    // once both have gone on until nothing is left to do.
    void passesKeepBothTexts(const std::string& file, const std::string& fromA, const std::string& fromB)
    {
        a->worker().doSyncFromServer();
        b->worker().doSyncFromServer();
        expectBothTextsKept(file, fromA, fromB);
        EXPECT_TRUE(syncAll());
        expectBothTextsKept(file, fromA, fromB);
    }

    // A saves 1 MB of its own, B 1 MB of its own a moment later; A's upload
    // starts first and lands after B's, once B's server pass brought B's own
    // version back.
    void saveAndCross(const CrossingCase& c, const std::string& file, const std::string& fromA,
                      const std::string& fromB)
    {
        if (c.how == Crossing::ClientLimit)
            giveALimiter();
        ASSERT_NO_FATAL_FAILURE(inStep(file));
        const long long second = c.datedNow ? Poco::Timestamp().epochTime() - 5 : 1600000600;
        const long bNanos = 100000000 + (c.bLaterMs % 1000) * 1000000;
        a->write(file, fromA, second, 100000000);
        b->write(file, fromB, second + c.bLaterMs / 1000, bNanos);
        scan(*a);
        scan(*b);

        // A's upload starts first and waits; B's is stored meanwhile, and B's
        // server pass after it brings its own version back.
        if (c.how == Crossing::StoredLate)
            server.addFault(Fault::holdStore("/upload"));
        limitA(100);
        sendOnAThread(*a);
        ASSERT_TRUE(waitUntilHeld(c.how));
        EXPECT_TRUE(b->worker().doSendFiles());
        ASSERT_TRUE(fromB == serverRead(file));
        if (c.restart == Restart::BeforeItsEcho)
            b->restart();
        else
            b->worker().doSyncFromServer();
        if (c.restart == Restart::AfterItsEcho)
            b->restart();

        // A's upload lands over B's version.
        release();
        limitA(-1);
    }

    // A and B save the file a moment apart (second: A's save, seconds since
    // 1970); B's upload reaches the server first, A's after it, and B's is
    // stored last, over A's.
    void bLandsOverA(const std::string& file, const std::string& fromA, const std::string& fromB, long long second,
                     long bLaterMs)
    {
        a->write(file, fromA, second, 100000000);
        b->write(file, fromB, second + bLaterMs / 1000, 100000000 + (bLaterMs % 1000) * 1000000);
        scan(*a);
        scan(*b);
        server.addFault(Fault::holdStore("/upload"));
        sendOnAThread(*b);
        ASSERT_TRUE(waitUntilHeld(Crossing::StoredLate));
        EXPECT_TRUE(a->worker().doSendFiles());
        ASSERT_TRUE(fromA == serverRead(file));
        release();
        ASSERT_TRUE(fromB == serverRead(file));
    }

    std::unique_ptr<Quellstor::BandwidthLimiter> m_limiter;
    std::thread m_turn;
    std::atomic<bool> m_done{true};
};

// A suite over a table of cases, each under the fixture's settings and the
// program's defaults.
template <class Case>
class TableBySettings : public CrossingFixture,
                        public ::testing::WithParamInterface<std::tuple<Case, ClientSettings>>
{
public:
    TableBySettings() : CrossingFixture(std::get<1>(this->GetParam())) {}
};

using TwoClientCrossing = TableBySettings<CrossingCase>;

} // namespace

TEST_P(TwoClientCrossing, BothSavesAreKept)
{
    const std::string file = "R/w.bin";
    const std::string fromA = megabyte(1);
    const std::string fromB = megabyte(2);
    ASSERT_NO_FATAL_FAILURE(saveAndCross(std::get<0>(GetParam()), file, fromA, fromB));
    // B's next pass meets A's version.
    passesKeepBothTexts(file, fromA, fromB);
}

// The user of the client that has the other's text beside its own keeps its
// own and removes the copy: the own text goes up, and the other client, which
// had its text on the server, takes it for a version made after its own (it
// was seen there) instead of keeping its own beside it in turn.
TEST_P(TwoClientCrossing, KeepingTheOwnTextSettlesIt)
{
    const std::string file = "R/w.bin";
    const std::string fromA = megabyte(1);
    const std::string fromB = megabyte(2);
    ASSERT_NO_FATAL_FAILURE(saveAndCross(std::get<0>(GetParam()), file, fromA, fromB));
    passesKeepBothTexts(file, fromA, fromB);

    SyncClient& settling = serverRead(file) == fromA ? *b : *a;
    const std::string kept = &settling == a.get() ? fromA : fromB;
    std::vector<std::string> copies;
    for (Poco::DirectoryIterator it(settling.path("R")), end; it != end; ++it)
        if (it.name().find("(Conflict_") != std::string::npos)
            copies.push_back(it.path().toString());
    ASSERT_EQ(1u, copies.size());
    Poco::File(copies.front()).remove();
    EXPECT_TRUE(syncAll());

    EXPECT_TRUE(kept == serverRead(file)) << "the kept text is not the server's";
    EXPECT_TRUE(kept == a->read(file)) << "A's file is not the kept text";
    EXPECT_TRUE(kept == b->read(file)) << "B's file is not the kept text";
    EXPECT_TRUE(conflictCopies(*a, file).empty()) << "A has " << conflictCopies(*a, file).size() << " copies";
    EXPECT_TRUE(conflictCopies(*b, file).empty()) << "B has " << conflictCopies(*b, file).size() << " copies";
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientCrossing,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         caseAndSettings<TwoClientCrossing::ParamType>);

namespace {

// Crossings of two saves in one second whose sizes differ by a byte: B's own
// text and A's version, stored late over it, differ by their size alone.
const CrossingCase SAME_SECOND_CASES[] = {
    {"StoredLate", Crossing::StoredLate, 200, Restart::None, false},
    {"StoredLateBRestartsAfterItsEcho", Crossing::StoredLate, 200, Restart::AfterItsEcho, false},
    {"StoredLateDatedNow", Crossing::StoredLate, 200, Restart::None, true},
};

using TwoClientCrossedRemoval = TableBySettings<CrossingCase>;

} // namespace

// A's version landed over B's own text; A's user removes the file before B's
// next pass. The removal is of A's version, not of B's text: B keeps its
// text, which goes up again and reaches A. Taken for a removal of its own
// text, it would be gone everywhere.
TEST_P(TwoClientCrossedRemoval, ARemovalOfTheVersionThatCrossedTheOwnTextKeepsIt)
{
    const std::string file = "R/w.bin";
    const std::string fromA = megabyte(1);
    const std::string fromB = megabyte(2) + "B";
    ASSERT_NO_FATAL_FAILURE(saveAndCross(std::get<0>(GetParam()), file, fromA, fromB));
    ASSERT_TRUE(fromA == serverRead(file));

    // A takes its own upload back, and its user removes the file.
    a->worker().doSyncFromServer();
    ASSERT_TRUE(fromA == a->read(file));
    a->remove(file);
    scan(*a);
    EXPECT_TRUE(a->worker().doSendFiles());
    ASSERT_EQ("", serverRead(file)) << "A's removal did not reach the server";

    b->worker().doSyncFromServer();
    EXPECT_TRUE(fromB == b->read(file)) << "B removed its own text";
    EXPECT_TRUE(syncAll());
    EXPECT_FALSE(placesOf(file, fromB).empty()) << "B's text is nowhere";
    EXPECT_TRUE(fromB == serverRead(file)) << "B's text did not go up again";
    EXPECT_TRUE(fromB == a->read(file)) << "A's file is not B's text";
    EXPECT_TRUE(fromB == b->read(file)) << "B's file is not B's text";
}

INSTANTIATE_TEST_SUITE_P(SameSecond, TwoClientCrossedRemoval,
                         ::testing::Combine(::testing::ValuesIn(SAME_SECOND_CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         caseAndSettings<TwoClientCrossedRemoval::ParamType>);

namespace {

// A saves after B, but its upload still lands over B's version.
enum class Neighbour
{
    // A's upload starts once B's is on the server, before A has seen it.
    StartsAfterTheOtherLanded,
    // The same with B's save in the second of the version both had, of
    // another size: only the size tells it from that version.
    StartsAfterTheOtherLandedInTheBasesSecond,
    // A's file goes in pieces; B's upload lands while one of them is held.
    PiecesAroundTheOther,
    // The same with saves of one size in one second, B's on the whole second:
    // B's version looks like the one A sends.
    PiecesAroundTheOtherOfOneSecond,
    // A's client sends under an upload limit; B's upload lands meanwhile.
    LimitedAroundTheOther,
    // The same with a file smaller than one second's worth of the limit,
    // whose upload waits for the budget that other transfers took.
    LimitedSmallFileAroundTheOther
};

std::ostream& operator<<(std::ostream& out, Neighbour neighbour)
{
    switch (neighbour)
    {
    case Neighbour::StartsAfterTheOtherLanded:
        return out << "StartsAfterTheOtherLanded";
    case Neighbour::StartsAfterTheOtherLandedInTheBasesSecond:
        return out << "StartsAfterTheOtherLandedInTheBasesSecond";
    case Neighbour::PiecesAroundTheOther:
        return out << "PiecesAroundTheOther";
    case Neighbour::PiecesAroundTheOtherOfOneSecond:
        return out << "PiecesAroundTheOtherOfOneSecond";
    case Neighbour::LimitedAroundTheOther:
        return out << "LimitedAroundTheOther";
    case Neighbour::LimitedSmallFileAroundTheOther:
        break;
    }
    return out << "LimitedSmallFileAroundTheOther";
}

using TwoClientCrossingNeighbour = TableBySettings<Neighbour>;

} // namespace

// The server's version is compared with what the client last had right
// before its upload and before the piece that completes a chunked one: an
// upload does not replace a version the client has not seen. The later save
// would otherwise win on both machines and the earlier one be gone.
TEST_P(TwoClientCrossingNeighbour, AnUploadDoesNotReplaceAVersionItHasNotSeen)
{
    const Neighbour neighbour = std::get<0>(GetParam());
    const std::string file = "R/w.bin";
    const bool pieces =
        neighbour == Neighbour::PiecesAroundTheOther || neighbour == Neighbour::PiecesAroundTheOtherOfOneSecond;
    if (pieces)
    {
        a->tuneServices = [](Varmel::Sync::WorkerServices& services) { services.uploadPieceSize = 64 * 1024; };
        a->restart();
    }
    const bool smallFile = neighbour == Neighbour::LimitedSmallFileAroundTheOther;
    if (neighbour == Neighbour::LimitedAroundTheOther || smallFile)
        giveALimiter();
    ASSERT_NO_FATAL_FAILURE(inStep(file));

    const std::string fromA = megabyte(1);
    const std::string fromB = megabyte(2);
    const bool oneSecond = neighbour == Neighbour::PiecesAroundTheOtherOfOneSecond;
    const bool basesSecond = neighbour == Neighbour::StartsAfterTheOtherLandedInTheBasesSecond;
    // inStep saved the version both have on the whole second 1600000000.
    b->write(file, fromB, basesSecond ? 1600000000 : 1600000600, oneSecond ? 0 : basesSecond ? 500000000 : 100000000);
    a->write(file, fromA, oneSecond ? 1600000600 : 1600000602, oneSecond ? 500000000 : 100000000);
    scan(*a);
    scan(*b);

    if (neighbour != Neighbour::StartsAfterTheOtherLanded && !basesSecond)
    {
        if (pieces)
            server.addFault(Fault::holdStore("/upload").where("offset", std::to_string(64 * 1024)));
        // 2 MB/s: the megabyte fits one second's budget, none of which is
        // left when the upload starts.
        limitA(smallFile ? 2048 : 100);
        sendOnAThread(*a);
        ASSERT_TRUE(waitUntilHeld(pieces ? Crossing::StoredLate : Crossing::ClientLimit));
        EXPECT_TRUE(b->worker().doSendFiles());
        b->worker().doSyncFromServer();
        release();
        limitA(-1);
    }
    else
    {
        EXPECT_TRUE(b->worker().doSendFiles());
        b->worker().doSyncFromServer();
        a->worker().doSendFiles();
    }
    passesKeepBothTexts(file, fromA, fromB);
}

INSTANTIATE_TEST_SUITE_P(Neighbours, TwoClientCrossingNeighbour,
                         ::testing::Combine(::testing::Values(Neighbour::StartsAfterTheOtherLanded,
                                                              Neighbour::StartsAfterTheOtherLandedInTheBasesSecond,
                                                              Neighbour::PiecesAroundTheOther,
                                                              Neighbour::PiecesAroundTheOtherOfOneSecond,
                                                              Neighbour::LimitedAroundTheOther,
                                                              Neighbour::LimitedSmallFileAroundTheOther),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         caseAndSettings<TwoClientCrossingNeighbour::ParamType>);

namespace {

// A suite run under the fixture's settings and the program's defaults; the
// number tells suites apart.
template <int>
class BySettings : public CrossingFixture, public ::testing::WithParamInterface<ClientSettings>
{
public:
    BySettings() : CrossingFixture(GetParam()) {}
};

std::string settingsName(const ::testing::TestParamInfo<ClientSettings>& info)
{
    std::ostringstream name;
    name << info.param;
    return name.str();
}

using TwoClientRace = BySettings<0>;
using TwoClientSettledConflict = BySettings<1>;
using TwoClientKilledInTheConflict = BySettings<2>;

} // namespace

// Both clients send an edit of one file and B's upload crosses A's: it
// reaches the server before A's, is stored after it and lands over it. A's
// pass after its upload meets B's version, which is no echo of its own.
TEST_P(TwoClientRace, AnUploadRightAfterThisClientsIsKeptAsAConflictCopy)
{
    struct Case
    {
        const char* name;
        std::string fromA;
        std::string fromB;
        // B's save after A's, in milliseconds.
        long bLaterMs;
    };
    const std::vector<Case> cases = {
        {"sizes differ", std::string(110109, 'A'), std::string(105960, 'B'), 2000},
        {"same size", std::string(4096, 'A'), std::string(4096, 'B'), 2000},
        // Upload dates carry whole seconds: only the size tells B's version
        // from the one A sent.
        {"same second, other size", std::string(4096, 'A'), std::string(4000, 'B'), 400},
        // Only the bytes do (a one-character edit keeps the size).
        {"same second, same size", std::string(4095, 'x') + "A", std::string(4095, 'x') + "B", 100},
    };
    ASSERT_TRUE(syncAll(1));
    // Saved moments before they go up.
    long long time = Poco::Timestamp().epochTime() - 3000;
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = "d" + std::to_string(round++) + "/f0.txt";
        a->write(file, "base", time);
        ASSERT_TRUE(syncAll());
        ASSERT_EQ("base", b->read(file));

        // Saved on both machines within a few seconds of each other.
        time += 600;
        ASSERT_NO_FATAL_FAILURE(bLandsOverA(file, c.fromA, c.fromB, time, c.bLaterMs));
        events.clear();
        a->worker().doSyncFromServer();

        // A keeps its edit and gets B's version beside it; nothing is sent
        // over B's version while that copy lies there.
        EXPECT_TRUE(c.fromA == a->read(file));
        EXPECT_TRUE(std::vector<std::string>{c.fromB} == conflictCopies(*a, file)) << conflictCopies(*a, file).size();
        // The user is told that the two saves crossed.
        std::vector<int> told;
        for (const auto& event : events.events())
            if (event.code == Varmel::Sync::CONFLICT_COPY_EVENT)
                told.push_back(event.level);
        EXPECT_EQ(std::vector<int>{Varmel::Sync::UPLOADS_CROSSED}, told);
        EXPECT_TRUE(syncAll());
        EXPECT_TRUE(c.fromB == serverRead(file)) << "B's version is gone from the server";
        EXPECT_TRUE(c.fromA == a->read(file));
        EXPECT_TRUE(std::vector<std::string>{c.fromB} == conflictCopies(*a, file)) << conflictCopies(*a, file).size();
        EXPECT_TRUE(c.fromB == b->read(file));
        EXPECT_TRUE(conflictCopies(*b, file).empty());

        // A later edit of B's comes to A as a change of B's version, not over A's text.
        const std::string later = c.fromB + " and a later edit";
        b->write(file, later, time + 60);
        EXPECT_TRUE(syncAll());
        EXPECT_TRUE(c.fromA == a->read(file)) << "A's text is gone";
        EXPECT_TRUE(std::vector<std::string>{later} == conflictCopies(*a, file)) << conflictCopies(*a, file).size();
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, TwoClientRace,
                         ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults), settingsName);

// A conflict settled by keeping the local file sends a text older than the
// server's version it replaces. It goes up as the newer one, dated after the
// version it replaces: the client whose version that was takes it in place
// of its own, with no conflict copy of its own.
TEST_P(TwoClientSettledConflict, TheKeptLocalFileGoesUpAsTheNewerVersion)
{
    const std::string file = "R/w.txt";
    ASSERT_NO_FATAL_FAILURE(inStep(file));
    b->write(file, "B's edit, older", 1600000600);
    a->write(file, "A's edit, newer", 1600001200);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("A's edit, newer", serverRead(file));
    ASSERT_EQ("B's edit, older", b->read(file));
    ASSERT_TRUE(std::vector<std::string>{"A's edit, newer"} == conflictCopies(*b, file));

    // B keeps its own text: the copy goes, the file goes up.
    for (const auto& entry : b->tree(true).entries)
        if (entry.first.find("(Conflict_") != std::string::npos)
            b->remove(entry.first);
    const long long sentFrom = Poco::Timestamp().epochTime();
    EXPECT_TRUE(syncAll());
    EXPECT_EQ("B's edit, older", serverRead(file));
    for (SyncClient* client : {a.get(), b.get()})
    {
        EXPECT_EQ("B's edit, older", client->read(file)) << (client == a.get() ? "A" : "B");
        EXPECT_TRUE(conflictCopies(*client, file).empty()) << (client == a.get() ? "A" : "B");
    }
    // Dated after the version it replaced, no earlier than its upload, on
    // the server and on A.
    FerryTest::TreeItem item;
    ASSERT_TRUE(server.item(USER, own + "/" + file, item));
    EXPECT_LE(sentFrom, item.modified);
    EXPECT_EQ(item.modified, a->tree().entries.at(file).modified);
}

INSTANTIATE_TEST_SUITE_P(Settings, TwoClientSettledConflict,
                         ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults), settingsName);

// B meets A's version, which landed over B's own upload, and is killed as the
// program can be: while it keeps its text and puts A's version beside it,
// before it has stored what it did. Started again, B keeps its text and A's
// version beside it once; when the server's writer, who had A's version,
// saved over it meanwhile, B must not take that version for one made from
// its own text: each text is still somewhere.
TEST_P(TwoClientKilledInTheConflict, TheOwnTextStaysAndTheOtherVersionLiesBesideIt)
{
    const CrossingCase crossing = {"StoredLate", Crossing::StoredLate, 1000, Restart::None, false};
    int round = 0;
    for (const bool laterVersion : {true, false})
        for (int killAt = 1; killAt <= 3; ++killAt)
        {
            SCOPED_TRACE(std::string(laterVersion ? "a later version follows" : "the server's version stays") +
                         ", killed after change " + std::to_string(killAt));
            ++round;
            const std::string file = "R" + std::to_string(round) + "/w.bin";
            const std::string fromA = megabyte(10 * round + 1);
            const std::string fromB = megabyte(10 * round + 2);
            const std::string fromServer = "saved over A's version on the server " + std::to_string(round);
            ASSERT_NO_FATAL_FAILURE(saveAndCross(crossing, file, fromA, fromB));
            ASSERT_TRUE(fromA == serverRead(file));

            const std::string outcome = FerryTest::runAndKill(server, *b, clock, false, killAt);
            SCOPED_TRACE("B " + outcome);
            const bool copyAtTheKill = outcome.find("killed") == 0 && b->read(file) == fromB &&
                                       conflictCopies(*b, file) == std::vector<std::string>{fromA};
            if (laterVersion)
            {
                ASSERT_TRUE(server.putFile(USER, own + "/" + file, fromServer));
            }
            clock.advance(2 * (20 * 120 + 1) + 600);
            b->start();
            EXPECT_TRUE(syncAll());

            EXPECT_FALSE(placesOf(file, fromA).empty()) << "A's text is nowhere";
            EXPECT_TRUE(fromB == b->read(file)) << "B's file no longer holds B's text";
            if (laterVersion)
            {
                EXPECT_FALSE(placesOf(file, fromServer).empty()) << "the server writer's text is nowhere";
            }
            else if (copyAtTheKill)
            {
                EXPECT_TRUE(conflictCopies(*b, file) == std::vector<std::string>{fromA})
                    << "B has " << conflictCopies(*b, file).size() << " copies, not A's version once";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Settings, TwoClientKilledInTheConflict,
                         ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults), settingsName);

namespace {

const std::string CHECKSUM = "/app/sync/getchecksum";

// How the server names a file's bytes when asked for its checksum.
enum class ServerChecksum
{
    Crc32,     // the CRC-32 in decimal, as the test server does
    Md5,       // 32 hex digits
    OtherForm, // a form this client does not compute
    Refused,   // it will not say
    NoAnswer   // the request fails
};

std::ostream& operator<<(std::ostream& out, ServerChecksum form)
{
    switch (form)
    {
    case ServerChecksum::Crc32:
        return out << "Crc32";
    case ServerChecksum::Md5:
        return out << "Md5";
    case ServerChecksum::OtherForm:
        return out << "OtherForm";
    case ServerChecksum::Refused:
        return out << "Refused";
    case ServerChecksum::NoAnswer:
        break;
    }
    return out << "NoAnswer";
}

class TwoClientOneSecond : public TableBySettings<ServerChecksum>
{
protected:
    void answerChecksums(ServerChecksum form)
    {
        if (form == ServerChecksum::Crc32)
            return;
        if (form == ServerChecksum::NoAnswer)
        {
            Fault fault = Fault::answer(CHECKSUM, 500, "busy");
            fault.times = -1;
            server.addFault(fault);
            return;
        }
        FerryTest::HandlerRegistry::Route original;
        ASSERT_TRUE(server.handlers().find(CHECKSUM, original));
        server.handlers().add(
            CHECKSUM,
            [this, form](FerryTest::Exchange& exchange) {
                std::string content;
                if (form == ServerChecksum::Refused ||
                    !server.readFile(exchange.accountName(), exchange.query().get("fullpath"), content))
                    return exchange.sendCommand("0", "File not found");
                Poco::MD5Engine md5;
                md5.update(content);
                const std::string hex = Poco::DigestEngine::digestToHex(md5.digest());
                exchange.sendCommand("1", form == ServerChecksum::Md5 ? hex : "md5-base16:" + hex);
            },
            original.needsSession);
    }
};

} // namespace

// Two saves of one size in one second cross on the server: only their bytes
// tell B's version from the echo of A's upload. A server that names them in
// a form this client computes has A keep its text and put B's beside it, and
// A's own upload comes back without a download; without such an answer the
// client does as it did before it asked: it takes B's version for its own
// (the README says so), and nothing fails.
TEST_P(TwoClientOneSecond, OnlyTheServersChecksumTellsAnotherSaveFromTheOwnUpload)
{
    const ServerChecksum form = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(answerChecksums(form));
    const bool told = form == ServerChecksum::Crc32 || form == ServerChecksum::Md5;
    // Saved moments before they go up; A's edit of a synced file and its
    // echo teach the client the server's form (the echo of a file an upload
    // made, with no other write, need not be asked about).
    const long long now = Poco::Timestamp().epochTime();
    const std::string file = "R/w.txt";
    a->write(file, "base", now - 1500);
    ASSERT_TRUE(syncAll());
    a->write(file, "base", now - 1200);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("base", b->read(file));

    const std::string fromA = std::string(999, 'x') + "A";
    const std::string fromB = std::string(999, 'x') + "B";
    ASSERT_NO_FATAL_FAILURE(bLandsOverA(file, fromA, fromB, now - 600, 50));
    server.recorder().clear();
    EXPECT_TRUE(a->worker().doSyncFromServer());
    EXPECT_EQ(1u, server.recorder().forPath(CHECKSUM).size());
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_TRUE((told ? std::vector<std::string>{fromB} : std::vector<std::string>{}) == conflictCopies(*a, file))
        << conflictCopies(*a, file).size();
    if (told)
    {
        EXPECT_TRUE(syncAll());
        EXPECT_TRUE(fromB == serverRead(file));
        EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
        EXPECT_TRUE(std::vector<std::string>{fromB} == conflictCopies(*a, file)) << conflictCopies(*a, file).size();
    }

    // The echo of each of A's own uploads over a synced version is asked
    // about once, whatever the file's date (this server's stamps do not show
    // that nobody else wrote it), and not fetched.
    a->write("R/own.txt", "synced", now - 9000);
    a->write("R/old.txt", "synced", now - 9000);
    ASSERT_TRUE(syncAll());
    a->write("R/own.txt", std::string(1000, 'a'), now - 300, 100000000);
    a->write("R/old.txt", std::string(1000, 'o'), now - 7200, 100000000);
    scan(*a);
    EXPECT_TRUE(a->worker().doSendFiles());
    server.recorder().clear();
    a->worker().doSyncFromServer();
    EXPECT_EQ(2u, server.recorder().forPath(CHECKSUM).size());
    EXPECT_EQ(0u, server.recorder().forPath("/core/downloadfile").size());
    EXPECT_TRUE(conflictCopies(*a, "R/own.txt").empty());
    EXPECT_TRUE(syncAll());
    EXPECT_EQ(std::string(1000, 'a'), b->read("R/own.txt"));
    EXPECT_EQ(std::string(1000, 'o'), b->read("R/old.txt"));
}

INSTANTIATE_TEST_SUITE_P(Forms, TwoClientOneSecond,
                         ::testing::Combine(::testing::Values(ServerChecksum::Crc32, ServerChecksum::Md5,
                                                              ServerChecksum::OtherForm, ServerChecksum::Refused,
                                                              ServerChecksum::NoAnswer),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         caseAndSettings<TwoClientOneSecond::ParamType>);

namespace {

// What becomes of A's version after it landed over B's own text, stored
// late (after B took its own upload back), of the size and second of B's.
enum class OverTheOwnText
{
    FolderMoved, // the server's writer moves the folder before B looks again
    FileRenamed, // the server's writer renames the file
    Stays,       // it stays where it is
    // Moved or renamed, and B's pass that takes the removal at the old name
    // cannot fetch it (its download is refused for a while): its bytes are
    // not at hand when the removal meets B's text.
    FolderMovedUnfetched,
    FileRenamedUnfetched
};

std::ostream& operator<<(std::ostream& out, OverTheOwnText what)
{
    switch (what)
    {
    case OverTheOwnText::FolderMoved:
        return out << "FolderMoved";
    case OverTheOwnText::FileRenamed:
        return out << "FileRenamed";
    case OverTheOwnText::FolderMovedUnfetched:
        return out << "FolderMovedUnfetched";
    case OverTheOwnText::FileRenamedUnfetched:
        return out << "FileRenamedUnfetched";
    case OverTheOwnText::Stays:
        break;
    }
    return out << "Stays";
}

using TwoClientOverTheOwnTextInItsSecond = TableBySettings<OverTheOwnText>;

} // namespace

// A version of the own text's size and second with other bytes is a save
// that crossed it, not one made from it: B's next pass brings it, and its
// bytes (downloaded) tell it from B's text. Moved or renamed, it is not
// what the removal at the old name took of B's text; in place, it does not
// replace it. B's text stays and goes up again, or keeps the other beside it.
TEST_P(TwoClientOverTheOwnTextInItsSecond, ItsBytesTellItFromTheOwnText)
{
    const OverTheOwnText what = std::get<0>(GetParam());
    // File times and the moments uploads are confirmed on the test's clock:
    // B's save, and A's, are dated no earlier than the second in which B's
    // upload is confirmed, so that A's passes for a version made after B's
    // by its date.
    for (SyncClient* client : {a.get(), b.get()})
    {
        client->tuneServices = [this](Varmel::Sync::WorkerServices& services) { services.fileClock = &clock; };
        client->restart();
    }
    const long long now = clock.now().epochTime();
    const std::string file = "D1/f.txt";
    a->write(file, "base", now - 1200);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("base", b->read(file));

    const std::string fromA = std::string(199, 'x') + "A";
    const std::string fromB = std::string(199, 'x') + "B";
    const long long second = clock.now().epochTime() + 10;
    b->write(file, fromB, second, 100000000);
    scan(*b);
    ASSERT_TRUE(b->worker().doSendFiles());
    b->worker().doSyncFromServer();
    ASSERT_TRUE(fromB == serverRead(file));
    // A's upload of that second, stored late, over B's.
    ASSERT_TRUE(server.putFile(USER, own + "/" + file, fromA, second));
    std::string moved = file;
    if (what == OverTheOwnText::FolderMoved || what == OverTheOwnText::FolderMovedUnfetched)
    {
        moved = "D2/f.txt";
        ASSERT_TRUE(server.moveItem(USER, own + "/D1", own + "/D2"));
    }
    else if (what == OverTheOwnText::FileRenamed || what == OverTheOwnText::FileRenamedUnfetched)
    {
        moved = "D1/g.txt";
        ASSERT_TRUE(server.moveItem(USER, own + "/" + file, own + "/" + moved));
    }
    const bool unfetched =
        what == OverTheOwnText::FolderMovedUnfetched || what == OverTheOwnText::FileRenamedUnfetched;
    if (unfetched)
    {
        Fault refused = Fault::refuse("/core/downloadfile").where("filename", moved.substr(moved.rfind('/') + 1));
        refused.times = -1;
        server.addFault(refused);
    }

    b->worker().doSyncFromServer();
    EXPECT_TRUE(fromB == b->read(file)) << "B's text is gone from B";
    if (unfetched)
    {
        server.faults().clear();
        clock.advance(3600);
    }
    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(fromA == serverRead(moved) || conflictCopies(*b, moved) == std::vector<std::string>{fromA})
        << "A's text is nowhere";
    EXPECT_TRUE(fromB == b->read(file)) << "B's text is gone from B";
    if (what != OverTheOwnText::Stays)
    {
        EXPECT_TRUE(fromB == serverRead(file)) << "B's text did not go up again";
        EXPECT_TRUE(fromA == b->read(moved));
    }
    else
    {
        EXPECT_TRUE(std::vector<std::string>{fromA} == conflictCopies(*b, file)) << conflictCopies(*b, file).size();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientOverTheOwnTextInItsSecond,
                         ::testing::Combine(::testing::Values(OverTheOwnText::FolderMoved,
                                                              OverTheOwnText::FileRenamed, OverTheOwnText::Stays,
                                                              OverTheOwnText::FolderMovedUnfetched,
                                                              OverTheOwnText::FileRenamedUnfetched),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         caseAndSettings<TwoClientOverTheOwnTextInItsSecond::ParamType>);
