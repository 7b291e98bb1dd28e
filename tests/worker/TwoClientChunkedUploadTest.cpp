// Two clients save one file of one size moments apart and both send it in
// pieces (under an upload limit every file goes so; without one, a file
// larger than a piece), their pieces taking turns at the server. A server
// that gathers the pieces of an upload by folder and name, as the protocol
// allows (its pieces carry no upload id), starts the file anew at the second
// client's first piece, takes the first client's next piece at its offset
// and refuses the second client's: the first client's last piece completes a
// file made of the second client's first piece and its own rest. Whatever
// the server does with the pieces, every text is kept somewhere, and once
// the clients settle no side holds a file that nobody wrote, whatever form
// the server's checksum takes and whether it covers the range asked or the
// whole file, from a client's first upload on and after a restart.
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
#include <Poco/Timestamp.h>
#include "connector/BandwidthLimiter.h"
#include "scan/FolderCacheActivity.h"
#include "store/FSSyncRecord.h"
#include "worker/MixedVersions.h"
#include "worker/UiEvent.h"
#include "server/Exchange.h"
#include "server/Fault.h"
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

using Form = FerryTest::ServerState::ChecksumForm;
using Range = FerryTest::ServerState::ChecksumRange;

struct PiecesCase
{
    const char* name;
    Gathering gathering;
    Sending sending;
    // B's save after A's, in milliseconds (0.1 to 0.9 s: one second or the next).
    long bLaterMs;
    // The server's checksum: its form, and whether it covers the range asked
    // or the whole file whatever the range.
    Form form;
    Range range;
    // A heard the server's checksum name its own upload once, then started
    // anew: what it learnt of the server then is all it knows now.
    bool aLearntBeforeARestart;
};

std::ostream& operator<<(std::ostream& out, const PiecesCase& c)
{
    return out << c.name;
}

const PiecesCase CASES[] = {
    {"ByNameUnderALimitSameSecond", Gathering::ByName, Sending::UnderALimit, 300, Form::Crc32, Range::Honour, false},
    {"ByNameUnderALimitNextSecond", Gathering::ByName, Sending::UnderALimit, 900, Form::Crc32, Range::Honour, false},
    {"ByNameLargeFile", Gathering::ByName, Sending::LargeFileInPieces, 300, Form::Crc32, Range::Honour, false},
    {"PerSessionUnderALimit", Gathering::PerSession, Sending::UnderALimit, 300, Form::Crc32, Range::Honour, false},
    {"PerSessionLargeFile", Gathering::PerSession, Sending::LargeFileInPieces, 300, Form::Crc32, Range::Honour,
     false},
    // A server whose checksum covers the whole file whatever the range.
    {"ByNameUnderALimitSameSecondWholeFileChecksum", Gathering::ByName, Sending::UnderALimit, 100, Form::Crc32,
     Range::Whole, false},
    {"ByNameUnderALimitNextSecondWholeFileChecksum", Gathering::ByName, Sending::UnderALimit, 900, Form::Crc32,
     Range::Whole, false},
    {"ByNameUnderALimitMd5WholeFileChecksum", Gathering::ByName, Sending::UnderALimit, 500, Form::Md5, Range::Whole,
     false},
    {"ByNameLargeFileMd5", Gathering::ByName, Sending::LargeFileInPieces, 300, Form::Md5, Range::Honour, false},
    {"ByNameUnderALimitWholeFileChecksumAfterARestart", Gathering::ByName, Sending::UnderALimit, 300, Form::Md5,
     Range::Whole, true},
    {"ByNameUnderALimitAfterARestart", Gathering::ByName, Sending::UnderALimit, 700, Form::Crc32, Range::Honour,
     true},
};

std::string bytes(std::size_t size, unsigned seed)
{
    return FerryTest::patternBytes(size, seed);
}

// Both clients save the file and send it, their pieces taking turns at the
// server.
class ChunkRace : public FerryTest::TwoClientFixture
{
protected:
    explicit ChunkRace(ClientSettings settings) : TwoClientFixture(settings) {}
    ~ChunkRace() override
    {
        m_turns.reset();
        finish();
    }

    // The server's manner; each client sends through a limiter of its own,
    // refilled only when the test says so, with a limit under a limit, and
    // in pieces of 100 KiB.
    void serveAndTune(Gathering gathering, Form form, Range range, Sending sending)
    {
        server.setPieceGathering(gathering);
        server.setChecksumForm(form);
        server.setChecksumRange(range);
        m_senders.tune(sending, PIECE);
    }
    bool refillWaiting() { return m_senders.refillWaiting(); }
    // Both upload passes to their end, every piece let through.
    void finish() { m_senders.finish(m_turns.get()); }

