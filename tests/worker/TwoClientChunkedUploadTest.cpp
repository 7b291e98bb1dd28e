// Two clients save one file of one size moments apart and both send it in
// pieces (under an upload limit every file goes so; without one, a file
// larger than a piece), their pieces taking turns at the server. A server
// that gathers the pieces of an upload by folder and name, as the protocol
// allows (its pieces carry no upload id), starts the file anew at the second
// client's first piece, takes the first client's next piece at its offset
// and refuses the second client's: the first client's last piece completes a
// file made of the second client's first piece and its own rest. Whatever
// the server does with the pieces, every text is kept somewhere, and once
// the clients settle no side holds a file that nobody wrote.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "connector/BandwidthLimiter.h"
#include "scan/FolderCacheActivity.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/XmlAnswer.h"
#include "ChunkSenders.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::Fault;
using FerryTest::SyncClient;
using FerryTest::ChunkTurns;
using FerryTest::Sending;
using Gathering = FerryTest::ServerState::PieceGathering;

namespace {

const long PIECE = 100 * 1024;
const std::size_t FILE_SIZE = 3 * PIECE;

struct PiecesCase
{
    const char* name;
    Gathering gathering;
    Sending sending;
    // B's save after A's, in milliseconds (0.1 to 0.9 s: one second or the next).
    long bLaterMs;
};

std::ostream& operator<<(std::ostream& out, const PiecesCase& c)
{
    return out << c.name;
}

const PiecesCase CASES[] = {
    {"ByNameUnderALimitSameSecond", Gathering::ByName, Sending::UnderALimit, 300},
    {"ByNameUnderALimitNextSecond", Gathering::ByName, Sending::UnderALimit, 900},
    {"ByNameLargeFile", Gathering::ByName, Sending::LargeFileInPieces, 300},
    {"PerSessionUnderALimit", Gathering::PerSession, Sending::UnderALimit, 300},
    {"PerSessionLargeFile", Gathering::PerSession, Sending::LargeFileInPieces, 300},
};

std::string bytes(std::size_t size, unsigned seed)
{
    return FerryTest::patternBytes(size, seed);
}

class TwoClientChunkedUpload : public FerryTest::TwoClientFixture,
                        public ::testing::WithParamInterface<std::tuple<PiecesCase, ClientSettings>>
{
protected:
    TwoClientChunkedUpload() : TwoClientFixture(std::get<1>(GetParam())) {}

    ~TwoClientChunkedUpload() override
    {
        m_turns.reset();
        finish();
    }

    // Each client sends through a limiter of its own, refilled only when the
    // test says so, with a limit under a limit, and in pieces of 100 KiB.
    void tuneBoth(Sending sending) { m_senders.tune(sending, PIECE); }
    void limitBoth(long kb) { m_senders.limit(kb); }
    bool refillWaiting() { return m_senders.refillWaiting(); }
    void sendOnAThread(SyncClient& client) { m_senders.send(client); }
    // Both upload passes to their end, every piece let through.
    void finish() { m_senders.finish(m_turns.get()); }

    std::unique_ptr<ChunkTurns> m_turns;
    FerryTest::ChunkSenders m_senders{*a, *b};
};

} // namespace

