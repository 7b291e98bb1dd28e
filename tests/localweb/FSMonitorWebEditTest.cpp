// The web-edit folder's monitor: it sees a new edit folder and the saves in
// it, keeps out of links, and stops cleanly also when its inotify or its pipe
// could not be set up.
#include <cerrno>
#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/NotificationQueue.h>
#include "localweb/FSMonitorWebEdit.h"
#include "scan/DirChangeNotification.h"
#include "scan/FaultyScanFileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace FerryTest;
using Varmel::Sync::FSMonitorWebEdit;

namespace {

bool takeNotice(Poco::NotificationQueue& queue, long millis = 3000)
{
    Poco::AutoPtr<Poco::Notification> notice(queue.waitDequeueNotification(millis));
    return !notice.isNull() && dynamic_cast<Varmel::Sync::DirChangeNotification*>(notice.get()) != nullptr;
}

bool logged(const LogCapture& log, const std::string& prefix)
{
    for (int i = 0; i < 300 && !log.contains(prefix); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return log.contains(prefix);
}

// A monitor whose pipe or inotify instance cannot be made.
class FailingMonitor : public FSMonitorWebEdit
{
public:
    FailingMonitor(const std::string& root, Poco::NotificationQueue* queue, bool pipeFails, bool inotifyFails)
        : FSMonitorWebEdit(root, queue), m_pipeFails(pipeFails), m_inotifyFails(inotifyFails)
    {
    }
    ~FailingMonitor() override { shutdown(); }

protected:
    int createPipe(int fds[2]) override
    {
        errno = EMFILE;
        return m_pipeFails ? -1 : FSMonitorWebEdit::createPipe(fds);
    }
    int createInotify() override
    {
        errno = EMFILE;
        return m_inotifyFails ? -1 : FSMonitorWebEdit::createInotify();
    }

private:
    const bool m_pipeFails;
    const bool m_inotifyFails;
};

// Holds back SIGPIPE for the calling thread while it lives, so that a test
// can see whether a write of that thread raised it.
class HeldBrokenPipe
{
public:
    HeldBrokenPipe()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &m_saved);
        drain();
    }
    ~HeldBrokenPipe()
    {
        drain();
        pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
    }
    bool raised() const
    {
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    }

private:
    static void drain()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const struct timespec none = {0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE)
        {
        }
    }

    sigset_t m_saved;
};

class FSMonitorWebEditTest : public ::testing::Test
{
protected:
    LogCapture log{{"FSMonitorWebEdit", "Sync"}};
    TempDir dir;
    Poco::NotificationQueue queue;
};

} // namespace

TEST_F(FSMonitorWebEditTest, SeesANewEditFolderAndTheSavesInIt)
{
    FSMonitorWebEdit monitor(dir.path(), &queue);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(logged(log, "Watching: 1 folders for changes"));
    EXPECT_TRUE(log.contains("FS Monitoring  " + dir.path()));

    // A launch: the folder and the downloaded file in it at once.
    dir.write("edit/report.docx", "hello");
    EXPECT_TRUE(takeNotice(queue));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.clear();

    // The user saves, many writes at once: one notice while it waits.
    for (int i = 0; i < 50; ++i)
        dir.write("edit/report.docx", "edited " + std::to_string(i));
    EXPECT_TRUE(takeNotice(queue));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(queue.size(), 1);
    queue.clear();

    // A save through a new name and a rename.
    dir.write("edit/report.tmp", "saved");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.clear();
    Poco::File(dir / "edit/report.tmp").renameTo(dir / "edit/report.docx");
    EXPECT_TRUE(takeNotice(queue));

    monitor.shutdown();
    EXPECT_TRUE(log.contains("FSMonitorWebEdit Thread exited"));
}

TEST_F(FSMonitorWebEditTest, LinksAreNotFollowed)
{
    TempDir elsewhere;
    elsewhere.write("inner/a.txt", "x");
    dir.write("edit/report.docx", "x");
    ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (dir / "edit/link").c_str()));
    FaultyScanFileSystem fileSystem;
    FSMonitorWebEdit monitor(dir.path(), &queue, fileSystem);
    ASSERT_TRUE(monitor.startup());
    ASSERT_TRUE(logged(log, "Watching: 2 folders for changes"));
    const std::map<std::string, int> listed = {{dir.path(), 1}, {dir / "edit", 1}};
    EXPECT_EQ(listed, fileSystem.listings());

    elsewhere.write("inner/a.txt", "changed");
    elsewhere.write("b.txt", "new");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, queue.size());
    monitor.shutdown();
}

TEST_F(FSMonitorWebEditTest, FailedInotifyLeavesNoPipeForShutdownToBreak)
{
    HeldBrokenPipe held;
    {
        FailingMonitor monitor(dir.path(), &queue, false, true);
        ASSERT_TRUE(monitor.startup());
        ASSERT_TRUE(logged(log, "inotify init failed with errno 24"));
        EXPECT_TRUE(monitor.shutdown());
        EXPECT_TRUE(monitor.shutdown());
    }
    EXPECT_FALSE(held.raised());
    EXPECT_TRUE(log.contains("FSMonitorWebEdit Thread exited"));
    EXPECT_EQ(0, queue.size());
}

TEST_F(FSMonitorWebEditTest, FailedPipeLeavesNothingToStop)
{
    FailingMonitor monitor(dir.path(), &queue, true, false);
    EXPECT_FALSE(monitor.startup());
    EXPECT_TRUE(log.contains("FSMonitorWebEdit:: pipe creation failed!"));
    EXPECT_TRUE(monitor.shutdown());
    EXPECT_FALSE(log.contains("FS Linux Monitor process starting"));
}
