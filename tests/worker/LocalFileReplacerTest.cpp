// Putting a downloaded file in place: the old file stays whole until the new
// content is complete.
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "support/TempDir.h"
#include "worker/LocalFileReplacer.h"

using Varmel::Sync::LocalFileReplacer;

namespace {

std::vector<std::string> names(const std::string& folder)
{
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* entry = dir ? ::readdir(dir) : nullptr)
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            out.push_back(entry->d_name);
    if (dir)
        ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(LocalFileReplacer, ReplacesWithTimeAndPermissions)
{
    FerryTest::TempDir dir;
    dir.write("cache/new.sh", "new content");
    dir.write("sync/old.sh", "old");
    ASSERT_EQ(0, ::chmod((dir / "cache/new.sh").c_str(), 0750));
    std::string why;
    const Poco::Timestamp time = Poco::Timestamp::fromEpochTime(1600000000);
    ASSERT_TRUE(LocalFileReplacer::replace(dir / "cache/new.sh", dir / "sync/old.sh", time, why)) << why;
    EXPECT_EQ("new content", dir.read("sync/old.sh"));
    struct stat status;
    ASSERT_EQ(0, ::stat((dir / "sync/old.sh").c_str(), &status));
    EXPECT_EQ(1600000000, status.st_mtim.tv_sec);
    EXPECT_EQ(0750u, status.st_mode & 0777);
    EXPECT_EQ(std::vector<std::string>{"old.sh"}, names(dir / "sync"));
    EXPECT_EQ("new content", dir.read("cache/new.sh")) << "the source stays for the caller to remove";
}

TEST(LocalFileReplacer, AFailureLeavesTheOldFileWholeAndNoTemporaryFile)
{
    FerryTest::TempDir dir;
    dir.write("sync/old.txt", "old content");
    Poco::File(dir / "cache/folder").createDirectories();
    dir.write("cache/new.txt", "new");
    Poco::File(dir / "sync/a folder").createDirectories();
    struct Case
    {
        const char* what;
        std::string source, target;
    };
    const std::vector<Case> cases = {
        {"no source", dir / "cache/missing.txt", dir / "sync/old.txt"},
        {"a source that fails while it is read", dir / "cache/folder", dir / "sync/old.txt"},
        {"a folder in the target's place", dir / "cache/new.txt", dir / "sync/a folder"},
        {"no target folder", dir / "cache/new.txt", dir / "nowhere/old.txt"},
    };
    for (const Case& c : cases)
    {
        std::string why;
        EXPECT_FALSE(LocalFileReplacer::replace(c.source, c.target, Poco::Timestamp(), why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ("old content", dir.read("sync/old.txt")) << c.what;
        EXPECT_EQ((std::vector<std::string>{"a folder", "old.txt"}), names(dir / "sync")) << c.what;
    }
}
