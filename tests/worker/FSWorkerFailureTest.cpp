// Failures of a server-to-local pass: whatever breaks, no partial file is put
// in place, the stored status set does not move past changes that were not
// applied, and the next pass brings the sync folder in step.
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include "core/SyncSettingDefaults.h"
#include "database/FaultyVfs.h"
#include "support/TimeLimit.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/SyncErrorCodes.h"
#include "CraftedDelta.h"
#include "FaultyReplaceFileSystem.h"
#include "LocalToServerFixture.h"

using FerryTest::CraftedDelta;
using FerryTest::Fault;

namespace {

// What keeps a server version from this client for a while.
enum class Wait
{
    Placing,  // its folder refuses the server's version (and its conflict copy)
    Download, // the server refuses to serve it
    Merge     // the folder's changes could not be merged
};

class FSWorkerFailure : public FerryTest::LocalToServerFixture
{
protected:
    // The server refuses to serve the files of this name until its faults are cleared.
    void refuseDownloads(const std::string& name)
    {
        Fault refused = Fault::answer("/core/downloadfile", 500, "busy").where("filename", name);
        refused.times = -1;
        server.addFault(refused);
    }

    // The server's version of the item waits here, as the wait says, until
    // the folder is writable and the server's faults are cleared.
    void holdBack(Wait wait, const std::string& item, FerryTest::FaultyReplaceFileSystem& fileSystem)
    {
        if (wait == Wait::Placing)
            fileSystem.refusedFolder = localPath(item.substr(0, item.rfind('/')));
        else if (wait == Wait::Download)
            refuseDownloads(item.substr(item.rfind('/') + 1));
        else
        {
            // The server claims the client posted another status set than it holds.
            const std::vector<FerryTest::Fields> records = {CraftedDelta::recordOf(server, USER, serverPath(item))};
            Fault mismatch = Fault::answer(
                "/app/sync/getsyncdelta", 200,
                CraftedDelta::answer(CraftedDelta::meta("server,1;", serverStatus(), 1), records));
            mismatch.times = -1;
            server.addFault(mismatch);
        }
    }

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

    // A local file's content; "<missing>" when there is none.
    std::string contentOf(const std::string& relative) const
    {
        return localExists(relative) ? readLocal(relative) : "<missing>";
    }

