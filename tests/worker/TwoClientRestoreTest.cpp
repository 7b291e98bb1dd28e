// One synced file restored on two machines a moment apart (a backup put
// back, `cp -p`, `touch -d`, an archive unpacked with its dates): each text
// carries a date of its own, long before it was written, and the two can
// share a size and a second. Their uploads cross: A's lands first, B's over
// it. A's date tells nothing of who wrote the server's version, so A keeps
// its text and gets B's beside it, whether its pass meets B's version while
// its own upload is fresh or after it took that upload back; and B's next
// ordinary edit does not take A's text either.
#include <sys/stat.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Timestamp.h>
#include "server/Fault.h"
#include "store/FSSyncRecord.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::Fault;
using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::FSSyncRecordPtr;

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

// The real clock, ten minutes behind, as a client's clock of file times:
// what that client places, it placed ten minutes before the writes the
// test makes right after.
class TenMinutesBehind : public Varmel::Sync::WorkerClock
{
public:
    Poco::Timestamp now() override { return Poco::Timestamp() - 600 * Poco::Timestamp::resolution(); }
    Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) override
    {
        return system().waitForNotification(queue, milliseconds);
    }
    bool waitForEvent(Poco::Event& event, long milliseconds) override
    {
        return system().waitForEvent(event, milliseconds);
    }
};

// The client takes file times from that clock from now on (one clock for
// every worker, which may outlive the test's own members).
void placesLongBefore(FerryTest::SyncClient& client)
{
    static TenMinutesBehind behind;
    client.tuneServices = [](Varmel::Sync::WorkerServices& services) { services.fileClock = &behind; };
    client.restart();
}

