#pragma once
// Two clients of one account, each a sync root, a data folder with its own
// sync database and a worker driven one turn of its loop at a time, sharing
// the test server and a clock that moves only when a loop waits or the test
// says so. syncAll() lets both loops run until the server and both sync
// folders agree; the trees are compared by name, size, content and time.
#include <functional>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <boost/shared_ptr.hpp>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include "core/SyncSettingDefaults.h"
#include "scan/FolderCacheActivity.h"
#include "store/FSSyncDB.h"
#include "support/LogCapture.h"
#include "support/PatternBytes.h"
#include "support/TempDir.h"
#include "worker/FSWorker.h"
#include "ManualWorkerClock.h"
#include "SyncTree.h"
#include "UiEventRecorder.h"
#include "WorkerServerFixture.h"

namespace FerryTest {

class SyncClient
{
public:
    SyncClient(const std::string& base, const RecordList& settings, ManualWorkerClock& clock)
        : m_base(base), m_clock(clock)
    {
        // A map of its own: each client is a machine of its own.
        m_settings.assign(1, RecordPtr(new Record(*settings.front())));
        Poco::File(syncRoot()).createDirectories();
        Poco::File(dataPath()).createDirectories();
        start();
    }
    ~SyncClient() { stop(); }
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    std::string syncRoot() const { return m_base + "/sync"; }
    std::string dataPath() const { return m_base + "/data"; }
    std::string myFiles() const { return syncRoot() + "/My Files"; }
    std::string path(const std::string& relative) const { return myFiles() + "/" + relative; }
    Varmel::Sync::FSWorker& worker() { return *m_worker; }
    boost::shared_ptr<Varmel::Sync::FSSyncDB>& db() { return m_db; }
    Record& settings() { return *m_settings.front(); }
    // The file system the worker places server versions through, from the
    // next start on (null: the real one).
    void useFileSystem(Varmel::Sync::ReplaceFileSystem* fileSystem) { m_fileSystem = fileSystem; }
    // Applied to the services of every worker started from now on (an
    // upload limit of this client's own, a smaller upload piece).
    std::function<void(Varmel::Sync::WorkerServices&)> tuneServices;

    // A worker on the database, as at a program start; the database is
    // opened anew unless keepDatabase. A threaded worker runs its loop on a
    // thread of its own with the real clock, as in the program.
    void start(bool keepDatabase = false, bool threaded = false)
    {
        if (!keepDatabase || !m_db)
        {
            m_db.reset(new Varmel::Sync::FSSyncDB);
            EXPECT_TRUE(m_db->openDB(dataPath() + "/syncclient.db", ""));
        }
        Varmel::Sync::WorkerServices services;
        if (!threaded)
        {
            services.clock = &m_clock;
            services.scan.clock = &m_clock;
        }
        services.ownThread = threaded;
        if (m_fileSystem)
            services.replaceFileSystem = m_fileSystem;
        if (tuneServices)
            tuneServices(services);
        m_worker.reset(new Varmel::Sync::FSWorker(syncRoot(), dataPath(), m_db, false, services));
        EXPECT_TRUE(m_worker->startup(m_settings, false, "Network Folders", "Team Folder", "teamacct"));
    }
    void stop()
    {
        if (m_worker)
            m_worker->shutdown();
        m_worker.reset();
    }
    // The program again on the same folders: a new database object and worker.
    void restart(bool threaded = false)
    {
        stop();
        m_db->closeDB();
        m_db.reset();
        start(false, threaded);
    }