    // A saves fromA, B fromB bLaterMs after, both of one size.
    void saveBoth(long bLaterMs)
    {
        a->write(file, fromA, 1600000600, 100000000);
        b->write(file, fromB, 1600000600 + (100 + bLaterMs) / 1000, ((100 + bLaterMs) % 1000) * 1000000);
        scan(*a);
        scan(*b);
    }
    // Both send: A's first piece, B's first, A's second, B's second, A's
    // last, each held at the server until the test lets it go on, the last
    // two still held.
    void interleave(Sending sending)
    {
        m_turns.reset(new ChunkTurns(server));
        if (sending == Sending::UnderALimit)
            m_senders.limit(100);
        const auto refill = [this] { return refillWaiting(); };
        m_senders.send(*a);
        ASSERT_TRUE(m_turns->waitHeld(0, refill)) << "A's first piece did not come";
        m_senders.send(*b);
        ASSERT_TRUE(m_turns->waitHeld(1, refill)) << "B's first piece did not come";
        for (int who : {0, 1, 0})
        {
            m_turns->pass(who);
            ASSERT_TRUE(m_turns->waitHeld(who, refill)) << (who == 0 ? "A" : "B") << "'s next piece did not come";
        }
    }

    const std::string file = "R/w.bin";
    const std::string fromA = bytes(FILE_SIZE, 1);
    const std::string fromB = bytes(FILE_SIZE, 2);
    // B's first piece, and A's rest.
    const std::string mixed = fromB.substr(0, PIECE) + fromA.substr(PIECE);
    std::unique_ptr<ChunkTurns> m_turns;
    FerryTest::ChunkSenders m_senders{*a, *b};
};

class TwoClientChunkedUpload : public ChunkRace,
                               public ::testing::WithParamInterface<std::tuple<PiecesCase, ClientSettings>>
{
protected:
    TwoClientChunkedUpload() : ChunkRace(std::get<1>(GetParam())) {}
};

} // namespace

TEST_P(TwoClientChunkedUpload, InterleavedPiecesLeaveNoFileNobodyWrote)
{
    const PiecesCase& c = std::get<0>(GetParam());
    serveAndTune(c.gathering, c.form, c.range, c.sending);
    // B makes the file: the echo of its upload teaches B, not A, how the
    // server reckons.
    b->write(file, "base", 1600000000);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("base", a->read(file));
    if (c.aLearntBeforeARestart)
    {
        // Saved for its upload: its echo is asked about, and the server's
        // checksum names it.
        a->write("R/learnt.txt", "own text", Poco::Timestamp().epochTime() - 60);
        ASSERT_TRUE(syncAll());
        a->restart();
        ASSERT_TRUE(syncAll());
    }

    saveBoth(c.bLaterMs);
    server.recorder().clear();
    ASSERT_NO_FATAL_FAILURE(interleave(c.sending));
    finish();
    m_turns.reset();
    // A says once that its upload was not stored as sent, where it was not.
    int said = 0;
    for (const std::string& text : log.texts())
        if (text.find("was not stored as it was sent") != std::string::npos)
            ++said;
    EXPECT_EQ(c.gathering == Gathering::ByName ? 1 : 0, said);
    // Where the client does not know yet whether the server reckons as it
    // does, the file the server made of the pieces is fetched to tell, once;
    // where it knows, only the file's last piece, which tells pieces gathered
    // into A's upload from another upload stored after it.
    int fetched = 0;
    int ofTheLastPiece = 0;
    for (const FerryTest::RecordedRequest& request : server.recorder().forPath("/core/downloadfile"))
        if (request.target.find("w.bin") != std::string::npos)
        {
            ++fetched;
            for (const auto& header : request.headers)
                ofTheLastPiece += header.first == "Range";
        }
    EXPECT_EQ(c.gathering == Gathering::ByName ? 1 : 0, fetched);
    EXPECT_EQ(c.gathering == Gathering::ByName && c.aLearntBeforeARestart ? 1 : 0, ofTheLastPiece);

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

// The same race on a server that gathers pieces by name, where the other
// writer looks at the server between the mix and the send that replaces it.
struct MixFirstCase
{
    const char* name;
    Sending sending;
    long bLaterMs;
    Form form;
    Range range;
    // B's pause after the cut ends before A's second send lands: B's upload
    // looks at the server while it still holds the mix.
    bool bLooksFirst;
};

std::ostream& operator<<(std::ostream& out, const MixFirstCase& c)
{
    return out << c.name;
}

const MixFirstCase MIX_FIRST_CASES[] = {
    {"UnderALimitSameSecond", Sending::UnderALimit, 300, Form::Crc32, Range::Honour, false},
    {"UnderALimitNextSecondMd5WholeFileChecksum", Sending::UnderALimit, 900, Form::Md5, Range::Whole, false},
    {"LargeFile", Sending::LargeFileInPieces, 500, Form::Md5, Range::Honour, false},
    {"BLooksBeforeTheResendLands", Sending::UnderALimit, 300, Form::Md5, Range::Honour, true},
    {"LargeFileBLooksBeforeTheResendLands", Sending::LargeFileInPieces, 500, Form::Crc32, Range::Whole, true},
};

class MixBeforeTheResend : public ChunkRace,
                           public ::testing::WithParamInterface<std::tuple<MixFirstCase, ClientSettings>>
{
protected:
    MixBeforeTheResend() : ChunkRace(std::get<1>(GetParam())) {}
};

} // namespace