class TwoClientRestore : public FerryTest::TwoClientFixture,
                         public ::testing::WithParamInterface<std::tuple<RestoreCase, ClientSettings>>
{
protected:
    TwoClientRestore() : TwoClientFixture(std::get<1>(GetParam()))
    {
        // The restores come well after B took the synced version in.
        placesLongBefore(*b);
    }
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

// A write that lands in B's file moments after B placed A's version there,
// dated before that placement (a restore, `cp -p`, `rsync -a`, running
// while the client syncs): its author never saw A's text, so it was not
// made on top of it. It crossed the placement, as a save does that lands
// just before it, and ends the same way: A's text is kept beside B's file
// as a conflict copy, and B's text stays and waits for it. A restore long
// after the placement is an edit on top of it and goes up as one.
namespace {

enum class Lands
{
    InPlace,  // written into the file, then dated (`cp -p`)
    ByRename  // a temporary file written, dated and renamed over it (`rsync -a`)
};

struct CrossingCase
{
    const char* name;
    Lands lands;
    bool sameSize;
    // The synced version dated before the restored texts, so that A's
    // upload keeps its restored date (else it is dated when it went up).
    bool restoreDateKept;
    // B's write dated to the second of the version it placed (else to a day
    // before it).
    bool placedSecond;
    bool restartB;        // B restarts between the placement and its scan
    bool longAfter;       // the placement lies well before the write
    // A's text comes under a new name: A renamed the file and restored its
    // text into it.
    bool moved;
    // The later edit is B's, on its own text (else it is made by the client
    // that holds the server's version).
    bool bEdits;
};

std::ostream& operator<<(std::ostream& out, const CrossingCase& c)
{
    return out << c.name;
}

const CrossingCase CROSSINGS[] = {
    {"CopiedOverIt", Lands::InPlace, true, false, false, false, false, false, false},
    {"CopiedOverItOtherSize", Lands::InPlace, false, false, false, false, false, false, false},
    {"RenamedOverIt", Lands::ByRename, true, false, false, false, false, false, false},
    {"CopiedOverItDateKept", Lands::InPlace, true, true, false, false, false, false, false},
    // Nothing the scan compares tells these from the placed version.
    {"CopiedOverItInItsSecond", Lands::InPlace, true, true, true, false, false, false, false},
    {"CopiedOverItInItsSecondDateReplaced", Lands::InPlace, true, false, true, false, false, false, false},
    {"RenamedOverItInItsSecond", Lands::ByRename, true, true, true, false, false, false, false},
    {"CopiedOverItInItsSecondThenEditedThere", Lands::InPlace, true, true, true, false, false, false, true},
    {"CopiedOverItThenRestart", Lands::InPlace, true, false, false, true, false, false, false},
    {"CopiedOverItInItsSecondThenRestart", Lands::InPlace, true, true, true, true, false, false, false},
    {"CopiedOverItInItsSecondThenRestartThenEditedThere", Lands::InPlace, true, true, true, true, false, false, true},
    {"CopiedOverItsNewName", Lands::InPlace, true, false, false, false, false, true, false},
    {"CopiedLongAfter", Lands::InPlace, true, false, false, false, true, false, false},
};

class TwoClientCrossedPlacement
    : public FerryTest::TwoClientFixture,
      public ::testing::WithParamInterface<std::tuple<CrossingCase, ClientSettings>>
{
protected:
    TwoClientCrossedPlacement() : TwoClientFixture(std::get<1>(GetParam()))
    {
        if (std::get<0>(GetParam()).longAfter)
            placesLongBefore(*b);
    }

    // The write as the restoring program makes it.
    void land(Lands lands, const std::string& file, const std::string& text, long long second)
    {
        if (lands == Lands::InPlace)
        {
            b->write(file, text, second);
            return;
        }
        const std::string temporary = "R/.notes.txt.Xq3w9z";
        b->write(temporary, text, second);
        b->rename(temporary, file);
    }
};

} // namespace

TEST_P(TwoClientCrossedPlacement, TheTextPlacedIsKeptBesideTheWrite)
{
    const CrossingCase& c = std::get<0>(GetParam());
    std::string file = "R/notes.txt";
    const long long now = Poco::Timestamp().epochTime();
    a->write(file, "the synced version", c.restoreDateKept ? RESTORED - 86400 : now - 60);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("the synced version", b->read(file));

    const std::string fromA = std::string(999, 'x') + "A";
    const std::string fromB = c.sameSize ? std::string(999, 'x') + "B" : std::string(1200, 'y');
    if (c.moved)
    {
        a->rename(file, "R/moved.txt");
        file = "R/moved.txt";
    }
    a->write(file, fromA, RESTORED);
    scan(*a);
    ASSERT_TRUE(a->worker().doSendFiles());
    ASSERT_TRUE(fromA == serverRead(file));
    b->worker().doSyncFromServer();
    ASSERT_TRUE(fromA == b->read(file)) << "B did not place A's version";
    struct stat placed;
    ASSERT_EQ(0, ::stat(b->path(file).c_str(), &placed));

    land(c.lands, file, fromB, c.placedSecond ? static_cast<long long>(placed.st_mtim.tv_sec) : RESTORED - 86400);
    if (c.restartB)
        b->restart();
    EXPECT_TRUE(syncAll());
    if (c.longAfter)
    {
        // An edit on top of A's version: it replaces it everywhere.
        EXPECT_TRUE(fromB == serverRead(file));
        EXPECT_TRUE(fromB == a->read(file));
        EXPECT_TRUE(conflictCopies(*a, file).empty());
        EXPECT_TRUE(conflictCopies(*b, file).empty());
        return;
    }
    EXPECT_FALSE(placesOf(file, fromA).empty()) << "A's text is nowhere";
    EXPECT_FALSE(placesOf(file, fromB).empty()) << "B's text is nowhere";
    EXPECT_TRUE(fromB == b->read(file)) << "B's file no longer holds B's text";

    // One ordinary later edit: it replaces the text it was made on, and no
    // other.
    FerryTest::SyncClient& editor = !c.bEdits && a->read(file) == serverRead(file) ? *a : *b;
    const std::string editedOn = editor.read(file);
    const std::string later = "a later edit";
    editor.write(file, later);
    EXPECT_TRUE(syncAll());
    for (const std::string& text : {fromA, fromB})
        if (text != editedOn)
            EXPECT_FALSE(placesOf(file, text).empty()) << (text == fromA ? "A" : "B") << "'s text is nowhere";
    EXPECT_FALSE(placesOf(file, later).empty()) << "the later edit is nowhere";
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientCrossedPlacement,
                         ::testing::Combine(::testing::ValuesIn(CROSSINGS),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientCrossedPlacement::ParamType>);