    // Workers made from now on run under the settings the program starts with.
    void useProgramDefaults()
    {
        for (const auto& entry : Varmel::Defs::syncEngineDefaults())
            config()[entry.first] = entry.second;
        restartWorker();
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
    EXPECT_TRUE(worker->doEndSync(own)) << "the file is held, the rest of the step is saved";
    EXPECT_TRUE(reported("50014"));
    EXPECT_EQ("version one", readLocal("doc.txt"));
    EXPECT_TRUE(leftovers(myFiles()).empty());
    const auto stored = db->getFSSyncRecord(serverPath("doc.txt"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(11, stored->getSize()) << "the record still names the version in place";

    // Its next try fetches it again and puts it in place.
    clock.advance(worker->syncFrequency());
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

TEST_F(FSWorkerFailure, AnItemThatCannotBePlacedCostsOnlyItselfAndComesOnceItCan)
{
    struct Case
    {
        const char* name;
        // Below the folder the user made read-only.
        const char* item;
        // A synced file that the server changes, else one it adds.
        bool synced;
        // Items of the server's change that cannot be placed.
        std::size_t refused;
        // The server cannot be asked to send the record again either.
        bool recheckFails;
        bool programDefaults;
    };
    const std::vector<Case> cases = {
        {"a new file", "new.txt", false, 1, false, false},
        {"a changed file", "old.txt", true, 1, false, false},
        {"a file in a new folder", "Sub/new.txt", false, 2, false, false},
        {"a new file, no recheck", "new.txt", false, 1, true, false},
        {"a new file, the program's settings", "new.txt", false, 1, false, true},
    };
    FerryTest::FaultyReplaceFileSystem fileSystem;
    replaceFileSystem = &fileSystem;
    restartWorker();
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.programDefaults)
            useProgramDefaults();
        const std::string folder = "Round" + std::to_string(round++);
        const std::string item = folder + "/Locked/" + c.item;
        serverMkdir(folder + "/Locked");
        serverWrite(folder + "/notes.txt", "notes, first");
        if (c.synced)
            serverWrite(item, "synced version");
        ASSERT_TRUE(pass());
        fileSystem.refusedFolder = localPath(folder + "/Locked");

        // In one poll: the item, a large file in a writable folder and an
        // edit elsewhere.
        const std::string large(1 << 21, 'L');
        serverWrite(item, "server version");
        serverWrite(folder + "/Big/large.bin", large);
        serverWrite(folder + "/notes.txt", "notes, second");
        if (c.recheckFails)
        {
            Fault recheck = Fault::answer("/app/sync/recheckrecord", 500);
            recheck.times = -1;
            server.addFault(recheck);
        }
        server.recorder().clear();
        log.clear();

        // The rest of the poll is placed in the same pass; the item is
        // neither in place nor recorded as synced, and each item that could
        // not be placed is said once, with its cause.
        EXPECT_TRUE(pass());
        EXPECT_TRUE(large == contentOf(folder + "/Big/large.bin")) << "the large file in place";
        EXPECT_EQ("notes, second", contentOf(folder + "/notes.txt"));
        EXPECT_EQ(c.synced ? "synced version" : "<missing>", contentOf(item));
        const auto stored = db->getFSSyncRecord(serverPath(item));
        if (c.synced)
            EXPECT_TRUE(stored && stored->getSize() == 14) << "the record still names the version in place";
        else
            EXPECT_TRUE(!stored || stored->deleted == 1) << "a file never placed is not recorded";
        std::vector<std::string> errors = errorLines();
        EXPECT_EQ(c.refused, errors.size()) << ::testing::PrintToString(errors);
        for (const std::string& line : errors)
        {
            EXPECT_NE(std::string::npos, line.find(folder + "/Locked")) << line;
            EXPECT_NE(std::string::npos, line.find("Permission denied")) << line;
        }
        EXPECT_FALSE(activities(Varmel::Sync::FSActivity::TypeSyncError).empty());
        EXPECT_TRUE(worker->isAuthenticated());
        const int downloads = requestCount("/core/downloadfile");
        EXPECT_EQ(3, downloads) << "each new version is fetched once";

        // Polls before the item's pause is over neither try it nor fetch
        // anything again.
        for (int turn = 0; turn < 5; ++turn)
        {
            clock.advance(5);
            log.clear();
            EXPECT_TRUE(pass());
            EXPECT_TRUE(errorLines().empty()) << ::testing::PrintToString(errorLines());
        }
        EXPECT_EQ(downloads, requestCount("/core/downloadfile"));

        // Once the pause is over it is tried again, with one line per item;
        // the next pause is longer.
        clock.advance(worker->syncFrequency());
        log.clear();
        EXPECT_TRUE(pass());
        errors = errorLines();
        EXPECT_EQ(c.refused, errors.size()) << ::testing::PrintToString(errors);
        for (const std::string& line : errors)
            EXPECT_NE(std::string::npos, line.find("Permission denied")) << line;
        clock.advance(worker->syncFrequency());
        log.clear();
        EXPECT_TRUE(pass());
        EXPECT_TRUE(errorLines().empty()) << "the second pause is twice the first";
        EXPECT_NE("server version", contentOf(item));

        // Writable again: its next try places it in one pass, from the
        // download already in the cache.
        fileSystem.refusedFolder.clear();
        server.faults().clear();
        clock.advance(2 * worker->syncFrequency());
        log.clear();
        EXPECT_TRUE(pass());
        EXPECT_EQ("server version", contentOf(item));
        EXPECT_EQ(downloads, requestCount("/core/downloadfile")) << "nothing was fetched twice";
        EXPECT_TRUE(errorLines().empty()) << ::testing::PrintToString(errorLines());
        expectInStep();
        EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeSyncError).empty());
        events.clear();
    }
}

TEST_F(FSWorkerFailure, TheLoopTriesAnItemThatCannotBePlacedLessAndLessOften)
{
    // The settings the program starts with, its poll interval included.
    FerryTest::FaultyReplaceFileSystem fileSystem;
    replaceFileSystem = &fileSystem;
    useProgramDefaults();
    serverMkdir("Locked");
    serverWrite("notes.txt", "notes, first");
    settle();
    ASSERT_EQ("notes, first", readLocal("notes.txt"));
    fileSystem.refusedFolder = localPath("Locked");

    const std::string large(1 << 21, 'L');
    serverWrite("Locked/new.txt", "server version");
    serverWrite("Big/large.bin", large);
    serverWrite("notes.txt", "notes, second");
    server.recorder().clear();
    log.clear();

    // Forty minutes of the loop's turns (each waits its 5 s on the clock).
    const Poco::Timestamp start = clock.now();
    bool restPlaced = false;
    while (clock.now() - start < 40LL * 60 * Poco::Timestamp::resolution())
    {
        turn();
        if (!restPlaced && localExists("Big/large.bin"))
        {
            restPlaced = true;
            EXPECT_TRUE(large == contentOf("Big/large.bin")) << "the large file in place";
            EXPECT_EQ("notes, second", contentOf("notes.txt"));
            EXPECT_EQ(1u, errorLines().size()) << "placed in the poll that first tried the item";
        }
    }
    EXPECT_TRUE(restPlaced);
    EXPECT_FALSE(localExists("Locked/new.txt"));
    const int polls = requestCount("/app/sync/getsyncfolderlist");
    const std::size_t tries = errorLines().size();
    // Pauses of 2, 4, 8 and 16 minutes: five tries in forty minutes.
    EXPECT_GE(polls, 15);
    EXPECT_LE(tries, 5u) << polls << " polls";
    EXPECT_GE(tries, 4u);
    EXPECT_EQ(3, requestCount("/core/downloadfile")) << "each new version is fetched once";

    // Writable again: the file arrives with its next try, at the latest
    // once the longest pause so far is over.
    fileSystem.refusedFolder.clear();
    const Poco::Timestamp writable = clock.now();
    while (!localExists("Locked/new.txt") && clock.now() - writable < 40LL * 60 * Poco::Timestamp::resolution())
        turn();
    EXPECT_EQ("server version", contentOf("Locked/new.txt"));
    EXPECT_EQ(3, requestCount("/core/downloadfile"));
    settle();
    expectInStep();
}

TEST_F(FSWorkerFailure, ALocalEditWaitsForTheServerVersionThatCannotBePlacedBesideIt)
{
    struct Case
    {
        const char* name;
        Wait wait;
        bool programDefaults;
    };
    const std::vector<Case> cases = {
        {"placing waits", Wait::Placing, false},
        {"a download the server refuses", Wait::Download, false},
        {"a merge that waits", Wait::Merge, false},
        {"a download the server refuses, the program's settings", Wait::Download, true},
    };
    FerryTest::FaultyReplaceFileSystem fileSystem;
    replaceFileSystem = &fileSystem;
    restartWorker();
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.programDefaults)
            useProgramDefaults();
        const std::string folder = "Round" + std::to_string(round++);
        const std::string item = folder + "/both.txt";
        serverWrite(item, "synced version");
        ASSERT_TRUE(pass());

