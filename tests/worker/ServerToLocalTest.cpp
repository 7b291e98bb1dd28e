// The server-to-local half end to end against the loopback server: what
// another client changes on the server arrives in the sync folder, the stored
// status set follows the server's, and the continuation rounds page through a
// large delta.
#include <gtest/gtest.h>
#include "store/FSSyncRecord.h"
#include "SyncFixture.h"

using FerryTest::SyncTree;

namespace {

class ServerToLocal : public FerryTest::SyncFixture
{
};

} // namespace

TEST_F(ServerToLocal, NewChangedAndDeletedItemsArriveAndAnIdlePassChangesNothing)
{
    serverWrite("a.txt", "alpha");
    serverWrite("Docs/b.txt", "bravo bravo");
    serverWrite("Docs/Deep/c.bin", std::string("\0\1\2three", 8));
    serverMkdir("Empty");
    serverWrite("Old/gone.txt", "to be deleted");

    EXPECT_TRUE(pass());
    expectInStep();
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));

    // Another client changes, adds and deletes.
    serverWrite("a.txt", "alpha, longer now");
    serverWrite("Docs/b.txt", "BRAVO BRAVO");     // same size, new time
    serverWrite("Docs/new.txt", "new");
    serverRemove("Old");
    serverRemove("Docs/Deep/c.bin");
    server.recorder().clear();

    EXPECT_TRUE(pass());
    expectInStep();
    EXPECT_FALSE(localExists("Old"));
    EXPECT_EQ("BRAVO BRAVO", readLocal("Docs/b.txt"));
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));

    // Nothing changed on the server: the folder list says so, no delta and
    // no download is asked for, and nothing changes locally.
    const SyncTree before = localTree(true);
    server.recorder().clear();
    pass();
    EXPECT_EQ(1, requestCount("/app/sync/getsyncfolderlist"));
    EXPECT_EQ(0, requestCount("/app/sync/getsyncdelta"));
    EXPECT_EQ(0, requestCount("/core/downloadfile"));
    EXPECT_TRUE(before == localTree(true)) << before.differences(localTree(true));
    expectInStep();
}
