// Putting a downloaded file in place: the old file stays whole until the new
// content is complete, whether the download is renamed or copied into place.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "support/TempDir.h"
#include "worker/LocalFileReplacer.h"
#include "FaultyReplaceFileSystem.h"

using FerryTest::FaultyReplaceFileSystem;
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

struct stat statusOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return status;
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

TEST(LocalFileReplacer, MovesOnOneFileSystemAndCopiesOtherwise)
{
    using Fault = FaultyReplaceFileSystem::Fault;
    struct Case
    {
        const char* what;
        Fault fault;
        bool renamed;
    };
    const std::vector<Case> cases = {
        {"one file system: renamed", Fault::None, true},
        {"another file system: copied", Fault::OtherDevice, false},
        {"the target's file system cannot be told: copied", Fault::DeviceUnreadable, false},
        {"the rename fails: copied", Fault::RenameFails, false},
    };
    const Poco::Timestamp time = Poco::Timestamp::fromEpochTime(1600000000) + 250000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FerryTest::TempDir dir;
        dir.write("cache/new.sh", "new content");
        dir.write("sync/old.sh", "old");
        ASSERT_EQ(0, ::chmod((dir / "cache/new.sh").c_str(), 0750));
        const ino_t download = statusOf(dir / "cache/new.sh").st_ino;
        FaultyReplaceFileSystem fileSystem(c.fault);
        std::string why;
        bool moved = !c.renamed;
        ASSERT_TRUE(LocalFileReplacer::moveOver(dir / "cache/new.sh", dir / "sync/old.sh", time, why, moved,
                                                fileSystem))
            << why;
        EXPECT_EQ(c.renamed, moved);
        EXPECT_EQ("new content", dir.read("sync/old.sh"));
        const struct stat target = statusOf(dir / "sync/old.sh");
        EXPECT_EQ(c.renamed, target.st_ino == download) << "renamed, not copied";
        EXPECT_EQ(1600000000, target.st_mtim.tv_sec);
        EXPECT_EQ(250000000, target.st_mtim.tv_nsec);
        EXPECT_EQ(0750u, target.st_mode & 0777);
        EXPECT_EQ(std::vector<std::string>{"old.sh"}, names(dir / "sync")) << "no temporary file is left";
        EXPECT_EQ(c.renamed ? std::vector<std::string>() : std::vector<std::string>{"new.sh"}, names(dir / "cache"))
            << "a copied download stays for the caller to remove";
    }
}