        // Both sides change the file; this client cannot take the server's
        // version in yet.
        serverWrite(item, "server version");
        writeLocal(item, "my local edit");
        holdBack(c.wait, item, fileSystem);
        for (int poll = 0; poll < 3; ++poll)
        {
            scanLocal();
            ASSERT_NE(nullptr, change(item));
            pass();
            // The edit is not sent over the server's version that waits.
            sendLocal();
            EXPECT_EQ("server version", serverRead(item)) << poll;
            clock.advance(5);
        }

        // Once it can be placed, the server's version lands beside the edit,
        // which waits for the user as any conflict does.
        fileSystem.refusedFolder.clear();
        server.faults().clear();
        clock.advance(8 * worker->syncFrequency());
        scanLocal();
        pass();
        EXPECT_EQ("my local edit", readLocal(item));
        std::vector<std::string> copies;
        for (Poco::DirectoryIterator it(localPath(folder)), end; it != end; ++it)
            if (it.name().find("(Conflict_") != std::string::npos)
                copies.push_back(readLocal(folder + "/" + it.name()));
        EXPECT_EQ(std::vector<std::string>{"server version"}, copies);
        sendLocal();
        EXPECT_EQ("server version", serverRead(item));
        events.clear();
    }
}

TEST_F(FSWorkerFailure, AFolderRemovedWhileANewerServerItemWaitsBelowItKeepsThatItem)
{
    struct Case
    {
        const char* name;
        Wait wait;
        // Below the folder the user removes ("Gone").
        const char* item;
        // What made it wait is still there after the removal.
        bool stillWaits;
        // A file of the folder's name takes its place.
        bool replaced;
        bool programDefaults;
    };
    const std::vector<Case> cases = {
        {"placing waits, the folder made writable and removed", Wait::Placing, "k.txt", false, false, false},
        {"placing waits, a folder two levels up removed", Wait::Placing, "Sub/k.txt", false, false, false},
        {"placing waits, the folder replaced by a file", Wait::Placing, "k.txt", false, true, false},
        {"placing waits, the program's settings", Wait::Placing, "k.txt", false, false, true},
        {"placing still refused after the removal", Wait::Placing, "Sub/k.txt", true, false, false},
        {"a download the server refuses", Wait::Download, "k.txt", true, false, false},
        {"a download the server refuses, the folder replaced by a file", Wait::Download, "k.txt", true, true, false},
        {"a download the server refuses, the program's settings", Wait::Download, "Sub/k.txt", true, false, true},
        {"a download the server refuses until the folder is removed", Wait::Download, "k.txt", false, false, false},
        {"a merge that waits", Wait::Merge, "k.txt", true, false, false},
    };
    FerryTest::FaultyReplaceFileSystem fileSystem;
    replaceFileSystem = &fileSystem;
    restartWorker();
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.programDefaults)
            useProgramDefaults();
        const std::string folder = "Round" + std::to_string(round++) + "/Gone";
        const std::string item = folder + "/" + c.item;
        serverWrite(item, "synced version");
        serverWrite(folder + "/other.txt", "other");
        ASSERT_TRUE(pass());
        ASSERT_EQ("synced version", contentOf(item));

        // The server edits the item; this client cannot take it in yet.
        serverWrite(item, "the server's newer version");
        holdBack(c.wait, item, fileSystem);
        pass();
        ASSERT_EQ("synced version", contentOf(item));

        // Within the pause the user removes the whole folder (made writable
        // first where that is what refused the item).
        if (!c.stillWaits)
        {
            fileSystem.refusedFolder.clear();
            server.faults().clear();
        }
        Poco::File(localPath(folder)).remove(true);
        if (c.replaced)
            writeLocal(folder, "a file in the folder's place");
        clock.advance(5);
        scanLocal();
        ASSERT_NE(nullptr, change(folder));
        pass();
        sendLocal();

        // The server keeps the version this client never held; the rest of
        // the folder, which it did hold, goes (below a new item of the other
        // kind, once that is in).
        EXPECT_EQ("the server's newer version", serverRead(item));
        if (!c.replaced)
        {
            EXPECT_EQ("", serverRead(folder + "/other.txt"));
        }
        else if (c.stillWaits)
        {
            EXPECT_EQ("other", serverRead(folder + "/other.txt")) << "below the replaced folder all waits with it";
        }
        if (!c.stillWaits)
        {
            EXPECT_EQ("the server's newer version", contentOf(item)) << "it comes back in the same poll";
        }

        // Once nothing stops it, it comes back.
        fileSystem.refusedFolder.clear();
        server.faults().clear();
        for (int poll = 0; poll < 3 && contentOf(item) != "the server's newer version"; ++poll)
        {
            clock.advance(8 * worker->syncFrequency());
            scanLocal();
            pass();
            sendLocal();
        }
        EXPECT_EQ("the server's newer version", contentOf(item));
        EXPECT_EQ("the server's newer version", serverRead(item));
        scanLocal();
        pass();
        sendLocal();
        expectInStep();
        events.clear();
    }
}

