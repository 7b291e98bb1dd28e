/*
 * Checks that a directory entry is described the same whether it is asked for by full path or by
 * bare name through a folder opened beforehand. Both routes fill the same kind of value, so
 * result, facts and error text can be compared field by field. The entries are made first and the
 * folder is opened after that.
 */
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>
#include <Poco/File.h>

#include "scan/ScanFileSystem.h"
#include "support/TempDir.h"
#include "FaultyScanFileSystem.h"

using namespace Varmel::Sync;

namespace {

// Holds one answer of either route. When ok is false, info is whatever inspect left in it, so the
// first test compares it after a success only.
struct Inspected
{
    bool ok = false;
    ScanFileInfo info;
    std::string error;
};

Inspected byPath(ScanFileSystem& fs, const std::string& path)
{
    Inspected out;
    out.ok = fs.inspect(path, out.info, out.error);
    return out;
}

Inspected inFolder(ScanFolder& folder, const std::string& name)
{
    Inspected out;
    out.ok = folder.inspect(name, out.info, out.error);
    return out;
}

} // namespace

// A folder opened for the walk answers as the path-based calls do, failures
// and their texts included.
TEST(ScanFileSystemTest, OpenFolderAnswersAsListAndInspect)
{
    FerryTest::TempDir dir;
    dir.write("f/file.txt", "12345");
    Poco::File(dir / "f/sub").createDirectories();
    ASSERT_EQ(0, symlink((dir / "f/sub").c_str(), (dir / "f/to-sub").c_str()));
    ASSERT_EQ(0, symlink((dir / "f/nowhere").c_str(), (dir / "f/dangling").c_str()));

    PosixScanFileSystem posix;
    FerryTest::FaultyScanFileSystem faulty;
    faulty.uninspectable.insert(dir / "f/file.txt");
    // The casts give both elements one pointer type; without them the braced list would have no
    // single type to loop over.
    for (ScanFileSystem* fs : {static_cast<ScanFileSystem*>(&posix), static_cast<ScanFileSystem*>(&faulty)})
    {
        std::unique_ptr<ScanFolder> folder = fs->openFolder(dir / "f");
        std::vector<std::string> names, expected;
        std::string error, expectedError;
        ASSERT_TRUE(folder->list(names, error));
        ASSERT_TRUE(fs->list(dir / "f", expected, expectedError));
        // Two separate listings may hand out the same names in different orders; sorting both
        // leaves a difference in the names as the reason to fail.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, names);

        for (const char* name : {"file.txt", "sub", "to-sub", "dangling", "missing"})
        {
            const Inspected relative = inFolder(*folder, name);
            const Inspected full = byPath(*fs, dir / ("f/" + std::string(name)));
            EXPECT_EQ(full.ok, relative.ok) << name;
            EXPECT_EQ(full.error, relative.error) << name;
            if (!full.ok)
                continue;
            EXPECT_EQ(full.info.isDirectory, relative.info.isDirectory) << name;
            EXPECT_EQ(full.info.isLink, relative.info.isLink) << name;
            EXPECT_EQ(full.info.size, relative.info.size) << name;
            EXPECT_EQ(full.info.inode, relative.info.inode) << name;
            EXPECT_EQ(full.info.modified, relative.info.modified) << name;
        }
    }
    // The loop above would pass if both routes were wrong in the same way, so these lines pin the
    // values themselves. The size is 5 for the bytes of "12345", and a link to a folder reports
    // isDirectory of its target.
    EXPECT_EQ(5, byPath(posix, dir / "f/file.txt").info.size);
    EXPECT_TRUE(byPath(posix, dir / "f/to-sub").info.isDirectory);
    EXPECT_EQ("Cannot follow link " + dir / "f/dangling" + ": No such file or directory",
        byPath(posix, dir / "f/dangling").error);

    // A folder that cannot be opened fails its listing with list's reason.
    for (const std::string& path : {dir / "f/file.txt", dir / "gone"})
    {
        std::vector<std::string> names;
        std::string error, expectedError;
        // openFolder must return an object even for a file or an absent path, because the result
        // is dereferenced at once; the failure shows first in list.
        EXPECT_FALSE(posix.openFolder(path)->list(names, error));
        EXPECT_FALSE(posix.list(path, names, expectedError));
        EXPECT_EQ(expectedError, error);
    }
}

// A failed inspect tells a link that leads nowhere (to nothing, through a
// file, in a loop) from every other failure, through a folder opened for the
// walk too; each inspect tells it afresh.
TEST(ScanFileSystemTest, ALinkThatLeadsNowhereIsToldApart)
{
    FerryTest::TempDir dir;
    dir.write("f/file.txt", "12345");
    ASSERT_EQ(0, symlink((dir / "f/nowhere").c_str(), (dir / "f/to-nothing").c_str()));
    ASSERT_EQ(0, symlink((dir / "f/file.txt/x").c_str(), (dir / "f/through-a-file").c_str()));
    ASSERT_EQ(0, symlink((dir / "f/loop").c_str(), (dir / "f/loop").c_str()));
    ASSERT_EQ(0, symlink((dir / "f/file.txt").c_str(), (dir / "f/to-file").c_str()));

    PosixScanFileSystem posix;
    std::unique_ptr<ScanFolder> folder = posix.openFolder(dir / "f");
    const struct
    {
        const char* name;
        bool ok;
        bool leadsNowhere;
    } cases[] = {
        {"to-nothing", false, true}, {"through-a-file", false, true}, {"loop", false, true},
        {"to-file", true, false},    {"file.txt", true, false},       {"missing", false, false},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        for (bool viaFolder : {false, true})
        {
            Inspected seen;
            // The flag starts as the opposite of the expected value, so an inspect that leaves it
            // untouched fails the test. For file.txt it starts true and has to be false
            // afterwards, although the call succeeds.
            seen.info.leadsNowhere = !row.leadsNowhere;
            seen.ok = viaFolder ? folder->inspect(row.name, seen.info, seen.error)
                                : posix.inspect(dir / ("f/" + std::string(row.name)), seen.info, seen.error);
            EXPECT_EQ(row.ok, seen.ok);
            EXPECT_EQ(row.leadsNowhere, seen.info.leadsNowhere);
        }
    }
}