TEST(LocalFileReplacer, ALinkInTheCacheIsCopiedNotMoved)
{
    FerryTest::TempDir dir;
    dir.write("elsewhere/content.txt", "linked content");
    dir.write("sync/old.txt", "old");
    Poco::File(dir / "cache").createDirectories();
    ASSERT_EQ(0, ::symlink((dir / "elsewhere/content.txt").c_str(), (dir / "cache/new.txt").c_str()));
    std::string why;
    bool moved = true;
    ASSERT_TRUE(LocalFileReplacer::moveOver(dir / "cache/new.txt", dir / "sync/old.txt", Poco::Timestamp(), why,
                                            moved))
        << why;
    EXPECT_FALSE(moved);
    struct stat status;
    ASSERT_EQ(0, ::lstat((dir / "sync/old.txt").c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ("linked content", dir.read("sync/old.txt"));
}

TEST(LocalFileReplacer, AMoveThatFailsLeavesTheTargetAndTheDownloadAlone)
{
    using Fault = FaultyReplaceFileSystem::Fault;
    for (Fault fault : {Fault::None, Fault::RenameFails})
    {
        SCOPED_TRACE(fault == Fault::None ? "rename tried" : "rename fails");
        FerryTest::TempDir dir;
        dir.write("cache/new.txt", "new");
        dir.write("sync/a folder/inside.txt", "kept");
        dir.write("sync/old.txt", "old content");
        struct Case
        {
            const char* what;
            std::string target;
        };
        // Neither the rename nor the copy can put a file there.
        const std::vector<Case> cases = {
            {"a folder in the target's place", dir / "sync/a folder"},
            {"no target folder", dir / "nowhere/old.txt"},
        };
        for (const Case& c : cases)
        {
            FaultyReplaceFileSystem fileSystem(fault);
            std::string why;
            bool moved = true;
            EXPECT_FALSE(LocalFileReplacer::moveOver(dir / "cache/new.txt", c.target, Poco::Timestamp(), why, moved,
                                                     fileSystem))
                << c.what;
            EXPECT_FALSE(moved) << c.what;
            EXPECT_FALSE(why.empty()) << c.what;
            EXPECT_EQ("new", dir.read("cache/new.txt")) << c.what;
            EXPECT_EQ("kept", dir.read("sync/a folder/inside.txt")) << c.what;
            EXPECT_EQ("old content", dir.read("sync/old.txt")) << c.what;
            EXPECT_EQ((std::vector<std::string>{"a folder", "old.txt"}), names(dir / "sync")) << c.what;
        }
    }
}

// A download renamed into place gets the record's time and plain permissions
// only, whether the download job had set them already or not.
TEST(LocalFileReplacer, AMovedDownloadGetsTheTimeAndLosesSpecialBits)
{
    const Poco::Timestamp time = Poco::Timestamp::fromEpochTime(1600000000) + 250000;
    for (const bool timeSet : {false, true})
    {
        SCOPED_TRACE(timeSet ? "time set by the download" : "another time");
        FerryTest::TempDir dir;
        dir.write("cache/new.sh", "new content");
        ASSERT_EQ(0, ::chmod((dir / "cache/new.sh").c_str(), S_ISUID | 0750));
        if (timeSet)
        {
            const struct timespec times[2] = {{1600000000, 250000000}, {1600000000, 250000000}};
            ASSERT_EQ(0, ::utimensat(AT_FDCWD, (dir / "cache/new.sh").c_str(), times, 0));
        }
        FaultyReplaceFileSystem fileSystem(FaultyReplaceFileSystem::Fault::None);
        std::string why;
        bool moved = false;
        ASSERT_TRUE(LocalFileReplacer::moveOver(dir / "cache/new.sh", dir / "sync.sh", time, why, moved, fileSystem))
            << why;
        EXPECT_TRUE(moved);
        const struct stat target = statusOf(dir / "sync.sh");
        EXPECT_EQ(1600000000, target.st_mtim.tv_sec);
        EXPECT_EQ(250000000, target.st_mtim.tv_nsec);
        EXPECT_EQ(0750u, target.st_mode & 07777);
    }
}

// A move that must not replace: a taken name, by a file or a folder, stays
// as it is and so does the moved file; a free name takes it.
TEST(LocalFileReplacer, AMoveWithoutReplacingTakesOnlyAFreeName)
{
    FerryTest::TempDir dir;
    dir.write("taken.txt", "the user's");
    Poco::File(dir / "folder").createDirectories();
    for (const char* taken : {"taken.txt", "folder"})
    {
        dir.write("new.part", "new content");
        int error = 0;
        EXPECT_FALSE(LocalFileReplacer::renameNoReplace(dir / "new.part", dir / taken, error)) << taken;
        EXPECT_EQ(EEXIST, error) << taken;
        EXPECT_EQ("new content", dir.read("new.part"));
    }
    EXPECT_EQ("the user's", dir.read("taken.txt"));
    int error = 0;
    ASSERT_TRUE(LocalFileReplacer::renameNoReplace(dir / "new.part", dir / "free.txt", error)) << error;
    EXPECT_EQ("new content", dir.read("free.txt"));
    EXPECT_EQ((std::vector<std::string>{"folder", "free.txt", "taken.txt"}), names(dir.path()));
}

// A file system (or a kernel) that does not know the flag of a rename that
// never replaces: the move still takes only a free name, by a link and the
// removal of the old name.
TEST(LocalFileReplacer, AMoveWithoutReplacingWorksWhereTheFlagIsUnknown)
{
    struct WithoutTheFlag : FaultyReplaceFileSystem
    {
        bool renameExclusive(const std::string&, const std::string&, int& error) override
        {
            error = refusal;
            return false;
        }
        int refusal = EINVAL;
    };
    for (int refusal : {EINVAL, ENOSYS, ENOTSUP})
    {
        SCOPED_TRACE(refusal);
        FerryTest::TempDir dir;
        WithoutTheFlag fileSystem;
        fileSystem.refusal = refusal;
        dir.write("taken.txt", "the user's");
        dir.write("new.part", "new content");
        int error = 0;
        EXPECT_FALSE(LocalFileReplacer::renameNoReplace(dir / "new.part", dir / "taken.txt", error, fileSystem));
        EXPECT_EQ(EEXIST, error);
        EXPECT_EQ("the user's", dir.read("taken.txt"));
        EXPECT_EQ("new content", dir.read("new.part"));
        ASSERT_TRUE(LocalFileReplacer::renameNoReplace(dir / "new.part", dir / "free.txt", error, fileSystem))
            << error;
        EXPECT_EQ("new content", dir.read("free.txt"));
        EXPECT_EQ((std::vector<std::string>{"free.txt", "taken.txt"}), names(dir.path()));
    }
}

// Temporary files are new files of their own, never one that is there.
TEST(LocalFileReplacer, TemporaryFilesAreNewFilesOfTheirOwn)
{
    FerryTest::TempDir dir;
    std::string first;
    std::string second;
    const int a = LocalFileReplacer::createTemporary(dir.path(), ".part", first, 0640);
    const int b = LocalFileReplacer::createTemporary(dir.path(), ".part", second, 0640);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ::close(a);
    ::close(b);
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second})
    {
        EXPECT_EQ(0u, path.find(dir / LocalFileReplacer::TEMP_PREFIX)) << path;
        EXPECT_EQ(".part", path.substr(path.size() - 5));
        EXPECT_EQ(0u, statusOf(path).st_size);
    }
    std::string none;
    EXPECT_EQ(-1, LocalFileReplacer::createTemporary(dir / "missing", ".part", none));
    EXPECT_EQ(ENOENT, errno);
}