TEST_F(FSWorkerFailure, AnItemPlacedAfterFailingStartsAfreshWhenItFailsAgain)
{
    FerryTest::FaultyReplaceFileSystem fileSystem;
    replaceFileSystem = &fileSystem;
    restartWorker();
    serverMkdir("Locked");
    ASSERT_TRUE(pass());
    for (int time = 1; time <= 2; ++time)
    {
        SCOPED_TRACE(time);
        const std::string version = "server version " + std::to_string(time);
        fileSystem.refusedFolder = localPath("Locked");
        serverWrite("Locked/k.txt", version);
        events.clear();
        EXPECT_TRUE(pass());
        EXPECT_NE(version, contentOf("Locked/k.txt"));
        // Said as a failure of its own, not as one more of the last.
        EXPECT_EQ(1u, activities(Varmel::Sync::FSActivity::TypeSyncError).size());
        EXPECT_FALSE(events.texts(4).empty());

        // Tried again after the first pause, not after a longer one.
        fileSystem.refusedFolder.clear();
        clock.advance(worker->syncFrequency() - 10);
        EXPECT_TRUE(pass());
        EXPECT_NE(version, contentOf("Locked/k.txt")) << "within the pause";
        clock.advance(10);
        EXPECT_TRUE(pass());
        EXPECT_EQ(version, contentOf("Locked/k.txt"));
        expectInStep();
    }
}

