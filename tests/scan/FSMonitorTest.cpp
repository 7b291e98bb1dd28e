#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/NotificationQueue.h>

#include "scan/DirChangeNotification.h"
#include "scan/FSMonitor.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "FaultyScanFileSystem.h"

using namespace Varmel::Sync;

namespace {

// Waits up to a few seconds for the queue to hold a notice and takes it.
bool takeNotice(Poco::NotificationQueue& queue, long millis = 3000)
{
    Poco::AutoPtr<Poco::Notification> notice(queue.waitDequeueNotification(millis));
    return !notice.isNull() && dynamic_cast<DirChangeNotification*>(notice.get()) != nullptr;
}

// Waits up to a few seconds for the monitor to have added its watches.
bool watching(const FerryTest::LogCapture& log)
{
    for (int i = 0; i < 300 && !log.contains("Watching: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return log.contains("Watching: ");
}

// The open descriptors of this process with what each refers to.
std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> open;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return open;
    while (struct dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == dirfd(dir))
            continue;
        char target[256] = {};
        const ssize_t length = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target,
            sizeof(target) - 1);
        open[fd] = length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
    }
    closedir(dir);
    return open;
}

class FSMonitorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        monitor.reset(new FSMonitor(dir.path(), &queue));
        ASSERT_TRUE(monitor->startup());
        // Let the watches be added before the test changes the tree.
        waitForWatching(1);
    }
    void TearDown() override
    {
        if (monitor)
            monitor->shutdown();
    }

    void waitForWatching(int times)
    {
        for (int i = 0; i < 300 && log.count("Watching: ") < times; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(log.count("Watching: "), times);
    }

    FerryTest::LogCapture log{{"FSMonitor", "Sync"}};
    FerryTest::TempDir dir;
    Poco::NotificationQueue queue;
    std::unique_ptr<FSMonitor> monitor;
};

} // namespace

TEST_F(FSMonitorFixture, PostsAtMostOneNoticeWhileTheQueueHoldsOne)
{
    dir.write("a.txt", "x");
    for (int i = 0; i < 300 && queue.size() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1, queue.size());

    for (int i = 0; i < 1000; ++i)
        dir.write("burst" + std::to_string(i), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, queue.size());
    EXPECT_TRUE(takeNotice(queue, 0));

    dir.write("b.txt", "y");
    EXPECT_TRUE(takeNotice(queue));
}

TEST_F(FSMonitorFixture, FilesInAFolderMadeAMomentEarlierAreSeen)
{
    Poco::File(dir / "new/inner").createDirectories();
    EXPECT_TRUE(takeNotice(queue));
    // Give the monitor the moment it needs to watch the new folders.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.clear();

    dir.write("new/inner/file.txt", "x");
    EXPECT_TRUE(takeNotice(queue));
    dir.write("new/file.txt", "x");
    EXPECT_TRUE(takeNotice(queue));
}

TEST_F(FSMonitorFixture, EveryEventOfABatchIsExamined)
{
    // A file event and a folder creation in one read: the folder still gets
    // its watch although it is not the first event of the batch.
    dir.write("first.txt", "x");
    Poco::File(dir / "second").createDirectories();
    EXPECT_TRUE(takeNotice(queue));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.clear();
    dir.write("second/inside.txt", "x");
    EXPECT_TRUE(takeNotice(queue));
}

TEST_F(FSMonitorFixture, MovedFolderRebuildsTheWatches)
{
    Poco::File(dir / "old/sub").createDirectories();
    EXPECT_TRUE(takeNotice(queue));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Poco::File(dir / "old").renameTo(dir / "renamed");
    EXPECT_TRUE(takeNotice(queue));
    waitForWatching(2);
    queue.clear();
    Poco::File(dir / "renamed/sub/made").createDirectories();
    EXPECT_TRUE(takeNotice(queue));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.clear();
    dir.write("renamed/sub/made/f.txt", "x");
    EXPECT_TRUE(takeNotice(queue));
}

TEST_F(FSMonitorFixture, ShutdownWakesTheThreadThroughItsPipe)
{
    // Once a change has come through, the thread waits in its select again:
    // a shutdown before it first gets there would end it without the pipe.
    dir.write("seen.txt", "x");
    ASSERT_TRUE(takeNotice(queue));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(monitor->shutdown());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(1, log.count("iNotify: doselect time to die"));
    EXPECT_FALSE(log.contains("iNotify: doSelect failed"));
    EXPECT_TRUE(log.contains("FSMonitor Thread exited"));
    monitor.reset();
}

