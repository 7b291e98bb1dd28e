// A symbolic link to a folder in the sync folder, end to end against the
// loopback server: the link is left out with everything behind it, at every
// scan, and the worker neither uploads, writes nor deletes anything through
// it, also where the link took the place of a folder that was synced.
#include <cstdio>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "support/LogCapture.h"
#include "LocalToServerFixture.h"

namespace {

class LinkedFolderSync : public FerryTest::LocalToServerFixture
{
protected:
    LinkedFolderSync() : scanLog({"FolderCacheActivity"}) {}

    void SetUp() override { ASSERT_TRUE(pass()); }

    bool onServer(const std::string& relative)
    {
        FerryTest::TreeItem item;
        return server.item(USER, serverPath(relative), item);
    }

    // Lines of the scans naming a path as not synced.
    int named(const std::string& relative) const { return scanLog.count("Not synced: My Files/" + relative + " ("); }

    void replaceSyncedFolderByLink(const std::string& movedTo, bool insideSyncFolder);

    // One scan of the loop and all it leads to.
    void scanAndSync()
    {
        worker->fileChanged();
        settle();
    }

    FerryTest::LogCapture scanLog;
};

} // namespace

TEST_F(LinkedFolderSync, ALinkedFolderIsNamedOnceAndNothingBehindItGoesUp)
{
    dir.write("outside/big.bin", std::string(100000, 'b'));
    dir.write("outside/deep/two.txt", "2");
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), localPath("linkdir").c_str()));
    writeLocal("real.txt", "real", nextChangeTime());

    // Scan after scan, as the loop runs them.
    for (int round = 0; round < 3; ++round)
        scanAndSync();
    EXPECT_EQ(1u, requestsTo("/upload").size());
    EXPECT_TRUE(onServer("real.txt"));
    EXPECT_FALSE(onServer("linkdir"));
    EXPECT_FALSE(onServer("linkdir/big.bin"));
    EXPECT_EQ(1, named("linkdir"));
    EXPECT_EQ(0, scanLog.count("Not synced: My Files/linkdir/"));
    EXPECT_FALSE(log.contains("Refusing a server change"));
    EXPECT_EQ(std::string(100000, 'b'), dir.read("outside/big.bin"));
    EXPECT_EQ("2", dir.read("outside/deep/two.txt"));
}

// The user moves a synced folder elsewhere and links it back. The server
// copy stays as it was: the records of the folder become neither deletions
// nor uploads, and the server's changes to it are not written through the
// link, wherever it leads.
void LinkedFolderSync::replaceSyncedFolderByLink(const std::string& movedTo, bool insideSyncFolder)
{
    writeLocal("Photos/a.txt", "a", nextChangeTime());
    writeLocal("Photos/sub/b.txt", "b", nextChangeTime());
    scanAndSync();
    expectInStep();

    const std::string moved = dir / movedTo;
    Poco::File(moved.substr(0, moved.rfind('/'))).createDirectories();
    ASSERT_EQ(0, std::rename(localPath("Photos").c_str(), moved.c_str()));
    ASSERT_EQ(0, ::symlink(moved.c_str(), localPath("Photos").c_str()));
    dir.write(movedTo + "/a.txt", "changed behind the link");
    dir.write(movedTo + "/new.txt", "new behind the link");
    server.recorder().clear();
    scanLog.clear();
    for (int round = 0; round < 2; ++round)
        scanAndSync();
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("a", serverRead("Photos/a.txt"));
    EXPECT_EQ("b", serverRead("Photos/sub/b.txt"));
    EXPECT_FALSE(onServer("Photos/new.txt"));
    EXPECT_EQ(1, named("Photos"));
    // What the link leads to is synced at its own place when that lies in the sync folder.
    EXPECT_EQ(insideSyncFolder, onServer("Archive/Photos/new.txt"));
    if (!insideSyncFolder)
    {
        EXPECT_EQ(0u, requestsTo("/upload").size());
    }

    // Another client changes the folder on the server.
    serverWrite("Photos/a.txt", "from the server");
    serverWrite("Photos/c.txt", "c");
    serverRemove("Photos/sub/b.txt");
    pass();
    settle();
    EXPECT_EQ("changed behind the link", dir.read(movedTo + "/a.txt"));
    EXPECT_FALSE(Poco::File(moved + "/c.txt").exists());
    EXPECT_EQ("b", dir.read(movedTo + "/sub/b.txt"));
    EXPECT_TRUE(Poco::File(localPath("Photos")).isLink());
}

TEST_F(LinkedFolderSync, AFolderReplacedByALinkOutOfTheSyncFolderKeepsItsServerCopy)
{
    replaceSyncedFolderByLink("elsewhere/Photos", false);
}

TEST_F(LinkedFolderSync, AFolderReplacedByALinkToAnotherOfItsFoldersKeepsItsServerCopy)
{
    replaceSyncedFolderByLink("sync/My Files/Archive/Photos", true);
}

// Between the scan and the upload pass the user swaps a folder for a link:
// the changes found in the folder are not read through the link.
TEST_F(LinkedFolderSync, AFolderSwappedForALinkAfterTheScanSendsNothingFromBehindIt)
{
    writeLocal("Docs/a.txt", "a", nextChangeTime());
    scanAndSync();
    writeLocal("Docs/a.txt", "changed", nextChangeTime());
    writeLocal("Docs/new.txt", "new", nextChangeTime());
    ASSERT_EQ(2u, scanLocal());

    dir.write("elsewhere/Docs/a.txt", "not the scanned file");
    dir.write("elsewhere/Docs/new.txt", "not the scanned file either");
    ASSERT_EQ(0, std::rename(localPath("Docs").c_str(), (dir / "moved-Docs").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "elsewhere/Docs").c_str(), localPath("Docs").c_str()));
    server.recorder().clear();
    sendLocal();
    EXPECT_EQ(0u, requestsTo("/upload").size());
    EXPECT_EQ("a", serverRead("Docs/a.txt"));
    EXPECT_FALSE(onServer("Docs/new.txt"));
}