// The download of an item that waits to be placed lies in the cache until
// its next try. Another machine saves a newer version meanwhile, of another
// size; the pass that brings it begins within the item's pause (so it fetches
// nothing for it) and reaches its apply step after the pause (its downloads
// took that long). Only a download of the version the record names is put in
// place: the older one, placed under the newer version's record, would look
// like a local edit and go up over that version.
TEST_F(FSWorkerFailure, AnOlderDownloadThatWaitedIsNeverPlacedAsTheNewerVersion)
{
    const struct
    {
        const char* name;
        // The newer version's time after the older one's.
        long long laterSeconds;
        bool programDefaults;
    } cases[] = {
        {"saved in the same second", 0, false},
        {"saved a minute later", 60, false},
        {"saved in the same second, the program's settings", 0, true},
        {"saved a minute later, the program's settings", 60, true},
    };
    FerryTest::FaultyReplaceFileSystem fileSystem;
    replaceFileSystem = &fileSystem;
    restartWorker();
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.programDefaults)
            useProgramDefaults();
        const std::string folder = "Locked" + std::to_string(round++);
        const std::string item = folder + "/k.txt";
        serverMkdir(folder);
        ASSERT_TRUE(pass());
        fileSystem.refusedFolder = localPath(folder);
        const long long first = serverWrite(item, "the older version");
        EXPECT_TRUE(pass());
        ASSERT_EQ("<missing>", contentOf(item));
        ASSERT_TRUE(Poco::File(cacheFolder() + "/My Files/" + item).exists()) << "its download waits with it";

        fileSystem.refusedFolder.clear();
        const std::string newer = "the newer version, longer";
        serverWrite(item, newer, first + c.laterSeconds);
        bool accepted = false;
        ASSERT_TRUE(worker->doGetSyncDelta(own, accepted));
        ASSERT_TRUE(worker->doDownloadFiles(own, false));
        clock.advance(worker->syncFrequency() + 1);
        worker->doEndSync(own);
        EXPECT_NE("the older version", contentOf(item));

        for (int poll = 0; poll < 4; ++poll)
        {
            clock.advance(4 * worker->syncFrequency());
            syncUp();
        }
        EXPECT_EQ(newer, serverRead(item)) << "the newer version is gone from the server";
        EXPECT_EQ(newer, contentOf(item));
        expectInStep();
    }
}

