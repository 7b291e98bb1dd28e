// The fault matrix: while a change travels from one client through the
// server to the other, the server or the disk misbehaves once. Every case
// ends with both sync folders equal to the server's tree and every byte
// written still there.
#include <chrono>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "database/FaultyVfs.h"
#include "TwoClientFixture.h"

using FerryTest::Fault;
using FerryTest::SyncClient;

namespace {

class TwoClientFaults;

struct FaultCase
{
    const char* name;
    // Called after the change was made and before the clients sync.
    std::function<void(TwoClientFaults& test)> inject;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class TwoClientFaults : public FerryTest::TwoClientFixture, public ::testing::WithParamInterface<FaultCase>
{
public:
    void add(Fault fault, int skip = 0)
    {
        fault.skip = skip;
        server.addFault(fault);
    }

    // B's database can no longer be written beyond its first page, as on a
    // disk that is full, until the test lifts it.
    void fillUpDatabaseOfB()
    {
        vfs.reset(new FerryTest::FaultyVfs);
        const std::string path = b->dataPath() + "/syncclient.db";
        vfs->fillUp = path;
        vfs->fullAt = 1LL << 40;
        b->restart();
        vfs->fullAt = 4096;
    }

    std::unique_ptr<FerryTest::FaultyVfs> vfs;
};

std::string content(std::size_t size, int seed)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed) >> 3);
    return out;
}

const std::string DELTA = "/app/sync/getsyncdelta";

const FaultCase FAULTS[] = {
    {"ConnectionDroppedMidDownload", [](TwoClientFaults& t) { t.add(Fault::cut("/core/downloadfile", 1000)); }},
    {"ConnectionDroppedMidUpload", [](TwoClientFaults& t) { t.add(Fault::drop("/upload")); }},
    {"ConnectionDroppedMidChunkedUpload", [](TwoClientFaults& t) { t.add(Fault::drop("/upload"), 1); }},
    {"ServerErrorOnTheDelta", [](TwoClientFaults& t) { t.add(Fault::answer(DELTA, 500, "Internal error")); }},
    {"ServiceUnavailableOnUpload", [](TwoClientFaults& t) { t.add(Fault::answer("/upload", 503, "Busy")); }},
    {"ServerErrorOnTheFolderList",
     [](TwoClientFaults& t) { t.add(Fault::answer("/app/sync/getsyncfolderlist", 500, "")); }},
    {"MalformedDelta",
     [](TwoClientFaults& t) {
         t.add(Fault::answer(DELTA, 200, "<response><meta><status>SERVEROK</meta><record><name>x</response>"));
     }},
    {"MalformedFolderList",
     [](TwoClientFaults& t) { t.add(Fault::answer("/app/sync/getsyncfolderlist", 200, "<response><syncfolder>")); }},
    {"TruncatedDelta", [](TwoClientFaults& t) { t.add(Fault::cut(DELTA, 60), 1); }},
    {"TruncatedDownload", [](TwoClientFaults& t) { t.add(Fault::cut("/core/downloadfile", 10), 2); }},
    {"DatabaseWriteFailsDuringTheSave", [](TwoClientFaults& t) { t.fillUpDatabaseOfB(); }},
};

} // namespace

TEST_P(TwoClientFaults, EndsWithEqualTreesAndNothingLost)
{
    ASSERT_TRUE(syncAll(1));
    a->write("Docs/base.txt", "base");
    ASSERT_TRUE(syncAll(1));

    const std::string big = content(25 * 1024 * 1024, 3);
    a->write("Docs/new.txt", content(100000, 1));
    a->write("Docs/base.txt", "base, changed on A");
    a->write("Media/big.bin", big);
    b->write("FromB/b.txt", content(5000, 2));
    GetParam().inject(*this);

    syncAll(4);
    if (vfs)
    {
        EXPECT_LT(0, vfs->failedWrites);
        vfs->fullAt = 1LL << 40;
    }
    EXPECT_EQ(0u, server.faults().pending()) << "the fault never hit";
    server.faults().clear();
    EXPECT_TRUE(syncAll(2));
    expectAllEqual();
    EXPECT_EQ(content(100000, 1), b->read("Docs/new.txt"));
    EXPECT_EQ("base, changed on A", b->read("Docs/base.txt"));
    EXPECT_EQ(big, b->read("Media/big.bin"));
    EXPECT_EQ(content(5000, 2), a->read("FromB/b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Faults, TwoClientFaults, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

namespace {

using TwoClientRestart = FerryTest::TwoClientFixture;

} // namespace

TEST_F(TwoClientRestart, AStopInTheMiddleOfAPassAndARestartOnTheSameDataFolder)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(syncAll(1));
    for (int i = 0; i < 30; ++i)
        a->write("Many/f" + std::to_string(i) + ".txt", content(3000, i));
    const std::string big = content(45 * 1024 * 1024, 9);
    a->write("big.bin", big);

    // The program runs with uploads that take their time, and is stopped
    // while it sends.
    Fault slow = Fault::delay("/upload", 300);
    slow.times = -1;
    server.addFault(slow);
    a->restart(true);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (requestCount("/upload") < 3 && Clock::now() < deadline)
    {
        a->worker().fileChanged();
        Poco::Thread::sleep(200);
    }
    ASSERT_LE(3, requestCount("/upload"));
    const auto stopping = Clock::now();
    a->stop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping).count(), 2000);
    const std::size_t sent = serverTree().entries.size();
    EXPECT_LT(sent, 33u) << "the stop came too late to interrupt the pass";

    // Started again on the same folders, it finishes the work.
    server.faults().clear();
    a->restart();
    EXPECT_TRUE(syncAll());
    expectAllEqual();
    EXPECT_EQ(big, b->read("big.bin"));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(content(3000, i), b->read("Many/f" + std::to_string(i) + ".txt")) << i;
}
