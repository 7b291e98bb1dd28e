// Failures of a server-to-local pass: whatever breaks, no partial file is put
// in place, the stored status set does not move past changes that were not
// applied, and the next pass brings the sync folder in step.
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include "database/FaultyVfs.h"
#include "support/TimeLimit.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/SyncErrorCodes.h"
#include "CraftedDelta.h"
#include "SyncFixture.h"

using FerryTest::CraftedDelta;
using FerryTest::Fault;

namespace {

class FSWorkerFailure : public FerryTest::SyncFixture
{
protected:
    // Names in the folder that a copy left behind.
    std::vector<std::string> leftovers(const std::string& folder)
    {
        std::vector<std::string> out;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            if (it.name().compare(0, 12, ".ferry-part-") == 0)
                out.push_back(it.name());
        return out;
    }

    // In the activity log or in a notification.
    bool reported(const std::string& code)
    {
        const std::string text = "VQMX-" + code + "-";
        for (const std::string& message : events.texts(4))
            if (message.find(text) != std::string::npos)
                return true;
        for (const auto& entry : activities(Varmel::Sync::FSActivity::TypeSyncError))
            if (entry->message.find(text) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST_F(FSWorkerFailure, AFileTheServerCannotServeCostsOnlyItselfAndArrivesOnceServed)
{
    struct Case
    {
        const char* name;
        Fault fault;
        // The server cannot be asked to send the record again either.
        bool recheckFails;
    };
    const std::vector<Case> cases = {
        {"cut mid-body", Fault::cut("/core/downloadfile", 1000).where("filename", "b.bin"), false},
        {"dropped", Fault::drop("/core/downloadfile").where("filename", "b.bin"), false},
        {"500 on one file", Fault::answer("/core/downloadfile", 500, "busy").where("filename", "b.bin"), false},
        {"500 and no recheck", Fault::answer("/core/downloadfile", 500, "busy").where("filename", "b.bin"), true},
    };
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = "Round" + std::to_string(round++) + "/";
        serverWrite(folder + "a.txt", "a");
        serverWrite(folder + "b.bin", std::string(200000, 'b'));
        serverWrite(folder + "c.txt", "c");
        Fault forever = c.fault;
        forever.times = -1;
        server.addFault(forever);
        if (c.recheckFails)
        {
            Fault recheck = Fault::answer("/app/sync/recheckrecord", 500);
            recheck.times = -1;
            server.addFault(recheck);
        }
        server.recorder().clear();

        // The rest of the delta is applied; the broken file is reported once
        // and is neither in place nor half in the cache.
        EXPECT_TRUE(pass());
        EXPECT_EQ("a", readLocal(folder + "a.txt"));
        EXPECT_EQ("c", readLocal(folder + "c.txt"));
        EXPECT_FALSE(localExists(folder + "b.bin"));
        EXPECT_FALSE(Poco::File(cacheFolder() + "/My Files/" + folder + "b.bin").exists());
        EXPECT_TRUE(reported("50001"));
        EXPECT_EQ(1u, activities(Varmel::Sync::FSActivity::TypeSyncError).size());
        EXPECT_TRUE(worker->isAuthenticated());
        EXPECT_EQ(0, requestCount("/core/loginguest")) << "a failed download is no reason to log in again";
        const int firstTries = requestCount("/core/downloadfile");

        // Turns that come before its pause is over do not ask for it again,
        // and its report is not repeated.
        for (int turn = 0; turn < 5; ++turn)
        {
            clock.advance(5);
            EXPECT_TRUE(pass());
        }
        EXPECT_EQ(firstTries, requestCount("/core/downloadfile"));
        EXPECT_FALSE(localExists(folder + "b.bin"));
        EXPECT_EQ(1u, activities(Varmel::Sync::FSActivity::TypeSyncError).size());

        // Once the pause is over it is tried again, and the pause grows.
        clock.advance(worker->syncFrequency());
        EXPECT_TRUE(pass());
        EXPECT_EQ(firstTries + 1, requestCount("/core/downloadfile"));
        clock.advance(worker->syncFrequency());
        EXPECT_TRUE(pass());
        EXPECT_EQ(firstTries + 1, requestCount("/core/downloadfile")) << "the second pause is twice the first";
        EXPECT_EQ(1u, activities(Varmel::Sync::FSActivity::TypeSyncError).size());
        EXPECT_EQ(0, requestCount("/core/loginguest"));

        // Served again, it arrives with its next try; nothing was taken for
        // deleted on either side.
        server.faults().clear();
        clock.advance(2 * worker->syncFrequency());
        EXPECT_TRUE(pass());
        EXPECT_EQ(std::string(200000, 'b'), readLocal(folder + "b.bin"));
        EXPECT_EQ(std::string(200000, 'b'), serverRead(folder + "b.bin"));
        expectInStep();
        EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeSyncError).empty());
        events.clear();
    }
}

TEST_F(FSWorkerFailure, AMergeThatKeepsFailingBacksOffAndIsReportedOnce)
{
    serverWrite("first.txt", "first");
    ASSERT_TRUE(pass());
    const std::string before = storedStatus();
    serverWrite("second.txt", "second");

    // The server claims the client posted another status set than it holds,
    // for as long as the test lets it.
    const std::vector<FerryTest::Fields> records = {CraftedDelta::recordOf(server, USER, serverPath("second.txt"))};
    Fault always = Fault::answer("/app/sync/getsyncdelta", 200,
                                 CraftedDelta::answer(CraftedDelta::meta("server,1;", serverStatus(), 1), records));
    always.times = -1;
    server.addFault(always);
    server.recorder().clear();
    EXPECT_FALSE(pass());
    EXPECT_TRUE(log.contains("VQMX-50028-"));
    EXPECT_FALSE(reported("50028")) << "one failure may be a passing one";
    EXPECT_EQ(before, storedStatus());
    EXPECT_FALSE(localExists("second.txt"));
    EXPECT_EQ(4 * worker->syncFrequency(), worker->pollInterval());

    // Until its pause is over the folder is not asked again, and it holds
    // back nothing else.
    for (int turn = 0; turn < 5; ++turn)
    {
        clock.advance(5);
        EXPECT_TRUE(pass());
    }
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));

    // The pauses double; the third failure in a row is reported, once.
    long pause = worker->syncFrequency();
    long waited = 0;
    for (int failure = 2; failure <= 4; ++failure)
    {
        clock.advance(pause - waited);
        EXPECT_FALSE(pass());
        EXPECT_EQ(failure, requestCount("/app/sync/getsyncdelta"));
        EXPECT_EQ(failure >= 3, reported("50028")) << failure;
        pause *= 2;
        waited = pause / 2;
        clock.advance(waited);
        EXPECT_TRUE(pass());
        EXPECT_EQ(failure, requestCount("/app/sync/getsyncdelta")) << "still within the pause";
    }
    const auto errors = activities(Varmel::Sync::FSActivity::TypeSyncError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(Varmel::Sync::ApplyDeltaFailErrorCode().getCode() + " ", errors[0]->message);
    EXPECT_EQ(before, storedStatus());

    // Once the server answers properly the folder asks for the same changes again.
    server.faults().clear();
    clock.advance(pause - waited);
    server.recorder().clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ("status=" + before, requestsTo("/app/sync/getsyncdelta").at(0).body);
    expectInStep();
}