TEST_F(FSWorkerFailure, AnItemThatWaitsToBePlacedIsNotFetchedBeforeItsNextTry)
{
    // Under this setting a download in the cache is not trusted by its size
    // and time: the item's next try fetches it anew.
    config()["checkmodtime"] = "1";
    FerryTest::FaultyReplaceFileSystem fileSystem;
    replaceFileSystem = &fileSystem;
    restartWorker();
    serverMkdir("Locked");
    ASSERT_TRUE(pass());
    fileSystem.refusedFolder = localPath("Locked");
    serverWrite("Locked/new.txt", "server version");
    server.recorder().clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ(1, requestCount("/core/downloadfile"));
    for (int poll = 0; poll < 5; ++poll)
    {
        clock.advance(5);
        EXPECT_TRUE(pass());
    }
    EXPECT_EQ(1, requestCount("/core/downloadfile")) << "not fetched again within its pause";
    EXPECT_TRUE(Poco::File(cacheFolder() + "/My Files/Locked/new.txt").exists()) << "its download waits with it";

    fileSystem.refusedFolder.clear();
    clock.advance(worker->syncFrequency());
    EXPECT_TRUE(pass());
    EXPECT_EQ("server version", contentOf("Locked/new.txt"));
    expectInStep();
}

// Only an item at or below what the user removes holds the removal back, by
// whole names: a file beside the folder whose name starts the same way holds
// nothing, and neither does a waiting item in a sibling folder whose name
// starts like the removed one.
TEST_F(FSWorkerFailure, ARemovalWaitsOnlyForItemsAtOrBelowIt)
{
    serverWrite("R/Gone.txt", "synced version");
    serverWrite("R/Gone/k.txt", "synced version");
    serverWrite("R/Gone/other.txt", "other");
    serverWrite("R/Go/x.txt", "x");
    ASSERT_TRUE(pass());

    // Two of the server's edits cannot be fetched for a while.
    serverWrite("R/Gone.txt", "the server's newer version of Gone.txt");
    serverWrite("R/Gone/k.txt", "the server's newer version of k.txt");
    refuseDownloads("Gone.txt");
    refuseDownloads("k.txt");
    pass();
    ASSERT_EQ("synced version", readLocal("R/Gone/k.txt"));

    // The user removes the folder Gone and its sibling Go.
    Poco::File(localPath("R/Gone")).remove(true);
    Poco::File(localPath("R/Go")).remove(true);
    clock.advance(5);
    scanLocal();
    pass();
    sendLocal();
    EXPECT_EQ("the server's newer version of k.txt", serverRead("R/Gone/k.txt"));
    EXPECT_EQ("the server's newer version of Gone.txt", serverRead("R/Gone.txt"));
    FerryTest::TreeItem gone;
    EXPECT_FALSE(server.item(USER, serverPath("R/Go"), gone)) << "nothing waits below Go";
    EXPECT_EQ("", serverRead("R/Go/x.txt"));

    // Once served, both arrive.
    server.faults().clear();
    clock.advance(8 * worker->syncFrequency());
    scanLocal();
    pass();
    sendLocal();
    EXPECT_EQ("the server's newer version of k.txt", contentOf("R/Gone/k.txt"));
    EXPECT_EQ("the server's newer version of Gone.txt", contentOf("R/Gone.txt"));
}

// A folder whose delta could not be merged holds back removals of its items
// only until a merge of it works: the user's later removals go as usual.
TEST_F(FSWorkerFailure, TheRemovalsAMergeWaitHeldGoOnceTheMergeWorks)
{
    serverWrite("M/k.txt", "first");
    serverWrite("M/other.txt", "other");
    ASSERT_TRUE(pass());
    serverWrite("M/k.txt", "second");
    FerryTest::FaultyReplaceFileSystem unused;
    holdBack(Wait::Merge, "M/k.txt", unused);
    EXPECT_FALSE(pass());
    EXPECT_EQ("first", readLocal("M/k.txt"));

    // The merge works at its next try.
    server.faults().clear();
    clock.advance(worker->syncFrequency());
    EXPECT_TRUE(pass());
    ASSERT_EQ("second", readLocal("M/k.txt"));

    // Now the user removes the folder: nothing waits below it any more.
    Poco::File(localPath("M")).remove(true);
    clock.advance(5);
    scanLocal();
    pass();
    sendLocal();
    EXPECT_EQ("", serverRead("M/k.txt"));
    EXPECT_EQ("", serverRead("M/other.txt"));
    expectInStep();
}
