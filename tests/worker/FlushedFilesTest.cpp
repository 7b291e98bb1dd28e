// The flushed downloads a step remembers, known by the file itself.
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "support/TempDir.h"
#include "worker/FlushedFiles.h"

using Varmel::Sync::FlushedFiles;

namespace {

// Gives add an open descriptor for the file at path and closes it before returning, so whatever
// flushed remembers has to hold without that descriptor. A file that cannot be opened gives false
// and add is not called.
bool addFile(FlushedFiles& flushed, const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool added = flushed.add(fd);
    ::close(fd);
    return added;
}

} // namespace

TEST(FlushedFiles, AFileIsTakenOnceAndOnlyWhileItIsTheFileThatWasFlushed)
{
    FerryTest::TempDir dir;
    dir.write("a", "one");
    dir.write("b", "two");
    dir.write("kept", "three");
    FlushedFiles flushed;
    ASSERT_TRUE(addFile(flushed, dir / "a"));
    ASSERT_TRUE(addFile(flushed, dir / "b"));
    ASSERT_TRUE(addFile(flushed, dir / "kept"));

    // Another file put in b's place was never flushed.
    dir.write("other", "new");
    // The new file was written while b still existed, so the two cannot share an inode; the rename
    // then leaves the name b leading to a file that was never added.
    ASSERT_EQ(0, std::rename((dir / "other").c_str(), (dir / "b").c_str()));
    // A flushed file moved into place is still the file that was flushed.
    ASSERT_EQ(0, std::rename((dir / "a").c_str(), (dir / "placed").c_str()));

    EXPECT_FALSE(flushed.take(dir / "b"));
    EXPECT_FALSE(flushed.take(dir / "a")) << "nothing there any more";
    EXPECT_FALSE(flushed.take(dir / "missing"));
    EXPECT_FALSE(flushed.take(dir.path())) << "a folder was never flushed";
    EXPECT_TRUE(flushed.take(dir / "placed"));
    EXPECT_FALSE(flushed.take(dir / "placed")) << "asking forgets it";
    // Three files were added and only placed was taken, which leaves 3 - 1 = 2: kept, and the
    // replaced b, which no name leads to any more. The refused takes removed nothing.
    EXPECT_EQ(2u, flushed.size());

    flushed.clear();
    EXPECT_EQ(0u, flushed.size());
    // The file kept is untouched on disk, so only the clear can make this take fail.
    EXPECT_FALSE(flushed.take(dir / "kept")) << "a new step vouches only for its own flushes";
    EXPECT_TRUE(addFile(flushed, dir / "kept"));
    EXPECT_TRUE(flushed.take(dir / "kept"));
    EXPECT_EQ(0u, flushed.size());
}

TEST(FlushedFiles, ManyThreadsAddAtOnceAndEveryFileIsFoundAfterwards)
{
    FerryTest::TempDir dir;
    const int threads = 4;
    const int perThread = 200;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            dir.write(std::to_string(t) + "-" + std::to_string(i), "x");
    FlushedFiles flushed;
    std::vector<std::thread> adders;
    // t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < threads; ++t)
        adders.emplace_back([&, t] {
            // Each thread adds its files in the reverse order of their names.
            for (int i = perThread; i-- > 0;)
                EXPECT_TRUE(addFile(flushed, dir / (std::to_string(t) + "-" + std::to_string(i))));
        });
    // All adds must be over before the size is compared and the takes begin.
    for (std::thread& adder : adders)
        adder.join();
    // 4 * 200 = 800 entries, though every file has the same content.
    EXPECT_EQ(static_cast<std::size_t>(threads * perThread), flushed.size());
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_TRUE(flushed.take(dir / (std::to_string(t) + "-" + std::to_string(i)))) << t << "-" << i;
    EXPECT_EQ(0u, flushed.size());
}
