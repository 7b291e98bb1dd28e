// The data folder's lock and the folders a start made.
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/DataFolderLock.h"
#include "support/TempDir.h"

using Varmel::Sync::DataFolderLock;

namespace {

TEST(DataFolderLockTest, OneHolderAtATimeUntilItReleases)
{
    FerryTest::TempDir temp;
    DataFolderLock first(temp.path());
    ASSERT_TRUE(first.held());
    {
        // flock locks belong to the open file, so a second open in the same
        // process is refused like another program.
        DataFolderLock second(temp.path());
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.busy());
    }
    first.release();
    DataFolderLock third(temp.path());
    EXPECT_TRUE(third.held());

    DataFolderLock nowhere(temp / "missing");
    EXPECT_FALSE(nowhere.held());
    EXPECT_FALSE(nowhere.busy());
    EXPECT_EQ(0u, nowhere.failure().find(temp / "missing/syncclient.lock: "));
}

TEST(DataFolderLockTest, OnlyTheFoldersAStartMadeAreRemovedAndOnlyWhileEmpty)
{
    FerryTest::TempDir temp;
    temp.write("a/file", "x");
    EXPECT_EQ("", Varmel::Sync::firstMissingFolder(temp / "a"));
    EXPECT_EQ(temp / "a/b", Varmel::Sync::firstMissingFolder(temp / "a/b/c/d"));
    EXPECT_EQ(temp / "a/file/x", Varmel::Sync::firstMissingFolder(temp / "a/file/x"));

    Poco::File(temp / "a/b/c/d").createDirectories();
    Varmel::Sync::removeEmptyFolders(temp / "a/b/c/d", temp / "a/b");
    EXPECT_FALSE(Poco::File(temp / "a/b").exists());
    EXPECT_TRUE(Poco::File(temp / "a/file").exists());

    // Something put into a folder keeps it and the folders above it.
    temp.write("a/b/c/kept", "y");
    Poco::File(temp / "a/b/c/d").createDirectories();
    Varmel::Sync::removeEmptyFolders(temp / "a/b/c/d", temp / "a/b");
    EXPECT_FALSE(Poco::File(temp / "a/b/c/d").exists());
    EXPECT_TRUE(Poco::File(temp / "a/b/c/kept").exists());
}

} // namespace