TEST_F(FSWorkerFailure, AnExceptionInTheEndSyncEndsTheRounds)
{
    // Rounds that do not end keep asking for the same delta for ever.
    FerryTest::TimeLimit limit(std::chrono::seconds(120));
    serverWrite("a.txt", "a");
    // A status text that does not parse makes the merge throw; the two status
    // fields differ, which would ask for another round if the step succeeded.
    const std::vector<FerryTest::Fields> records = {CraftedDelta::recordOf(server, USER, serverPath("a.txt"))};
    FerryTest::Fields meta = CraftedDelta::meta("", "server,abc;", 1);
    CraftedDelta::set(meta, "remotefullstatusset", serverStatus());
    Fault always = Fault::answer("/app/sync/getsyncdelta", 200, CraftedDelta::answer(meta, records));
    always.times = -1;
    server.addFault(always);

    EXPECT_FALSE(pass());
    EXPECT_EQ(1, requestCount("/app/sync/getsyncdelta"));
    EXPECT_TRUE(reported("50015"));
    EXPECT_EQ("", storedStatus());
    EXPECT_FALSE(localExists("a.txt"));

    server.faults().clear();
    EXPECT_TRUE(pass());
    expectInStep();
}

TEST_F(FSWorkerFailure, AFailedCopyLeavesTheOldFileWhole)
{
    serverWrite("doc.txt", "version one");
    ASSERT_TRUE(pass());
    serverWrite("doc.txt", "version two, longer");

    bool accepted = false;
    ASSERT_TRUE(worker->doGetSyncDelta(own, accepted));
    ASSERT_TRUE(worker->doDownloadFiles(own, false));
    // The download vanishes from the cache before it is put in place.
    Poco::File(cacheFolder() + "/My Files/doc.txt").remove();
    const std::string before = storedStatus();
    EXPECT_FALSE(worker->doEndSync(own));
    EXPECT_TRUE(reported("50014"));
    EXPECT_EQ("version one", readLocal("doc.txt"));
    EXPECT_TRUE(leftovers(myFiles()).empty());
    EXPECT_EQ(before, storedStatus());

    worker->deltaList().clear();
    EXPECT_TRUE(pass());
    expectInStep();
}

