#include <chrono>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/NotificationQueue.h>

#include "scan/DirChangeNotification.h"
#include "scan/FSMonitor.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Varmel::Sync;

namespace {

// Waits up to a few seconds for the queue to hold a notice and takes it.
bool takeNotice(Poco::NotificationQueue& queue, long millis = 3000)
{
    Poco::AutoPtr<Poco::Notification> notice(queue.waitDequeueNotification(millis));
    return !notice.isNull() && dynamic_cast<DirChangeNotification*>(notice.get()) != nullptr;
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
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(monitor->shutdown());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(1, log.count("iNotify: doselect time to die"));
    EXPECT_FALSE(log.contains("iNotify: doSelect failed"));
    EXPECT_TRUE(log.contains("FSMonitor Thread exited"));
    monitor.reset();
}

TEST(FSMonitorTest, LinkLoopsAreWatchedOnce)
{
    FerryTest::TempDir dir;
    dir.write("a/b/f.txt", "x");
    ASSERT_EQ(0, symlink((dir / "a").c_str(), (dir / "a/b/up").c_str()));
    FerryTest::LogCapture log({"FSMonitor", "Sync"});
    Poco::NotificationQueue queue;
    FSMonitor monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    for (int i = 0; i < 300 && !log.contains("Watching: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, log.count("Watching: 3 folders for changes"));
    monitor.shutdown();
}
