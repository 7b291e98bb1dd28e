#pragma once
// End-to-end sync tests: a sync root and a data folder, the test server with
// one account, and a worker of that account driven one pass at a time on the
// test thread. The account's own area on the server ("/<account>") is the sync
// folder "My Files" below the sync root; helpers change the server tree as
// another client would, change the local tree as the user would, and compare
// the two trees (names, sizes, contents, times).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include "server/SyncEndpoints.h"
#include "SyncTree.h"
#include "WorkerFixture.h"

namespace FerryTest {

class SyncFixture : public WorkerFixture
{
protected:
    // Server times of the changes the helpers make: a fresh minute each, so
    // that every change differs from the one before in time as well.
    static constexpr long long FIRST_CHANGE_TIME = 1600000000;

    SyncFixture() : own(std::string("/") + USER), m_changeClock(*this)
    {
        fileClock = &m_changeClock;
        worker = startedWorker();
    }
    ~SyncFixture() override
    {
        if (worker)
            worker->shutdown();
    }

    // One server-to-local half of the cycle, as the loop runs it.
    bool pass() { return worker->doSyncFromServer(); }

    // A new worker on the same sync root and data folder, as after a restart.
    void restartWorker()
    {
        if (worker)
            worker->shutdown();
        worker.reset();
        worker = startedWorker();
    }

    // --- Paths ---
    std::string serverPath(const std::string& relative) const { return own + "/" + relative; }
    std::string myFiles() const { return syncRoot() + "/My Files"; }
    std::string localPath(const std::string& relative) const { return myFiles() + "/" + relative; }
    std::string cacheFolder() const { return dataPath() + "/.cache"; }

    // --- The server tree, changed as another client would ---
    // Returns the change's server time (seconds since 1970).
    long long serverWrite(const std::string& relative, const std::string& content, long long modified = -1)
    {
        if (modified < 0)
            modified = nextChangeTime();
        EXPECT_TRUE(server.putFile(USER, serverPath(relative), content, modified)) << relative;
        return modified;
    }
    void serverMkdir(const std::string& relative) { EXPECT_TRUE(server.makeFolder(USER, serverPath(relative))); }
    void serverRemove(const std::string& relative)
    {
        EXPECT_TRUE(server.removeItem(USER, serverPath(relative))) << relative;
    }
    void serverMove(const std::string& from, const std::string& to)
    {
        EXPECT_TRUE(server.moveItem(USER, serverPath(from), serverPath(to))) << from;
    }
    void serverMeta(const std::string& relative, const std::string& friendly, const std::string& flags,
                    const std::string& attribs = std::string())
    {
        EXPECT_TRUE(server.setItemMeta(USER, serverPath(relative), friendly, flags, attribs)) << relative;
    }
    std::string serverRead(const std::string& relative)
    {
        std::string content;
        server.readFile(USER, serverPath(relative), content);
        return content;
    }
    long long nextChangeTime() { return FIRST_CHANGE_TIME + 60 * m_changes++; }

    // --- The local tree, changed as the user would ---
    // modified: seconds since 1970 (and nanos into that second); -1 leaves
    // the time of the write.
    void writeLocal(const std::string& relative, const std::string& content, long long modified = -1,
                    long nanos = 0)
    {
        const std::string path = localPath(relative);
        Poco::File(path.substr(0, path.rfind('/'))).createDirectories();
        {
            Poco::FileOutputStream out(path, std::ios::binary | std::ios::trunc);
            out << content;
        }
        if (modified >= 0)
            setLocalTime(relative, modified, nanos);
    }
    void setLocalTime(const std::string& relative, long long modified, long nanos = 0)
    {
        const struct timespec at = {static_cast<time_t>(modified), nanos};
        const struct timespec times[2] = {at, at};
        EXPECT_EQ(0, ::utimensat(AT_FDCWD, localPath(relative).c_str(), times, 0)) << relative;
    }
    std::string readLocal(const std::string& relative) const
    {
        std::string content;
        Poco::FileInputStream in(localPath(relative), std::ios::binary);
        Poco::StreamCopier::copyToString(in, content);
        return content;
    }
    bool localExists(const std::string& relative) const
    {
        struct stat status;
        return ::lstat(localPath(relative).c_str(), &status) == 0;
    }
    long long localTime(const std::string& relative) const
    {
        struct stat status;
        return ::lstat(localPath(relative).c_str(), &status) == 0 ? static_cast<long long>(status.st_mtim.tv_sec)
                                                                 : -1;
    }

    // --- Status sets ---
    std::string storedStatus() { return storedStatus(own); }
    std::string storedStatus(const std::string& folder)
    {
        std::string status;
        db->getStatusSet(folder, status);
        return status;
    }
    std::string serverStatus() { return serverStatus(own); }
    std::string serverStatus(const std::string& folder)
    {
        for (const auto& f : server.sync().folders(USER))
            if (f.path == folder)
                return f.statusSet;
        return std::string();
    }

    // --- Trees ---
    SyncTree localTree(bool withConflictCopies = false) const { return SyncTree::local(myFiles(), withConflictCopies); }
    SyncTree serverTree() { return SyncTree::server(server, USER, own); }
    // The local tree equals the server's, and the stored status set the server's.
    void expectInStep()
    {
        const SyncTree local = localTree();
        const SyncTree remote = serverTree();
        EXPECT_TRUE(local == remote) << "local | server\n" << local.differences(remote);
        EXPECT_EQ(serverStatus(), storedStatus());
    }

    const std::string own;
    std::unique_ptr<Varmel::Sync::FSWorker> worker;

private:
    // The clock the user's saves are dated by here: the helpers' own, half a
    // minute after the latest change they made. An upload is confirmed after
    // the change it sends and before the next one, as on a machine whose
    // user saves a minute apart.
    class ChangeClock : public Varmel::Sync::WorkerClock
    {
    public:
        explicit ChangeClock(SyncFixture& fixture) : m_fixture(fixture) {}
        Poco::Timestamp now() override
        {
            return Poco::Timestamp::fromEpochTime(
                static_cast<std::time_t>(FIRST_CHANGE_TIME + 60 * m_fixture.m_changes - 30));
        }
        Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) override
        {
            return Varmel::Sync::WorkerClock::system().waitForNotification(queue, milliseconds);
        }
        bool waitForEvent(Poco::Event& event, long milliseconds) override
        {
            return Varmel::Sync::WorkerClock::system().waitForEvent(event, milliseconds);
        }

    private:
        SyncFixture& m_fixture;
    };

    int m_changes = 0;
    ChangeClock m_changeClock;
};

} // namespace FerryTest
