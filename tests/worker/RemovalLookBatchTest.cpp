// A batch of removals that takes longer than one look stays fresh makes
// several looks. Each one after the first reads only what the server changed
// since the look before it, not everything since the last server pass again:
// a long batch costs the server a few small answers, not many large ones.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/URI.h>
#include "worker/RemovalPass.h"
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

class RemovalLookBatch : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override { startWith(GetParam()); }

    // The status sets the looks posted, in order.
    std::vector<std::string> postedStatus()
    {
        std::vector<std::string> out;
        for (const FerryTest::RecordedRequest& request : requestsTo("/app/sync/getsyncdelta"))
        {
            std::string status;
            const std::string prefix = "status=";
            if (request.body.compare(0, prefix.size(), prefix) == 0)
                Poco::URI::decode(request.body.substr(prefix.size()), status);
            out.push_back(status);
        }
        return out;
    }
};

} // namespace

TEST_P(RemovalLookBatch, ALaterLookReadsOnlyWhatChangedSinceTheLookBefore)
{
    config()["skipdeleteapproval"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    const int files = 2 * static_cast<int>(Varmel::Sync::RemovalPass::GROUP);
    for (int i = 0; i < files; ++i)
        writeLocal("z/f" + std::to_string(100 + i) + ".txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    worker->endRun();
    const std::string stored = storedStatus();
    for (int i = 0; i < files; ++i)
        Poco::File(localPath("z/f" + std::to_string(100 + i) + ".txt")).remove();
    ASSERT_EQ(static_cast<std::size_t>(files), scanLocal());
    // The server moves on after this client's last pass.
    serverWrite("elsewhere.txt", "theirs");
    const std::string moved = serverStatus();
    ASSERT_NE(stored, moved);

    // Each group of removals takes longer than a look stays fresh.
    FerryTest::Fault slow = FerryTest::Fault::delay("/app/explorer/deletefile", 120);
    slow.times = -1;
    server.addFault(slow);
    server.recorder().clear();
    worker->doSendFiles();
    worker->sendList().clear();
    server.faults().clear();

    EXPECT_EQ(files, requestCount("/app/explorer/deletefile"));
    const std::vector<std::string> posted = postedStatus();
    ASSERT_GE(posted.size(), 2u) << "one look for groups far apart";
    // The first look reads from the last pass; the second from what the
    // first one answered; each later one from where the one before ended.
    EXPECT_EQ(stored, posted.front());
    EXPECT_EQ(moved, posted[1]);
    for (std::size_t i = 1; i < posted.size(); ++i)
        EXPECT_NE(stored, posted[i]) << "look " << i + 1 << " read again from the last pass";
    pass();
    settle();
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(BySettings, RemovalLookBatch, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return std::string(info.param == Settings::Tuned ? "Tuned" : "Defaults");
                         });
