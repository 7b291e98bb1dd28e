// The worker's own requests (the folder list, the delta and the looks, the
// removals and the existence tests after them) go one after another over one
// kept connection, as the transfers do over theirs; a question whose kept
// connection the server closed under it goes once more on a new one, and a
// removal never goes twice.
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

class KeptConnection : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override
    {
        config()["skipdeleteapproval"] = "1";
        startWith(GetParam());
    }

    // The connections the worker's own requests went on (transfers left out:
    // they have connections of their own).
    std::set<std::string> ownConnections()
    {
        std::set<std::string> out;
        for (const FerryTest::RecordedRequest& request : server.recorder().all())
            if (request.path != "/upload" && request.path != "/core/downloadfile" &&
                request.path != "/core/loginguest")
                out.insert(request.client);
        return out;
    }
};

} // namespace

TEST_P(KeptConnection, TheWorkersOwnRequestsOfACycleGoOverOneConnection)
{
    for (const char* path : {"z/a.txt", "z/b.txt", "c.txt", "d.txt", "e.txt"})
        writeLocal(path, "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    worker->endRun();
    Poco::File(localPath("z")).remove(true);
    Poco::File(localPath("c.txt")).remove();
    Poco::File(localPath("d.txt")).remove();
    ASSERT_EQ(5u, scanLocal());

    server.recorder().clear();
    worker->endRun();
    worker->doSendFiles();
    worker->sendList().clear();
    pass();
    EXPECT_EQ(3, requestCount("/app/explorer/deletefile"));
    EXPECT_GE(requestCount("/app/sync/getsyncdelta"), 2);
    EXPECT_EQ(1u, ownConnections().size()) << server.recorder().count() << " requests";
    EXPECT_EQ((std::vector<std::string>{"e.txt"}), serverTree().paths());
    expectInStep();
}

// The server closes the worker's kept connection just as a request goes out
// on it (it reads the request and answers nothing). The delta goes once more,
// on a new connection, and the pass goes on; a removal goes once and fails
// (the server may have carried it out): the next cycle sends it again once
// the server's state is read anew.
TEST_P(KeptConnection, ADeltaTheServerClosedUnderItGoesOnceMoreARemovalOnlyOnce)
{
    writeLocal("a.txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    worker->endRun();
    // Another machine's change: the next pass asks for the delta.
    serverWrite("b.txt", "theirs");
    server.recorder().clear();
    server.addFault(FerryTest::Fault::drop("/app/sync/getsyncdelta"));
    EXPECT_TRUE(pass());
    EXPECT_EQ(2, requestCount("/app/sync/getsyncdelta"));
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_EQ("theirs", readLocal("b.txt"));

    Poco::File(localPath("a.txt")).remove();
    ASSERT_EQ(1u, scanLocal());
    worker->endRun();
    server.recorder().clear();
    server.addFault(FerryTest::Fault::drop("/app/explorer/deletefile"));
    worker->doSendFiles();
    worker->sendList().clear();
    EXPECT_EQ(1, requestCount("/app/explorer/deletefile"));
    server.faults().clear();
    pass();
    settle();
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(BySettings, KeptConnection, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return info.param == Settings::Tuned ? "Tuned" : "ProgramDefaults";
                         });
