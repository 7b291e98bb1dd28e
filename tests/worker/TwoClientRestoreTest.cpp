// One synced file restored on two machines a moment apart (a backup put
// back, `cp -p`, `touch -d`, an archive unpacked with its dates): each text
// carries a date of its own, long before it was written, and the two can
// share a size and a second. Their uploads cross: A's lands first, B's over
// it. A's date tells nothing of who wrote the server's version, so A keeps
// its text and gets B's beside it, whether its pass meets B's version while
// its own upload is fresh or after it took that upload back; and B's next
// ordinary edit does not take A's text either.
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Timestamp.h>
#include "server/Fault.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::Fault;

namespace {

// When A's pass meets B's version.
enum class Meets
{
    AsItsEcho,     // in the pass right after its upload, as the echo of it
    AfterItsEcho   // after a pass took its own upload back
};

struct RestoreCase
{
    const char* name;
    Meets meets;
    // Each machine's file: seconds since 1970 (0: a moment before the
    // uploads, as a fresh save) and nanoseconds.
    long long aSecond;
    long aNanos;
    long long bSecond;
    long bNanos;
    // The server counts its changes (LoneWriter's evidence at hand).
    bool countedStamps;
};

std::ostream& operator<<(std::ostream& out, const RestoreCase& c)
{
    return out << c.name;
}

const long long RESTORED = 1400000000;

const RestoreCase CASES[] = {
    // An archive or `touch -d` dates both to one whole second.
    {"EchoOneArchiveDate", Meets::AsItsEcho, RESTORED, 0, RESTORED, 0, false},
    {"EchoOneArchiveDateCountedStamps", Meets::AsItsEcho, RESTORED, 0, RESTORED, 0, true},
    // `cp -p` of two backups keeps each one's nanoseconds.
    {"EchoCopiedWithTheirNanoseconds", Meets::AsItsEcho, RESTORED, 100000000, RESTORED, 700000000, false},
    {"TakenBackOneArchiveDate", Meets::AfterItsEcho, RESTORED, 0, RESTORED, 0, false},
    {"TakenBackOneArchiveDateCountedStamps", Meets::AfterItsEcho, RESTORED, 0, RESTORED, 0, true},
    {"TakenBackCopiedWithTheirNanoseconds", Meets::AfterItsEcho, RESTORED, 100000000, RESTORED, 700000000, false},
    // B's save crossed A's restored text: dated after it, before A's upload
    // was confirmed.
    {"TakenBackCrossedByAFreshSave", Meets::AfterItsEcho, RESTORED, 0, 0, 0, false},
};

class TwoClientRestore : public FerryTest::TwoClientFixture,
                         public ::testing::WithParamInterface<std::tuple<RestoreCase, ClientSettings>>
{
protected:
    TwoClientRestore() : TwoClientFixture(std::get<1>(GetParam())) {}
    ~TwoClientRestore() override { landB(); }

    // B's upload pass on a thread, its upload held by the server until landB().
    void holdB()
    {
        server.addFault(Fault::holdStore("/upload"));
        m_b = std::thread([this] { m_bSent = b->worker().doSendFiles(); });
        ASSERT_TRUE(server.faults().waitForHeldStores(1, 20000));
    }
    void landB()
    {
        server.faults().releaseHeldStores();
        if (m_b.joinable())
            m_b.join();
    }

    std::thread m_b;
    std::atomic<bool> m_bSent{false};
};

} // namespace

TEST_P(TwoClientRestore, NeitherTakesTheOthersTextForItsOwn)
{
    const RestoreCase& c = std::get<0>(GetParam());
    server.state().versions().setCounted(c.countedStamps);
    const std::string file = "R/notes.txt";
    a->write(file, "the synced version", RESTORED - 86400);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("the synced version", b->read(file));

    // One size: a one-character difference.
    const std::string fromA = std::string(999, 'x') + "A";
    const std::string fromB = std::string(999, 'x') + "B";
    const long long now = Poco::Timestamp().epochTime();
    a->write(file, fromA, c.aSecond ? c.aSecond : now - 30, c.aNanos);
    b->write(file, fromB, c.bSecond ? c.bSecond : now - 30, c.bNanos);
    scan(*a);
    scan(*b);
    // Both looked at the synced version before either upload landed.
    ASSERT_NO_FATAL_FAILURE(holdB());
    ASSERT_TRUE(a->worker().doSendFiles());
    ASSERT_TRUE(fromA == serverRead(file));
    if (c.meets == Meets::AfterItsEcho)
        a->worker().doSyncFromServer();
    landB();
    ASSERT_TRUE(m_bSent);
    ASSERT_TRUE(fromB == serverRead(file));

    a->worker().doSyncFromServer();
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_TRUE(std::vector<std::string>{fromB} == conflictCopies(*a, file)) << conflictCopies(*a, file).size();
    EXPECT_TRUE(syncAll());
    EXPECT_TRUE(fromA == a->read(file)) << "A's file no longer holds A's text";
    EXPECT_TRUE(fromB == b->read(file)) << "B's file no longer holds B's text";
    EXPECT_TRUE(fromB == serverRead(file));

    // B's next ordinary edit is a change of B's text, not of A's.
    const std::string later = fromB + " and a later edit";
    b->write(file, later, now);
    EXPECT_TRUE(syncAll());
    EXPECT_FALSE(placesOf(file, fromA).empty()) << "A's text is nowhere";
    EXPECT_FALSE(placesOf(file, later).empty()) << "B's edit is nowhere";
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientRestore,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientRestore::ParamType>);