    // --- The sync folder, changed as the user would ---
    // modified: seconds since 1970 (-1: the time of the write), nanoseconds
    // within that second.
    void write(const std::string& relative, const std::string& content, long long modified = -1, long nanos = 0)
    {
        writeFile(path(relative), content, modified, nanos);
    }
    // Anywhere below the sync root ("Shared with Me/...", "Team Folder/...").
    void writeFile(const std::string& file, const std::string& content, long long modified = -1, long nanos = 0)
    {
        Poco::File(file.substr(0, file.rfind('/'))).createDirectories();
        {
            Poco::FileOutputStream out(file, std::ios::binary | std::ios::trunc);
            out << content;
        }
        if (modified >= 0)
        {
            struct timespec times[2] = {{static_cast<time_t>(modified), nanos}, {static_cast<time_t>(modified), nanos}};
            EXPECT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0)) << file;
        }
    }
    void mkdir(const std::string& relative) { Poco::File(path(relative)).createDirectories(); }
    void remove(const std::string& relative) { Poco::File(path(relative)).remove(true); }
    void rename(const std::string& from, const std::string& to) { Poco::File(path(from)).renameTo(path(to)); }
    std::string read(const std::string& relative) const { return readFile(path(relative)); }
    std::string readFile(const std::string& file) const
    {
        if (::access(file.c_str(), F_OK) != 0)
            return "<missing>";
        std::string content;
        Poco::FileInputStream in(file, std::ios::binary);
        Poco::StreamCopier::copyToString(in, content);
        return content;
    }
    bool exists(const std::string& relative) const
    {
        struct stat status;
        return ::lstat(path(relative).c_str(), &status) == 0;
    }
    SyncTree tree(bool withConflictCopies = false) const { return SyncTree::local(myFiles(), withConflictCopies); }

    // --- The loop ---
    // One turn; a scan it starts is waited for.
    void turn()
    {
        m_worker->runOnce();
        if (Varmel::Sync::FolderCacheActivity* scan = m_worker->folderCheckActivity())
            scan->activity().wait();
    }
    // Turns until nothing is left to do; false when that did not happen.
    bool settle(int maxTurns = 60)
    {
        for (int i = 0; i < maxTurns; ++i)
        {
            turn();
            if (!m_worker->folderCheckActivity() && !m_worker->localChangesPending() && !m_worker->scanRequested() &&
                !m_worker->rescanRequested() && m_worker->queue().empty())
                return true;
        }
        return false;
    }

private:
    std::string m_base;
    ManualWorkerClock& m_clock;
    RecordList m_settings;
    boost::shared_ptr<Varmel::Sync::FSSyncDB> m_db;
    std::unique_ptr<Varmel::Sync::FSWorker> m_worker;
    Varmel::Sync::ReplaceFileSystem* m_fileSystem = nullptr;
};

// The settings both clients run under.
enum class ClientSettings
{
    // Folder renames told by inode, and modification times kept with the records.
    Tuned,
    // What the program starts with when the user configures nothing.
    ProgramDefaults
};

inline std::ostream& operator<<(std::ostream& out, ClientSettings settings)
{
    return out << (settings == ClientSettings::Tuned ? "Tuned" : "ProgramDefaults");
}

// "<case>_<settings>" for a suite over a table and the settings.
template <class Param>
std::string caseAndSettings(const ::testing::TestParamInfo<Param>& info)
{
    std::ostringstream name;
    name << std::get<0>(info.param) << "_" << std::get<1>(info.param);
    return name.str();
}

class TwoClientFixture : public WorkerServerFixture
{
protected:
    explicit TwoClientFixture(ClientSettings kind = ClientSettings::Tuned) : log({"Sync", "", "FolderCacheActivity"})
    {
        // The team folder as the program names it in the settings and at the
        // worker's start alike.
        config()["teamfoldername"] = "Team Folder";
        config()["teamfolderaccount"] = "teamacct";
        if (kind == ClientSettings::ProgramDefaults)
        {
            for (const auto& entry : Varmel::Defs::syncEngineDefaults())
                config()[entry.first] = entry.second;
        }
        else
        {
            // Folder renames are told from new folders by the inode kept with the record.
            config()["usenewrenamelogic"] = "1";
            config()["maxthreads"] = "4";
            config()["checkmodtime"] = "1";
            config()["checkcrc"] = "0";
        }
        a.reset(new SyncClient(dir / "a", settings, clock));
        RecordList second{RecordPtr(new Record(*settings.front()))};
        (*second.front())["hostname"] = "host-2";
        (*second.front())["friendlyname"] = "Ann's desktop";
        (*second.front())["RMC_CLIENT_ID"] = "cid-2";
        b.reset(new SyncClient(dir / "b", second, clock));
    }
    ~TwoClientFixture() override
    {
        a.reset();
        b.reset();
    }