TEST_F(FSWorkerFailure, ADeletedReadOnlyItemIsRestoredWholeOrNotAtAll)
{
    const long long time = serverWrite("Docs/ro.txt", "read-only content");
    serverMeta("Docs/ro.txt", "", "READONLY");
    ASSERT_TRUE(pass());
    Poco::File(localPath("Docs/ro.txt")).remove();
    auto record = db->getFSSyncRecord(serverPath("Docs/ro.txt"));
    ASSERT_TRUE(record);

    FSBrowserDataStore browser;
    ASSERT_EQ(1, browser.init(settings));
    server.addFault(Fault::cut("/core/downloadfile", 5));
    EXPECT_FALSE(worker->doHandleDeleted(&browser, *record));
    EXPECT_FALSE(localExists("Docs/ro.txt"));
    EXPECT_TRUE(leftovers(localPath("Docs")).empty());
    EXPECT_FALSE(worker->isAuthenticated());

    EXPECT_TRUE(worker->doHandleDeleted(&browser, *record));
    EXPECT_EQ("read-only content", readLocal("Docs/ro.txt"));
    EXPECT_EQ(time, localTime("Docs/ro.txt"));
    EXPECT_TRUE(leftovers(localPath("Docs")).empty());

    // A folder comes back as a folder.
    Poco::File(localPath("Docs")).remove(true);
    auto folder = db->getFSSyncRecord(serverPath("Docs"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(worker->doHandleDeleted(&browser, *folder));
    EXPECT_TRUE(Poco::File(localPath("Docs")).isDirectory());
}

TEST_F(FSWorkerFailure, ASaveThatFailsKeepsTheStatusSet)
{
    // The database again, on a file system that can fill up.
    FerryTest::FaultyVfs vfs;
    const std::string path = dataPath() + "/syncclient.db";
    vfs.fillUp = path;
    vfs.fullAt = 1LL << 40;
    db->closeDB();
    ASSERT_TRUE(db->openDB(path, ""));

    serverWrite("first.txt", "first");
    ASSERT_TRUE(pass());
    const std::string before = storedStatus();
    for (int i = 0; i < 40; ++i)
        serverWrite("Many/file " + std::to_string(i) + ".txt", "content " + std::to_string(i));

    vfs.fullAt = static_cast<sqlite3_int64>(Poco::File(path).getSize());
    EXPECT_FALSE(pass());
    EXPECT_LT(0, vfs.failedWrites);
    EXPECT_TRUE(reported("50015"));
    vfs.fullAt = 1LL << 40;
    EXPECT_EQ(before, storedStatus());

    // The files already put in place are taken as they are.
    server.recorder().clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ(0, requestCount("/core/downloadfile"));
    expectInStep();
}