TEST(FSMonitorTest, LinkedFoldersAreNotWatched)
{
    FerryTest::TempDir dir;
    FerryTest::TempDir elsewhere;
    dir.write("a/b/f.txt", "x");
    elsewhere.write("shared/deep/s.txt", "x");
    ASSERT_EQ(0, symlink((dir / "a").c_str(), (dir / "a/b/up").c_str()));
    ASSERT_EQ(0, symlink((elsewhere / "shared").c_str(), (dir / "a/linked").c_str()));
    FerryTest::LogCapture log({"FSMonitor", "Sync"});
    FerryTest::FaultyScanFileSystem fs;
    Poco::NotificationQueue queue;
    FSMonitor monitor(dir.path(), &queue, fs);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(watching(log));
    monitor.shutdown();
    EXPECT_EQ(1, log.count("Watching: 3 folders for changes"));
    // Each folder is read once; neither the way back up nor the folder
    // elsewhere is descended: the scan does not sync what lies behind a link.
    const std::map<std::string, int> expected = {{dir.path(), 1}, {dir / "a", 1}, {dir / "a/b", 1}};
    EXPECT_EQ(expected, fs.listings());
    EXPECT_FALSE(log.contains("addWatches:"));
}

TEST(FSMonitorTest, DestructorStopsAndJoinsTheThread)
{
    FerryTest::TempDir dir;
    FerryTest::LogCapture log({"FSMonitor", "Sync"});
    Poco::NotificationQueue queue;
    {
        FSMonitor monitor(dir.path(), &queue);
        ASSERT_TRUE(monitor.startup());
        ASSERT_TRUE(watching(log));
    }
    EXPECT_EQ(1, log.count("FSMonitor Thread exited"));
    // Nothing is left that could still post a notice.
    dir.write("after.txt", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, queue.size());
}

// A stop that comes while the thread is already on its way out still waits
// for its end: nothing of the monitor is freed under it.
TEST(FSMonitorTest, AStopRightAfterTheStartJoinsTheThread)
{
    FerryTest::TempDir dir;
    dir.write("a/b/f.txt", "x");
    FerryTest::LogCapture log({"FSMonitor", "Sync"});
    Poco::NotificationQueue queue;
    for (int i = 0; i < 200; ++i)
    {
        std::unique_ptr<FSMonitor> monitor(new FSMonitor(dir.path(), &queue));
        ASSERT_TRUE(monitor->startup());
        EXPECT_TRUE(monitor->shutdown());
        monitor.reset();
    }
    EXPECT_EQ(200, log.count("FSMonitor Thread exited"));
}

TEST(FSMonitorTest, DescriptorsAreClosedOnExec)
{
    FerryTest::TempDir dir;
    FerryTest::LogCapture log({"FSMonitor", "Sync"});
    Poco::NotificationQueue queue;
    const std::map<int, std::string> before = openDescriptors();
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(watching(log));
    int inotify = 0;
    int pipes = 0;
    for (const auto& fd : openDescriptors())
    {
        if (before.count(fd.first))
            continue;
        inotify += fd.second == "anon_inode:inotify" ? 1 : 0;
        pipes += fd.second.compare(0, 5, "pipe:") == 0 ? 1 : 0;
        EXPECT_NE(0, fcntl(fd.first, F_GETFD) & FD_CLOEXEC) << fd.second;
    }
    EXPECT_EQ(1, inotify);
    EXPECT_EQ(2, pipes);
    monitor.shutdown();
}

TEST(FSMonitorTest, QueueOverflowAsksForARescanAndNewWatches)
{
    FerryTest::TempDir dir;
    FerryTest::LogCapture log({"FSMonitor", "Sync"});
    Poco::NotificationQueue queue;
    FSMonitor monitor(dir.path(), &queue);
    // What the kernel reads out once its event queue overflowed.
    alignas(struct inotify_event) char batch[sizeof(struct inotify_event)] = {};
    struct inotify_event* overflow = reinterpret_cast<struct inotify_event*>(batch);
    overflow->wd = -1;
    overflow->mask = IN_Q_OVERFLOW;
    EXPECT_EQ(10, monitor.examineEvents(-1, batch, sizeof(batch)));
    EXPECT_TRUE(takeNotice(queue, 0));

    // While a notice waits, none is added; the watches are still rebuilt.
    queue.enqueueNotification(new DirChangeNotification);
    EXPECT_EQ(10, monitor.examineEvents(-1, batch, sizeof(batch)));
    EXPECT_EQ(1, queue.size());
}