    // Both loops, in turns, until the server and both sync folders agree.
    // Each round tells both workers that files changed (as the change
    // monitor would) and lets every poll interval, penalties included, pass.
    // True when the last round left both workers with nothing to do.
    // bFirst: B takes its turn before A in every round.
    bool syncAll(int rounds = 3, bool bFirst = false, const std::function<void()>& afterEachClient = {})
    {
        bool settled = false;
        for (int round = 0; round < rounds; ++round)
        {
            settled = true;
            for (SyncClient* client : {bFirst ? b.get() : a.get(), bFirst ? a.get() : b.get()})
            {
                clock.advance(20 * 120 + 1);
                client->worker().checkForFSChanges();
                settled = client->settle() && settled;
                if (afterEachClient)
                    afterEachClient();
            }
        }
        return settled;
    }

    SyncTree serverTree() { return SyncTree::server(server, USER, own); }

    // Both sync folders equal the server's tree.
    void expectAllEqual()
    {
        const SyncTree remote = serverTree();
        for (SyncClient* client : {a.get(), b.get()})
        {
            const SyncTree local = client->tree();
            EXPECT_TRUE(local == remote) << (client == a.get() ? "A" : "B") << " | server\n"
                                         << local.differences(remote);
        }
    }

    std::string serverRead(const std::string& relative)
    {
        std::string content;
        server.readFile(USER, own + "/" + relative, content);
        return content;
    }

    // Scans the client's sync folder to the end and makes its change list the worker's.
    static void scan(SyncClient& client)
    {
        client.worker().restartFolderCheckActivity();
        Varmel::Sync::FolderCacheActivity* activity = client.worker().folderCheckActivity();
        ASSERT_NE(nullptr, activity);
        activity->activity().wait();
        client.worker().sendList().clear();
        activity->getChangeList(client.worker().sendList());
    }

    // Every place a text is kept: the server, each client's file and the
    // conflict copies beside it.
    std::vector<std::string> placesOf(const std::string& file, const std::string& text)
    {
        std::vector<std::string> places;
        if (serverRead(file) == text)
            places.push_back("server");
        for (SyncClient* client : {a.get(), b.get()})
        {
            const std::string side = client == a.get() ? "A" : "B";
            if (client->read(file) == text)
                places.push_back(side);
            for (const std::string& copy : conflictCopies(*client, file))
                if (copy == text)
                    places.push_back(side + " conflict copy");
        }
        return places;
    }

    // Conflict copies of a file beside it, by content.
    std::vector<std::string> conflictCopies(SyncClient& client, const std::string& relative)
    {
        std::vector<std::string> contents;
        const std::string::size_type slash = relative.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
        const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        const std::string base = name.substr(0, name.rfind('.'));
        const SyncTree all = SyncTree::local(folder.empty() ? client.myFiles() : client.path(folder), true);
        for (const auto& entry : all.entries)
            if (entry.first.find('/') == std::string::npos && entry.first.compare(0, base.size() + 10, base + "(Conflict_") == 0)
                contents.push_back(entry.second.content);
        return contents;
    }

    const std::string own = std::string("/") + USER;
    TempDir dir;
    ManualWorkerClock clock;
    UiEventRecorder events;
    LogCapture log;
    std::unique_ptr<SyncClient> a;
    std::unique_ptr<SyncClient> b;
};

} // namespace FerryTest
