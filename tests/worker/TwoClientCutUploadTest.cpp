// Two clients save their own text of one file moments apart, each sends it in
// pieces (under an upload limit every file goes so; without one, a file
// larger than a piece), and the server gathers the pieces of a file by its
// folder and name. The later client's first piece starts the file anew, so
// the earlier client's next piece meets an offset the server no longer has
// and is refused: its upload is cut off. Sent again at once, it would start
// the file anew in its turn and cut the other upload, and so on for ever. A
// cut upload waits for a pause first: the other upload lands meanwhile, or,
// where the pause ends first, the cut one starts anew and the other, cut in
// its turn, waits. The text that did not land stays in its author's file,
// with the one that landed beside it as a conflict copy.
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>
#include "ChunkSenders.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::ChunkTurns;
using FerryTest::Sending;
using FerryTest::SyncClient;

namespace {

const long PIECE = 100 * 1024;
const std::size_t FILE_SIZE = 4 * PIECE;
// The first pause after a cut: longer than a turn of the loop.
const long long FIRST_PAUSE = 60;

struct CutCase
{
    const char* name;
    Sending sending;
    // Both save over a synced file of 7 bytes; else the file is new on both.
    bool overABase;
    // A's pause ends while B's upload still goes.
    bool aStartsAgainFirst;
};

std::ostream& operator<<(std::ostream& out, const CutCase& c)
{
    return out << c.name;
}

const CutCase CASES[] = {
    {"NewFileUnderALimit", Sending::UnderALimit, false, false},
    {"OverABaseUnderALimit", Sending::UnderALimit, true, false},
    {"LargeFileOverABase", Sending::LargeFileInPieces, true, false},
    {"NewFileUnderALimitAStartsAgainFirst", Sending::UnderALimit, false, true},
    {"LargeFileOverABaseAStartsAgainFirst", Sending::LargeFileInPieces, true, true},
};

class TwoClientCutUpload : public FerryTest::TwoClientFixture,
                           public ::testing::WithParamInterface<std::tuple<CutCase, ClientSettings>>
{
protected:
    TwoClientCutUpload() : TwoClientFixture(std::get<1>(GetParam())) {}

    ~TwoClientCutUpload() override
    {
        m_senders.finish(m_turns.get());
        m_turns.reset();
    }

    // The client's loop comes round: a scan, and its upload pass on a thread.
    void sendOnAThread(SyncClient& client)
    {
        scan(client);
        m_senders.send(client);
    }
    // Until the client's next piece is held; false when its pass ended first.
    bool nextPiece(SyncClient& client)
    {
        return m_turns->waitHeld(&client == a.get() ? 0 : 1, [this, &client] {
            m_senders.refillWaiting();
            return m_senders.done(client);
        });
    }
    // Every piece of the client goes, and its pass ends.
    void letThrough(SyncClient& client)
    {
        while (nextPiece(client))
            m_turns->pass(&client == a.get() ? 0 : 1);
    }

    std::unique_ptr<ChunkTurns> m_turns;
    FerryTest::ChunkSenders m_senders{*a, *b};
};

} // namespace

TEST_P(TwoClientCutUpload, TheCutUploadWaitsAndOneTextLands)
{
    const CutCase& c = std::get<0>(GetParam());
    server.setPieceGathering(FerryTest::ServerState::PieceGathering::ByName);
    // A cut upload waits at least FIRST_PAUSE.
    m_senders.tune(c.sending, PIECE, [](Varmel::Sync::WorkerServices& services) {
        services.cutUploadPauses = {FIRST_PAUSE, 10 * FIRST_PAUSE};
    });
    const std::string file = "Up/p.bin";
    const std::string base = "7 bytes";
    if (c.overABase)
        a->write(file, base, 1600000000);
    else
        a->mkdir("Up");
    ASSERT_TRUE(syncAll());
    ASSERT_EQ(c.overABase ? base : "<missing>", b->read(file));

    const std::string fromA = FerryTest::patternBytes(FILE_SIZE, 1);
    const std::string fromB = FerryTest::patternBytes(FILE_SIZE, 2);
    a->write(file, fromA, 1600000600);
    b->write(file, fromB, 1600000607);
    m_turns.reset(new ChunkTurns(server));
    if (c.sending == Sending::UnderALimit)
        m_senders.limit(100);

    // A's first two pieces go; B's first piece starts the file anew; A's
    // third meets an offset the server no longer has: A's upload is cut.
    sendOnAThread(*a);
    ASSERT_TRUE(nextPiece(*a)) << "A's first piece did not come";
    m_turns->pass(0);
    ASSERT_TRUE(nextPiece(*a)) << "A's second piece did not come";
    sendOnAThread(*b);
    ASSERT_TRUE(nextPiece(*b)) << "B's first piece did not come";
    letThrough(*a);
    EXPECT_EQ(c.overABase ? base : "", serverRead(file));

    // A's loop comes round at once: its upload waits for its pause.
    clock.advance(5);
    sendOnAThread(*a);
    ASSERT_FALSE(nextPiece(*a)) << "A started the whole file again at once, cutting B's upload";

    if (!c.aStartsAgainFirst)
    {
        letThrough(*b);
        EXPECT_TRUE(fromB == serverRead(file)) << "B's upload did not land while A waited";
    }
    else
    {
        // B goes two more pieces; then A's pause is over and A starts anew,
        // and B's next piece meets an offset the server no longer has.
        for (int piece = 0; piece < 2; ++piece)
        {
            m_turns->pass(1);
            ASSERT_TRUE(nextPiece(*b)) << "B's next piece did not come";
        }
        clock.advance(2 * FIRST_PAUSE + 1);
        sendOnAThread(*a);
        ASSERT_TRUE(nextPiece(*a)) << "A did not start again after its pause";
        m_turns->pass(1);
        letThrough(*b);
        letThrough(*a);
        EXPECT_TRUE(fromA == serverRead(file)) << "A's upload did not land while B waited";
    }
    m_senders.finish(m_turns.get());
    m_turns.reset();

    // Settled, each keeps its own text, and the one that landed lies beside
    // the other's file.
    EXPECT_TRUE(syncAll());
    const std::string& landed = c.aStartsAgainFirst ? fromA : fromB;
    SyncClient& winner = c.aStartsAgainFirst ? *a : *b;
    SyncClient& other = c.aStartsAgainFirst ? *b : *a;
    EXPECT_TRUE(landed == serverRead(file)) << "the server holds neither text";
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_TRUE(fromB == b->read(file)) << "B's file no longer holds B's text";
    EXPECT_TRUE(std::vector<std::string>{landed} == conflictCopies(other, file))
        << "the text that landed is not beside the other's file";
    EXPECT_TRUE(conflictCopies(winner, file).empty());
    // One cut each is no news for the terminal.
    EXPECT_EQ(0, events.count(Varmel::Sync::UPLOAD_CUT_EVENT));
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientCutUpload,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientCutUpload::ParamType>);
