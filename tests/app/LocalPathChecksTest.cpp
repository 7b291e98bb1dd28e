// Which local paths a remote wipe may remove, and which folder names from the
// server name exactly one folder. Nothing is removed here.
#include <unistd.h>
#include <gtest/gtest.h>

#include "app/LocalPathChecks.h"
#include "support/TempDir.h"

namespace FerryTest {
namespace {

using Varmel::Sync::isPlainAbsolutePath;
using Varmel::Sync::isSingleFolderName;
using Varmel::Sync::isWipeableFolder;

TEST(LocalPathChecksTest, AFolderNameIsOneFolder)
{
    for (const char* good : {"Network Folders", "Team Folders", "a.b", "...", " x"})
        EXPECT_TRUE(isSingleFolderName(good)) << good;
    for (const char* bad : {"", ".", "..", "/", "a/b", "..\\..", "x\\", "/abs"})
        EXPECT_FALSE(isSingleFolderName(bad)) << bad;
}

TEST(LocalPathChecksTest, APlainAbsolutePathHasNoDotParts)
{
    for (const char* good : {"/", "/a", "/a/b/", "/a//b", "/a/.b/c.."})
        EXPECT_TRUE(isPlainAbsolutePath(good)) << good;
    for (const char* bad : {"", "a", "a/b", "./a", "/a/../b", "/a/./b", "/a/..", "~/a"})
        EXPECT_FALSE(isPlainAbsolutePath(bad)) << bad;
}

TEST(LocalPathChecksTest, AWipeNeverReachesTheRootTheHomeTheDataOrAnythingAboveTheSyncFolder)
{
    TempDir dir;
    dir.write("home/sync/My Files/a", "");
    dir.write("home/data/x", "");
    dir.write("home/other/x", "");
    const std::string home = dir / "home", sync = home + "/sync", data = home + "/data";
    const struct
    {
        std::string path;
        bool wipeable;
    } rows[] = {
        {sync + "/My Files", true},
        {sync + "/My Files/", true},
        {sync + "//Network Folders", true},
        {home + "/other", true},
        {"/", false},
        {"//", false},
        {home, false},
        {home + "/", false},
        {dir.path(), false},
        {sync, false},
        {sync + "/", false},
        {data, false},
        {data + "/.cache", false},
        {sync + "/../data", false},
        {"relative", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.wipeable, isWipeableFolder(row.path, sync, data, home)) << row.path;

    // The same folders reached through a link: judged by where they lie.
    ASSERT_EQ(0, ::symlink(home.c_str(), (dir / "alias").c_str()));
    EXPECT_FALSE(isWipeableFolder(dir / "alias/sync", sync, data, home));
    EXPECT_FALSE(isWipeableFolder(dir / "alias/data", sync, data, home));
    EXPECT_TRUE(isWipeableFolder(dir / "alias/sync/My Files", sync, data, home));
    // A link as the last part is removed itself, so it may point anywhere.
    ASSERT_EQ(0, ::symlink(home.c_str(), (sync + "/Shared with Me").c_str()));
    EXPECT_TRUE(isWipeableFolder(sync + "/Shared with Me", sync, data, home));
}

} // namespace
} // namespace FerryTest
