// The folder copy of the relocation: times kept, two file names skipped,
// links copied as links, the source untouched.
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/CopyWithTimeStamps.h"
#include "support/TempDir.h"

namespace FerryTest {
namespace {

using Varmel::Sync::copyFolderContents;
using Varmel::Sync::copyWithTimeStamps;

class CopyWithTimeStampsTest : public ::testing::Test
{
protected:
    bool exists(const std::string& rel) { return Poco::File(dir / rel).exists(); }
    TempDir dir;
};

TEST_F(CopyWithTimeStampsTest, AFolderIsCopiedUnderItsNameWithItsFileTimes)
{
    dir.write("src/Sync/a.txt", "a");
    dir.write("src/Sync/deep/er/b.txt", "b");
    dir.write("src/Sync/desktop.ini", "x");
    dir.write("src/Sync/deep/sync.ico", "x");
    dir.write("src/Sync/sync.ico/c.txt", "c");
    dir.write("dst/.keep", "");
    const Poco::Timestamp old = Poco::Timestamp::fromEpochTime(1400000000);
    Poco::File(dir / "src/Sync/deep/er/b.txt").setLastModified(old);
    ASSERT_EQ(0, ::symlink("..", (dir / "src/Sync/deep/up").c_str()));

    ASSERT_TRUE(copyWithTimeStamps(dir / "src/Sync/", dir / "dst/"));
    EXPECT_EQ("a", dir.read("dst/Sync/a.txt"));
    EXPECT_EQ("b", dir.read("dst/Sync/deep/er/b.txt"));
    EXPECT_EQ(old, Poco::File(dir / "dst/Sync/deep/er/b.txt").getLastModified());
    EXPECT_FALSE(exists("dst/Sync/desktop.ini"));
    EXPECT_FALSE(exists("dst/Sync/deep/sync.ico"));
    EXPECT_EQ("c", dir.read("dst/Sync/sync.ico/c.txt"));
    // The loop of links is copied as a link and not walked.
    char target[16] = {};
    ASSERT_EQ(2, ::readlink((dir / "dst/Sync/deep/up").c_str(), target, sizeof target));
    EXPECT_EQ(std::string(".."), target);
    EXPECT_TRUE(exists("src/Sync/desktop.ini"));
}

TEST_F(CopyWithTimeStampsTest, FilesMissingSourcesAndContents)
{
    dir.write("src/one.txt", "1");
    dir.write("dst/.keep", "");
    EXPECT_TRUE(copyWithTimeStamps(dir / "src/one.txt", dir / "dst"));
    EXPECT_EQ("1", dir.read("dst/one.txt"));
    EXPECT_FALSE(copyWithTimeStamps(dir / "missing", dir / "dst"));
    EXPECT_FALSE(exists("dst/missing"));

    // Contents straight into the destination, which is made when missing.
    dir.write("src/sub/two.txt", "2");
    ASSERT_TRUE(copyFolderContents(dir / "src", dir / "new"));
    EXPECT_EQ("1", dir.read("new/one.txt"));
    EXPECT_EQ("2", dir.read("new/sub/two.txt"));
    EXPECT_FALSE(exists("new/src"));
    EXPECT_FALSE(copyFolderContents(dir / "src/one.txt", dir / "new2"));

    // A folder standing where a file must go fails the copy; what was copied stays.
    dir.write("clash/one.txt/x", "");
    EXPECT_FALSE(copyFolderContents(dir / "src", dir / "clash"));
}

} // namespace
} // namespace FerryTest