// B's upload was cut off after the server took in its first piece, which
// A's upload then completed: the server holds a mix of the two, and A sends
// its file again. B's server pass comes round before A's second send lands:
// the mix starts with the piece B sent, so B does not take it for another
// machine's save and keeps no copy of it, only of A's text once that lands.
// Where B's own upload looks at the server first, B cannot tell the mix
// from another's save that starts as B's text: it is not sent over, and
// comes down beside B's file until A's text replaces it. The user is told
// of one copy.
TEST_P(MixBeforeTheResend, TheOtherWriterKeepsNoCopyOfAMixWithItsOwnPieces)
{
    const MixFirstCase& c = std::get<0>(GetParam());
    serveAndTune(Gathering::ByName, c.form, c.range, c.sending);
    b->write(file, "base", 1600000000);
    ASSERT_TRUE(syncAll());
    saveBoth(c.bLaterMs);
    events.clear();
    ASSERT_NO_FATAL_FAILURE(interleave(c.sending));
    const auto refill = [this] { return refillWaiting(); };
    // B's pass ends with its upload cut off.
    m_turns->pass(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_senders.done(*b) && std::chrono::steady_clock::now() < deadline)
    {
        refillWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(m_senders.done(*b)) << "B's upload pass did not end";
    // A's send that follows the mix holds at its first piece.
    m_turns->pass(0);
    ASSERT_TRUE(m_turns->waitHeld(0, refill)) << "A did not send its file again";
    ASSERT_EQ("0", m_turns->heldOffset(0)) << "A did not send its file again";
    ASSERT_TRUE(mixed == serverRead(file)) << "the server does not hold the mix";

    EXPECT_TRUE(b->worker().doSyncFromServer());
    EXPECT_TRUE(conflictCopies(*b, file).empty()) << "B keeps the mix beside its file";
    EXPECT_TRUE(fromB == b->read(file)) << "B's file no longer holds B's text";
    if (c.bLooksFirst)
    {
        clock.advance(20 * 120 + 1);
        scan(*b);
        b->worker().doSendFiles();
        EXPECT_TRUE(mixed == serverRead(file)) << "B's file went up over what it could not tell from a save";
        for (int pass = 0; pass < 3 && conflictCopies(*b, file).empty(); ++pass)
        {
            clock.advance(20 * 120 + 1);
            EXPECT_TRUE(b->worker().doSyncFromServer());
        }
        EXPECT_EQ(std::vector<std::string>{mixed}, conflictCopies(*b, file))
            << "what the server held at B's look did not come down beside B's file";
    }

    finish();
    m_turns.reset();
    EXPECT_TRUE(fromA == serverRead(file)) << "A's second send did not land";
    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(placesOf(file, mixed).empty()) << "a file nobody wrote is kept";
    EXPECT_TRUE(fromA == a->read(file));
    EXPECT_TRUE(fromB == b->read(file));
    EXPECT_EQ(std::vector<std::string>{fromA}, conflictCopies(*b, file));
    EXPECT_TRUE(conflictCopies(*a, file).empty());
    EXPECT_EQ(std::vector<std::string>{"My Files/R/w(Conflict_"}, [&] {
        std::vector<std::string> told;
        for (const std::string& text : events.texts(Varmel::Sync::CONFLICT_COPY_EVENT))
            told.push_back(text.substr(0, text.find("Conflict_") + 9));
        return told;
    }()) << "the conflict copy is not told once";
}

INSTANTIATE_TEST_SUITE_P(Cases, MixBeforeTheResend,
                         ::testing::Combine(::testing::ValuesIn(MIX_FIRST_CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<MixBeforeTheResend::ParamType>);

namespace {

// How the server answers the checksum asked after the completing piece.
enum class Checksum
{
    AsTheClientReckons, // the test server's CRC-32 of the bytes it holds
    Md5,                // the test server's MD5 of them
    OfTheWholeFile,     // its CRC-32 of the whole file whatever the range
    NotGiven,           // no checksum (result 0)
    OtherReckoning,     // a number that names no bytes as the client reckons them
    UnreadableForm      // a form the client does not compute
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
    // What the terminal is told, once (0: nothing).
    int event;
};

std::ostream& operator<<(std::ostream& out, const CheckCase& c)
{
    return out << c.name;
}

const CheckCase CHECK_CASES[] = {
    {"SentAgainOnce", Checksum::AsTheClientReckons, 1, 2, true, "was not stored as it was sent: the server's", 0},
    {"SentAgainOnceMd5", Checksum::Md5, 1, 2, true, "was not stored as it was sent: the server's", 0},
    {"SentAgainOnceWholeFileChecksum", Checksum::OfTheWholeFile, 1, 2, true,
     "was not stored as it was sent: the server's", 0},
    // Nothing to compare with: as before any checksum was asked.
    {"NoChecksum", Checksum::NotGiven, 1, 1, false, "", 0},
    {"UnreadableChecksum", Checksum::UnreadableForm, 1, 1, false, "", Varmel::Sync::CHECKSUM_UNREADABLE_EVENT},
    // The server's file, fetched, tells the mix, and that the server reckons
    // otherwise: its checksums are not taken for a mix again.
    {"ChecksumOfAnotherReckoning", Checksum::OtherReckoning, 1, 2, true, "was not stored as it was sent: the server's",
     Varmel::Sync::CHECKSUM_OTHERWISE_EVENT},
    // The server keeps storing other bytes: the client stops sending over
    // them, keeps its file and gets the server's version beside it.
    {"BrokenEverySend", Checksum::AsTheClientReckons, 3, 3, false, "was not stored as it was sent, 3 times",
     Varmel::Sync::SENDS_NOT_STORED_EVENT},
};

// What meets A's send that follows the one the server stored mixed.
enum class Resend
{
    Cut,     // another device's first piece starts the file anew after A's second piece: A's last one is refused
    Refused, // its first piece is answered with an HTTP 500
    Dropped  // the connection of its first piece drops without an answer
};

// A's file goes in pieces to a server that gathers them by name; another
// device's first piece of the same file can be made to land between A's
// first and second piece of a send.
class PiecesOfAnother : public FerryTest::TwoClientFixture
{
protected:
    explicit PiecesOfAnother(ClientSettings settings) : TwoClientFixture(settings) {}
    ~PiecesOfAnother() override
    {
        m_turns.reset();
        if (m_send.joinable())
            m_send.join();
    }

    void sendInPiecesByName()
    {
        server.setPieceGathering(Gathering::ByName);
        a->tuneServices = [](Varmel::Sync::WorkerServices& services) { services.uploadPieceSize = PIECE; };
        a->restart();
        // B makes the file, so that A has heard no checksum of the server.
        b->write(file, "base", 1600000000);
        ASSERT_TRUE(syncAll());
        m_other = loggedIn();
        ASSERT_TRUE(m_other);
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

    // Runs send on a thread and lets A's pieces through, the first piece of
    // its first brokenSends sends after another device's first piece;
    // returns how many times A sent the file.
    int sendsOf(const std::function<void()>& send, int brokenSends)
    {
        std::atomic<bool> done{false};
        m_turns.reset(new ChunkTurns(server));
        m_send = std::thread([&] {
            send();
            done = true;
        });
        int sends = 0;
        while (m_turns->waitHeld(0, [&] { return done.load(); }))
        {
            if (m_turns->heldOffset(0) == "0" && ++sends <= brokenSends)
                firstPieceOfAnother(own + "/R");
            m_turns->pass(0);
        }
        m_send.join();
        m_turns.reset();
        return sends;
    }

    int eventsOf(int code) { return static_cast<int>(events.texts(code).size()); }

    // A's upload pass: another device's first piece breaks into A's first
    // send, so that the server stores a mix, and resend meets A's next send.
    void mixThenResend(Resend resend)
    {
        std::atomic<bool> done{false};
        m_turns.reset(new ChunkTurns(server));
        m_send = std::thread([&] {
            a->worker().doSendFiles();
            done = true;
        });
        int sends = 0;
        while (m_turns->waitHeld(0, [&] { return done.load(); }))
        {
            const std::string offset = m_turns->heldOffset(0);
            if (offset == "0")
                ++sends;
            if (sends == 1 && offset == "0")
                firstPieceOfAnother(own + "/R");
            if (sends == 1 && offset == std::to_string(2 * PIECE) && resend != Resend::Cut)
            {
                Fault fault = resend == Resend::Refused ? Fault::answer("/upload", 500, "Internal Server Error")
                                                        : Fault::drop("/upload");
                server.addFault(fault.where("offset", "0"));
            }
            if (sends == 2 && offset == std::to_string(PIECE) && resend == Resend::Cut)
                firstPieceOfAnother(own + "/R");
            m_turns->pass(0);
        }
        m_send.join();
        m_turns.reset();
        server.faults().clear();
    }

    const std::string file = "R/w.bin";
    std::unique_ptr<ChunkTurns> m_turns;
    Quellstor::QSConnectorPtr m_other;
    std::thread m_send;
};

using PiecesChecked = std::tuple<CheckCase, ClientSettings>;

class StoredAsSent : public PiecesOfAnother, public ::testing::WithParamInterface<PiecesChecked>
{
protected:
    StoredAsSent() : PiecesOfAnother(std::get<1>(GetParam())) {}

    void answerChecksums(Checksum checksum)
    {
        Fault answer = Fault::refuse("/app/sync/getchecksum", "No checksum");
        switch (checksum)
        {
        case Checksum::AsTheClientReckons:
            return;
        case Checksum::Md5:
            server.setChecksumForm(FerryTest::ServerState::ChecksumForm::Md5);
            return;
        case Checksum::OfTheWholeFile:
            server.setChecksumRange(FerryTest::ServerState::ChecksumRange::Whole);
            return;
        case Checksum::NotGiven:
            break;
        case Checksum::OtherReckoning:
            answer = Fault::answer("/app/sync/getchecksum", 200, FerryTest::XmlAnswer::command("1", "1234"));
            break;
        case Checksum::UnreadableForm:
            answer = Fault::answer("/app/sync/getchecksum", 200,
                                   FerryTest::XmlAnswer::command("1", "sha1:f7c3bc1d808e04732adf679965ccc34ca7ae3441"));
            break;
        }
        answer.times = -1;
        server.addFault(answer);
    }
};

} // namespace

// A sends again only where the server holds other bytes than A sent, as its
// checksum of the whole file tells (or, before the client knows how the
// server reckons, the server's file fetched then), and stops after a few
// sends. Whatever the server says, the pass goes on as a success.
TEST_P(StoredAsSent, AnUploadInPiecesIsSentAgainOnlyWhereTheServerHoldsOtherBytes)
{
    const CheckCase& c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(sendInPiecesByName());
    answerChecksums(c.checksum);

    const std::string fromA = bytes(FILE_SIZE, 1);
    const std::string mixed = bytes(2 * PIECE, 3).substr(0, PIECE) + fromA.substr(PIECE);
    a->write(file, fromA, 1600000600, 100000000);
    scan(*a);
    bool passSucceeded = false;
    const int sends = sendsOf([&] { passSucceeded = a->worker().doSendFiles(); }, c.brokenSends);

    EXPECT_EQ(c.sends, sends);
    EXPECT_TRUE(passSucceeded);
    EXPECT_TRUE((c.serverHoldsA ? fromA : mixed) == serverRead(file)) << "the server holds another file";
    int said = 0;
    for (const std::string& text : log.texts())
        if (*c.line && text.find(c.line) != std::string::npos)
            ++said;
    EXPECT_EQ(*c.line ? 1 : 0, said);
    for (int code : {Varmel::Sync::SENDS_NOT_STORED_EVENT, Varmel::Sync::CHECKSUM_UNREADABLE_EVENT,
                     Varmel::Sync::CHECKSUM_OTHERWISE_EVENT})
        EXPECT_EQ(code == c.event ? 1 : 0, eventsOf(code)) << "event " << code;
    if (c.event == Varmel::Sync::SENDS_NOT_STORED_EVENT)
    {
        EXPECT_EQ(std::vector<std::string>{"My Files/" + file}, events.texts(c.event));
    }

    // Once settled, A's text is A's file; the server's version, where it is
    // not A's, lies beside it: the checksum of the echo, asked whatever the
    // file's date, tells it where the check after the piece could not.
    server.faults().clear();
    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    const bool keptBeside = !c.serverHoldsA;
    EXPECT_EQ(keptBeside ? std::vector<std::string>{mixed} : std::vector<std::string>{}, conflictCopies(*a, file));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredAsSent,
                         ::testing::Combine(::testing::ValuesIn(CHECK_CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<PiecesChecked>);

namespace {

// How A's upload job came to be.
enum class Job
{
    OfThePass,          // the upload pass made it: it compares with the server's version
    OfAFileSentInThePass // made for a file already sent in the pass (or below a renamed folder): it does not
};

std::ostream& operator<<(std::ostream& out, Job job)
{
    return out << (job == Job::OfThePass ? "OfThePass" : "OfAFileSentInThePass");
}

class ResendLook : public PiecesOfAnother, public ::testing::WithParamInterface<std::tuple<Job, ClientSettings>>
{
protected:
    ResendLook() : PiecesOfAnother(std::get<1>(GetParam())) {}
    ~ResendLook() override
    {
        for (const auto& answer : m_answers)
            server.handlers().add(answer.first, answer.second.handler, answer.second.needsSession);
    }

    // Another machine's save of path lands on the server as the first
    // request to the endpoint that names the file arrives: its checksum
    // (right after A's piece completed the file), or its look-up (the look
    // before A sends the file again).
    void landsAt(const std::string& endpoint, const std::string& path, const std::string& text, long long date,
                 const std::function<bool()>& when = [] { return true; })
    {
        if (m_answers.count(endpoint) == 0)
            ASSERT_TRUE(server.handlers().find(endpoint, m_answers[endpoint]));
        m_landed = false;
        const std::string name = path.substr(path.rfind('/') + 1);
        const FerryTest::HandlerRegistry::Route original = m_answers[endpoint];
        server.handlers().add(
            endpoint,
            [this, original, name, path, text, date, when](FerryTest::Exchange& exchange) {
                if (!m_landed && exchange.target().find(name) != std::string::npos && when())
                {
                    m_landed = true;
                    server.putFile(USER, own + "/" + path, text, date);
                }
                original.handler(exchange);
            },
            original.needsSession);
    }
    void landsAtTheChecksumOf(const std::string& path, const std::string& text, long long date)
    {
        landsAt("/app/sync/getchecksum", path, text, date);
    }

    std::map<std::string, FerryTest::HandlerRegistry::Route> m_answers;
    std::atomic<bool> m_landed{false};
};

} // namespace

// The send that found the server holding other bytes is followed by another
// one only after a look at the server's version: a save of another machine
// that landed meanwhile (right after A's piece completed the file) is not
// sent over, whatever the job compared with before its first send; it comes
// down beside A's file.
TEST_P(ResendLook, AResendInPiecesLooksAtTheServersVersionFirst)
{
    ASSERT_NO_FATAL_FAILURE(sendInPiecesByName());
    const std::string otherSave = "another machine's save, made before A's";
    ASSERT_NO_FATAL_FAILURE(landsAtTheChecksumOf(file, otherSave, 1600000500));

    const std::string fromA = bytes(FILE_SIZE, 1);
    a->write(file, fromA, 1600000600, 100000000);
    scan(*a);
    std::function<void()> send = [&] { a->worker().doSendFiles(); };
    if (std::get<0>(GetParam()) == Job::OfAFileSentInThePass)
    {
        Varmel::Sync::FSSyncRecordPtr record;
        for (const auto& change : a->worker().sendList())
        {
            Varmel::Sync::FSSyncRecordPtr candidate = boost::dynamic_pointer_cast<Varmel::Sync::FSSyncRecord>(change);
            if (candidate && candidate->getName() == "w.bin")
                record = candidate;
        }
        ASSERT_TRUE(record);
        send = [this, record] {
            Varmel::Sync::ActiveThreadContext job;
            job.initRealtime(Varmel::Sync::ACTIVE_UPLOAD, own + "/R", a->path(file), *record, true);
            job.connector.reset(new Quellstor::QSConnector(*a->worker().connector()));
            a->worker().simulImpl(job);
        };
    }
    EXPECT_EQ(1, sendsOf(send, 1));
    EXPECT_TRUE(m_landed);
    EXPECT_TRUE(otherSave == serverRead(file)) << "A's file went up again over the other machine's save";

    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_EQ(std::vector<std::string>{otherSave}, conflictCopies(*a, file));
}

// Another machine's whole upload of the file, of the size and second of A's,
// stored right after A's piece completed the file (a server that keeps each
// upload on its own): its size and second cannot tell it from A's send, nor
// its checksum from pieces gathered into A's; that it does not end with A's
// completing piece does. It is not sent over; it comes down beside A's file.
// Whether A knows yet how the server reckons its checksum or fetches the
// server's file to tell.
TEST_P(ResendLook, AnotherUploadOfTheSizeAndSecondOfAsIsNotSentOver)
{
    ASSERT_NO_FATAL_FAILURE(sendInPiecesByName());
    for (const bool learnt : {false, true})
    {
        SCOPED_TRACE(learnt ? "A knows how the server reckons" : "A has heard no checksum yet");
        const std::string name = learnt ? "R/x.bin" : file;
        if (learnt)
        {
            // Saved for its upload: its echo is asked about, and the
            // server's checksum names it.
            a->write("R/learnt.txt", "own text", Poco::Timestamp().epochTime() - 60);
            ASSERT_TRUE(syncAll());
            a->restart();
            b->write(name, "base", 1600000000);
            ASSERT_TRUE(syncAll());
        }
        const std::string fromA = bytes(FILE_SIZE, 1);
        const std::string otherUpload = bytes(FILE_SIZE, 2);
        ASSERT_NO_FATAL_FAILURE(landsAtTheChecksumOf(name, otherUpload, 1600000600));

        a->write(name, fromA, 1600000600, 100000000);
        scan(*a);
        server.recorder().clear();
        EXPECT_EQ(1, sendsOf([&] { a->worker().doSendFiles(); }, 1));
        EXPECT_TRUE(m_landed);
        EXPECT_TRUE(otherUpload == serverRead(name)) << "A's file went up again over the other machine's upload";
        // Known to reckon as A does, the server's checksum tells other bytes:
        // only the file's last piece is fetched.
        const auto fetches = server.recorder().forPath("/core/downloadfile");
        ASSERT_EQ(1u, fetches.size());
        const auto& headers = fetches.front().headers;
        EXPECT_EQ(learnt, std::any_of(headers.begin(), headers.end(),
                                      [](const std::pair<std::string, std::string>& h) { return h.first == "Range"; }));

        EXPECT_TRUE(syncAll());
        EXPECT_TRUE(fromA == a->read(name)) << "A's file no longer holds A's text";
        EXPECT_EQ(std::vector<std::string>{otherUpload}, conflictCopies(*a, name));
    }
}

// Another machine's save of the size and second of A's lands after A's
// check found its upload gathered with pieces of another, right as A looks
// before sending again: the look's size and second cannot tell it from the
// file A's send made, the server's checksum can. It is not sent over,
// whatever A looked at before its first send.
TEST_P(ResendLook, ASaveOfTheSizeAndSecondThatLandsBeforeTheResendIsNotSentOver)
{
    ASSERT_NO_FATAL_FAILURE(sendInPiecesByName());
    const std::string fromA = bytes(FILE_SIZE, 1);
    const std::string otherSave = bytes(FILE_SIZE, 2);
    ASSERT_NO_FATAL_FAILURE(landsAt("/core/fileinfo", file, otherSave, 1600000600, [this] {
        return !server.recorder().forPath("/app/sync/getchecksum").empty();
    }));
    a->write(file, fromA, 1600000600, 100000000);
    scan(*a);
    server.recorder().clear();
    EXPECT_EQ(1, sendsOf([&] { a->worker().doSendFiles(); }, 1));
    EXPECT_TRUE(m_landed);
    EXPECT_TRUE(otherSave == serverRead(file)) << "A's file went up again over the other machine's save";

    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_EQ(std::vector<std::string>{otherSave}, conflictCopies(*a, file));
}

INSTANTIATE_TEST_SUITE_P(Jobs, ResendLook,
                         ::testing::Combine(::testing::Values(Job::OfThePass, Job::OfAFileSentInThePass),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<ResendLook::ParamType>);

namespace {

// What happens after that send, before A's loop comes round.
enum class Meanwhile
{
    Nothing,
    Restart,                // A stops and starts again
    SendsBeforeServerPass,  // A's upload pass comes round before its next server pass
    OtherSaveFirst,         // another machine's save lands over the mix
    OtherSaveAfterServerPass // it lands once A's next server pass brought the mix, before A sends again
};

struct MixCase
{
    const char* name;
    Resend resend;
    Form form;
    Meanwhile meanwhile;
    // The other machine's save has the mix's size and second: only its bytes tell it.
    bool otherOfTheMixSizeAndSecond;
};

std::ostream& operator<<(std::ostream& out, const MixCase& c)
{
    return out << c.name;
}

const MixCase MIX_CASES[] = {
    {"ResendCut", Resend::Cut, Form::Md5, Meanwhile::Nothing, false},
    {"ResendRefused", Resend::Refused, Form::Crc32, Meanwhile::Nothing, false},
    {"ResendDropped", Resend::Dropped, Form::Md5, Meanwhile::Nothing, false},
    {"ResendCutThenRestart", Resend::Cut, Form::Md5, Meanwhile::Restart, false},
    {"ResendRefusedThenRestart", Resend::Refused, Form::Crc32, Meanwhile::Restart, false},
    {"ResendRefusedThenSentBeforeTheServerPass", Resend::Refused, Form::Crc32, Meanwhile::SendsBeforeServerPass,
     false},
    // Another machine's whole save over the mix is another's text: it is kept.
    {"OtherSaveLandsOverTheMix", Resend::Cut, Form::Md5, Meanwhile::OtherSaveFirst, false},
    {"OtherSaveOfTheMixSizeAndSecondLandsOverIt", Resend::Cut, Form::Md5, Meanwhile::OtherSaveFirst, true},
    {"OtherSaveLandsOverTheMixOnceItCameDown", Resend::Cut, Form::Crc32, Meanwhile::OtherSaveAfterServerPass, false},
    {"OtherSaveOfTheMixSizeAndSecondLandsOnceItCameDown", Resend::Cut, Form::Md5, Meanwhile::OtherSaveAfterServerPass,
     true},
};

using MixParam = std::tuple<MixCase, ClientSettings>;

class OwnMix : public PiecesOfAnother, public ::testing::WithParamInterface<MixParam>
{
protected:
    OwnMix() : PiecesOfAnother(std::get<1>(GetParam())) {}
};

} // namespace

// A's upload in pieces is stored mixed with another device's piece, and A's
// send that follows is cut or fails. The mix is nobody's text: it never
// comes down to A, neither in place of A's file nor beside it, and A's text
// goes up over it (once a cut upload's pause is over), also after a restart.
// A save of another machine that lands over the mix is another's text, and
// is kept beside A's file, also where only its bytes tell it from the mix.
TEST_P(OwnMix, AMixThisClientSawIsNeverTakenForAnotherMachinesSave)
{
    const MixCase& c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(sendInPiecesByName());
    server.setChecksumForm(c.form);
    const std::string fromA = bytes(FILE_SIZE, 1);
    const std::string mixed = bytes(2 * PIECE, 3).substr(0, PIECE) + fromA.substr(PIECE);
    a->write(file, fromA, 1600000600, 100000000);
    scan(*a);
    mixThenResend(c.resend);
    ASSERT_TRUE(mixed == serverRead(file)) << "the server does not hold the mix";

    // Of the mix's size, and its second (A's upload dated it by A's file), or later.
    const std::string other = bytes(FILE_SIZE, 7);
    const long long otherSecond = c.otherOfTheMixSizeAndSecond ? 1600000600 : 1600000900;
    switch (c.meanwhile)
    {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Restart:
        a->restart();
        break;
    case Meanwhile::SendsBeforeServerPass:
        clock.advance(20 * 120 + 1);
        scan(*a);
        EXPECT_TRUE(a->worker().doSendFiles());
        EXPECT_TRUE(fromA == serverRead(file)) << "A's text did not go up over the mix";
        break;
    case Meanwhile::OtherSaveFirst:
        ASSERT_TRUE(server.putFile(USER, own + "/" + file, other, otherSecond));
        break;
    case Meanwhile::OtherSaveAfterServerPass:
        EXPECT_TRUE(a->worker().doSyncFromServer());
        EXPECT_TRUE(conflictCopies(*a, file).empty()) << "the mix came down beside A's file";
        EXPECT_TRUE(fromA == a->read(file)) << "the mix came down in place of A's file";
        ASSERT_TRUE(server.putFile(USER, own + "/" + file, other, otherSecond));
        break;
    }

    EXPECT_TRUE(syncAll());
    const bool otherSaved =
        c.meanwhile == Meanwhile::OtherSaveFirst || c.meanwhile == Meanwhile::OtherSaveAfterServerPass;
    const std::string& landed = otherSaved ? other : fromA;
    EXPECT_TRUE(placesOf(file, mixed).empty()) << "a file nobody wrote is kept";
    EXPECT_TRUE(landed == serverRead(file)) << "the server holds another text";
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_TRUE((otherSaved ? std::vector<std::string>{other} : std::vector<std::string>{}) ==
                conflictCopies(*a, file))
        << "A has " << conflictCopies(*a, file).size() << " conflict copies";
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnMix,
                         ::testing::Combine(::testing::ValuesIn(MIX_CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<MixParam>);

namespace {

// How the file whose mix A remembers is renamed before A's text goes up.
enum class MixRename
{
    FolderHere,  // A renames the file's folder, and sends the rename
    FileElsewhere // another machine renames the file on the server
};

std::ostream& operator<<(std::ostream& out, MixRename rename)
{
    return out << (rename == MixRename::FolderHere ? "FolderHere" : "FileElsewhere");
}

class RenamedMix : public PiecesOfAnother,
                   public ::testing::WithParamInterface<std::tuple<MixRename, ClientSettings>>
{
protected:
    RenamedMix() : PiecesOfAnother(std::get<1>(GetParam())) {}

    // The server paths of the mixes A remembers, as a restart would read them.
    std::vector<std::string> remembered()
    {
        std::vector<std::string> paths;
        for (const auto& row : a->db()->getConfigValues(Varmel::Sync::MixedVersions::CONFIG_KEY))
            paths.push_back(row.first);
        return paths;
    }
};

} // namespace

// A remembers the version its upload made of other bytes than it sent, and
// the file is renamed before A's text goes up over it. What A remembers
// follows a rename A sends (the mix is at the new path now, and A's text
// goes over it there) and is dropped with a rename made elsewhere (the
// version at the new name is another machine's file now); it never stays
// under the old path, where it would take a later version there for a mix.
TEST_P(RenamedMix, WhatIsRememberedOfAMixFollowsTheFile)
{
    const MixRename rename = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(sendInPiecesByName());
    server.setChecksumForm(Form::Md5);
    const std::string fromA = bytes(FILE_SIZE, 1);
    const std::string mixed = bytes(2 * PIECE, 3).substr(0, PIECE) + fromA.substr(PIECE);
    a->write(file, fromA, 1600000600, 100000000);
    scan(*a);
    mixThenResend(Resend::Cut);
    ASSERT_TRUE(mixed == serverRead(file)) << "the server does not hold the mix";
    EXPECT_TRUE(a->worker().doSyncFromServer());
    ASSERT_EQ(std::vector<std::string>{own + "/" + file}, remembered());

    if (rename == MixRename::FolderHere)
        a->rename("R", "R2");
    else
        ASSERT_TRUE(server.moveItem(USER, own + "/" + file, own + "/R/x.bin"));
    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(remembered().empty()) << "a mix is remembered at " << remembered().front();
    if (rename == MixRename::FolderHere)
    {
        EXPECT_TRUE(fromA == serverRead("R2/w.bin")) << "A's text did not go up over the mix";
        EXPECT_TRUE(fromA == a->read("R2/w.bin"));
        EXPECT_TRUE(conflictCopies(*a, "R2/w.bin").empty()) << "the mix came down beside A's file";
    }
    else
    {
        EXPECT_TRUE(fromA == serverRead(file)) << "A's text did not go up";
        EXPECT_TRUE(fromA == a->read(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Renames, RenamedMix,
                         ::testing::Combine(::testing::Values(MixRename::FolderHere, MixRename::FileElsewhere),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<RenamedMix::ParamType>);