TEST_P(TwoClientChunkedUpload, InterleavedPiecesLeaveNoFileNobodyWrote)
{
    const PiecesCase& c = std::get<0>(GetParam());
    server.setPieceGathering(c.gathering);
    tuneBoth(c.sending);
    const std::string file = "R/w.bin";
    a->write(file, "base", 1600000000);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("base", b->read(file));

    const std::string fromA = bytes(FILE_SIZE, 1);
    const std::string fromB = bytes(FILE_SIZE, 2);
    const std::string mixed = fromB.substr(0, PIECE) + fromA.substr(PIECE);
    a->write(file, fromA, 1600000600, 100000000);
    b->write(file, fromB, 1600000600 + (100 + c.bLaterMs) / 1000, ((100 + c.bLaterMs) % 1000) * 1000000);
    scan(*a);
    scan(*b);

    // The pieces take turns: A's first, B's first, A's second, B's second,
    // A's last.
    m_turns.reset(new ChunkTurns(server));
    if (c.sending == Sending::UnderALimit)
        limitBoth(100);
    const auto refill = [this] { return refillWaiting(); };
    sendOnAThread(*a);
    ASSERT_TRUE(m_turns->waitHeld(0, refill)) << "A's first piece did not come";
    sendOnAThread(*b);
    ASSERT_TRUE(m_turns->waitHeld(1, refill)) << "B's first piece did not come";
    for (int who : {0, 1, 0})
    {
        m_turns->pass(who);
        ASSERT_TRUE(m_turns->waitHeld(who, refill)) << (who == 0 ? "A" : "B") << "'s next piece did not come";
    }
    finish();
    m_turns.reset();
    // A says once that its upload was not stored as sent, where it was not.
    int said = 0;
    for (const std::string& text : log.texts())
        if (text.find("was not stored as it was sent") != std::string::npos)
            ++said;
    EXPECT_EQ(c.gathering == Gathering::ByName ? 1 : 0, said);

    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(placesOf(file, mixed).empty()) << "a file nobody wrote is kept";
    EXPECT_FALSE(placesOf(file, fromA).empty()) << "A's text is nowhere";
    EXPECT_FALSE(placesOf(file, fromB).empty()) << "B's text is nowhere";
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_TRUE(fromB == b->read(file)) << "B's file no longer holds B's text";
    const std::string onServer = serverRead(file);
    ASSERT_TRUE(onServer == fromA || onServer == fromB) << "the server holds neither text";
    SyncClient& other = onServer == fromA ? *b : *a;
    EXPECT_TRUE(std::vector<std::string>{onServer} == conflictCopies(other, file))
        << (&other == a.get() ? "A" : "B") << " has " << conflictCopies(other, file).size()
        << " conflict copies, not the server's version";
    EXPECT_TRUE(conflictCopies(onServer == fromA ? *a : *b, file).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientChunkedUpload,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientChunkedUpload::ParamType>);

namespace {

// How the server answers the checksum asked after the completing piece.
enum class Checksum
{
    AsTheClientReckons, // the test server's CRC-32 of the bytes it holds
    NotGiven,           // no checksum (result 0)
    OtherReckoning      // a number that names no bytes as the client reckons them
};

struct CheckCase
{
    const char* name;
    Checksum checksum;
    // How many of A's sends another device's first piece breaks into.
    int brokenSends;
    // What A then does: how many times it sends the file, and whether the
    // server ends with A's text (else with the mix) and A says so.
    int sends;
    bool serverHoldsA;
    const char* line;
};

std::ostream& operator<<(std::ostream& out, const CheckCase& c)
{
    return out << c.name;
}

const CheckCase CHECK_CASES[] = {
    {"SentAgainOnce", Checksum::AsTheClientReckons, 1, 2, true, "was not stored as it was sent: the server's"},
    // Nothing to compare with: as before any checksum was asked.
    {"NoChecksum", Checksum::NotGiven, 1, 1, false, ""},
    {"ChecksumOfAnotherReckoning", Checksum::OtherReckoning, 1, 1, false, ""},
    // The server keeps storing other bytes: the client stops sending over
    // them, keeps its file and gets the server's version beside it.
    {"BrokenEverySend", Checksum::AsTheClientReckons, 3, 3, false, "was not stored as it was sent, 3 times"},
};

using PiecesChecked = std::tuple<CheckCase, ClientSettings>;

class StoredAsSent : public FerryTest::TwoClientFixture, public ::testing::WithParamInterface<PiecesChecked>
{
protected:
    StoredAsSent() : TwoClientFixture(std::get<1>(GetParam())) {}
    ~StoredAsSent() override
    {
        m_turns.reset();
        if (m_send.joinable())
            m_send.join();
    }

    // Another device's upload of the file into folder that sends its first
    // piece at offset 0 and goes no further.
    void firstPieceOfAnother(const std::string& folder)
    {
        const std::string local = dir / "other.bin";
        a->writeFile(local, bytes(2 * PIECE, 3));
        std::thread other([&] {
            std::string error;
            Poco::Event cancel;
            m_other->chunkedUploadFile(folder, local, error, cancel, "sync", PIECE, "", "", "w.bin",
                                       [](std::string& why) {
                                           why = "stopped";
                                           return false;
                                       });
        });
        EXPECT_TRUE(m_turns->waitHeld(1, [] { return false; })) << "the other device's piece did not come";
        m_turns->pass(1);
        other.join();
    }

    std::unique_ptr<ChunkTurns> m_turns;
    Quellstor::QSConnectorPtr m_other;
    std::thread m_send;
};

} // namespace

// A's file goes in pieces to a server that gathers them by name; another
// device's first piece of the same file lands between A's first and second
// piece of a send. A sends again only where the server's checksums tell
// that it holds other bytes than A sent, and stops after a few sends.
TEST_P(StoredAsSent, AnUploadInPiecesIsSentAgainOnlyWhereTheServerTellsItHoldsOtherBytes)
{
    const CheckCase& c = std::get<0>(GetParam());
    server.setPieceGathering(Gathering::ByName);
    a->tuneServices = [](Varmel::Sync::WorkerServices& services) { services.uploadPieceSize = PIECE; };
    a->restart();
    const std::string file = "R/w.bin";
    a->write(file, "base", 1600000000);
    ASSERT_TRUE(syncAll());
    m_other = loggedIn();
    ASSERT_TRUE(m_other);
    if (c.checksum != Checksum::AsTheClientReckons)
    {
        Fault answer = c.checksum == Checksum::NotGiven
                           ? Fault::refuse("/app/sync/getchecksum", "No checksum")
                           : Fault::answer("/app/sync/getchecksum", 200, FerryTest::XmlAnswer::command("1", "1234"));
        answer.times = -1;
        server.addFault(answer);
    }

    const std::string fromA = bytes(FILE_SIZE, 1);
    const std::string mixed = bytes(2 * PIECE, 3).substr(0, PIECE) + fromA.substr(PIECE);
    a->write(file, fromA, 1600000600, 100000000);
    scan(*a);
    std::atomic<bool> done{false};
    m_turns.reset(new ChunkTurns(server));
    m_send = std::thread([&] {
        a->worker().doSendFiles();
        done = true;
    });
    int sends = 0;
    while (m_turns->waitHeld(0, [&] { return done.load(); }))
    {
        if (m_turns->heldOffset(0) == "0" && ++sends <= c.brokenSends)
            firstPieceOfAnother(own + "/R");
        m_turns->pass(0);
    }
    m_send.join();
    m_turns.reset();

    EXPECT_EQ(c.sends, sends);
    EXPECT_TRUE((c.serverHoldsA ? fromA : mixed) == serverRead(file)) << "the server holds another file";
    int said = 0;
    for (const std::string& text : log.texts())
        if (*c.line && text.find(c.line) != std::string::npos)
            ++said;
    EXPECT_EQ(*c.line ? 1 : 0, said);

    // Once settled, A's text is A's file; the server's version, where it is
    // not A's, lies beside it only where A could tell it is not.
    server.faults().clear();
    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    const bool keptBeside = c.brokenSends == c.sends && c.sends > 1;
    EXPECT_EQ(keptBeside ? std::vector<std::string>{mixed} : std::vector<std::string>{}, conflictCopies(*a, file));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredAsSent,
                         ::testing::Combine(::testing::ValuesIn(CHECK_CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<PiecesChecked>);
