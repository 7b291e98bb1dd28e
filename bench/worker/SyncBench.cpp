// Driver of sync_bench.sh. One program, several roles; every client role
// prints one line of numbers, seconds first.
//   serve <dataDir> <rounds>     the loopback test server: accounts "small",
//                                "large" (and "tiny") and "tracked" with the files already
//                                below <dataDir>, and empty upload accounts
//                                "<set>-up-<r>" and "<set>-base-<r>" for r in
//                                1..rounds, plus "latency"; prints its URL
//   make <folder> <set> [count]  writes a file set: small (10,000 files of
//                                4 KiB in 100 folders), large (50 files of
//                                20.48 MiB, 1 GiB in all), tracked (count
//                                files of 16 bytes in folders of 1,000)
//   base-down <url> <account> <threads> <set> <dir> [count]
//   base-up <url> <account> <threads> <set> <dir> [count]
//                                the baseline: the same transfers through the
//                                same HTTP client, as many at once as the
//                                worker runs, without any sync bookkeeping
//   sync-down <url> <account> <threads> <work>
//   sync-up <url> <account> <threads> <work>
//                                the sync worker's first sync of an empty
//                                sync root, or of a full one to an empty area;
//                                prints seconds, peak RSS in KiB, tracked
//                                files and the resident memory per tracked
//                                file in bytes
//   idle <url> <account> <work> <runs>
//                                idle cycles of a worker on a synced root:
//                                prints the seconds of each
//   idle-base <url> <account> <work> <runs>
//                                the baseline of an idle cycle: one scan of
//                                the root and one delta request
//   latency <url> <account> <work> <writes>
//                                a worker on its own thread with its change
//                                monitor: seconds from each local write to the
//                                file being on the server
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include "connector/QSConnector.h"
#include "scan/FolderCacheActivity.h"
#include "server/TestServer.h"
#include "store/FSSyncDB.h"
#include "worker/FSWorker.h"
#include "worker/ManualWorkerClock.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// One file of a set: its folder below the area and its name.
struct Item
{
    std::string folder;
    std::string name;
    std::size_t size;
};

std::vector<Item> fileSet(const std::string& set, long count)
{
    std::vector<Item> items;
    if (set == "small")
        for (int i = 0; i < 10000; ++i)
            items.push_back({"D" + std::to_string(i / 100), "f" + std::to_string(i) + ".bin", 4096});
    else if (set == "tiny") // a quick check of the script
        for (int i = 0; i < 100; ++i)
            items.push_back({"D" + std::to_string(i / 10), "f" + std::to_string(i) + ".bin", 4096});
    else if (set == "large")
        for (int i = 0; i < 50; ++i)
            items.push_back({"Big", "b" + std::to_string(i) + ".bin", 21474836});
    else if (set == "tracked")
        for (long i = 0; i < count; ++i)
            items.push_back({"T" + std::to_string(i / 1000), "t" + std::to_string(i) + ".txt", 16});
    return items;
}

void writeFile(const std::string& path, std::size_t size, std::size_t seed)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    Poco::FileOutputStream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int make(const std::string& folder, const std::string& set, long count)
{
    std::size_t seed = 0;
    for (const Item& item : fileSet(set, count))
    {
        Poco::File(folder + "/" + item.folder).createDirectories();
        writeFile(folder + "/" + item.folder + "/" + item.name, item.size, ++seed);
    }
    return 0;
}

int serve(const std::string& dataDir, int rounds)
{
    FerryTest::TestServer::Options options;
    options.dataDir = dataDir;
    options.maxThreads = 64;
    FerryTest::TestServer server(options);
    for (const char* name : {"tiny", "small", "large", "tracked", "latency"})
        server.addAccount(name, name);
    for (const char* set : {"tiny", "small", "large"})
        for (int r = 1; r <= rounds; ++r)
            for (const char* kind : {"up", "base"})
            {
                const std::string name = std::string(set) + "-" + kind + "-" + std::to_string(r);
                server.addAccount(name, name);
            }
    server.loadFromDisk();
    std::cout << server.url() << std::endl;
    Poco::Event forever;
    forever.wait();
    return 0;
}

RecordList settingsFor(const std::string& url, const std::string& account, int threads)
{
    return RecordList{RecordPtr(new Record{{"url", url},
                                           {"profile", account},
                                           {"password", account},
                                           {"hostname", "bench-host"},
                                           {"friendlyname", "Bench"},
                                           {"maxthreads", std::to_string(threads)}})};
}

Quellstor::QSConnectorPtr login(const std::string& url, const std::string& account)
{
    bool loggedIn = false;
    Quellstor::QSConnectorPtr connector =
        Quellstor::initializeConnectionToServer(settingsFor(url, account, 1), loggedIn, true);
    return loggedIn ? connector : Quellstor::QSConnectorPtr();
}

// The baseline: the items shared out over `threads` threads, each with a
// connector copy of its own, as the worker's transfer pool does.
int baseline(bool up, const std::string& url, const std::string& account, int threads, const std::string& set,
             const std::string& dir, long count)
{
    Quellstor::QSConnectorPtr connector = login(url, account);
    if (!connector)
        return 1;
    const std::vector<Item> items = fileSet(set, count);
    const std::string area = "/" + account;
    const auto start = Clock::now();
    std::vector<std::string> folders;
    for (const Item& item : items)
        if (folders.empty() || folders.back() != item.folder)
            folders.push_back(item.folder);
    for (const std::string& folder : folders)
    {
        if (up)
            connector->createRemoteFolder(folder, area, "");
        else
            Poco::File(dir + "/" + folder).createDirectories();
    }
    std::atomic<std::size_t> next(0);
    std::atomic<int> failed(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            Quellstor::QSConnector own(*connector);
            Poco::Event cancel;
            for (std::size_t i = next++; i < items.size(); i = next++)
            {
                const Item& item = items[i];
                const std::string local = dir + "/" + item.folder + "/" + item.name;
                std::string error;
                bool ok;
                if (!up)
                    ok = own.downloadFile(area + "/" + item.folder, item.name, local, error, "sync", nullptr, -1, -1);
                else if (item.size > 20971520)
                    ok = own.chunkedUploadFile(area + "/" + item.folder, local, error, cancel, "sync", 20971520, "", "");
                else
                    ok = own.uploadFile(area + "/" + item.folder, local, error, "sync", -1, "");
                if (!ok)
                    ++failed;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    std::cout << secondsSince(start) << " " << statusKiB("VmHWM") << std::endl;
    return failed == 0 ? 0 : 1;
}

// A worker driven on this thread with a clock that never waits, so that only
// its work is timed.
class DrivenWorker
{
public:
    DrivenWorker(const std::string& url, const std::string& account, int threads, const std::string& work)
        : m_settings(settingsFor(url, account, threads))
    {
        Poco::File(work + "/sync/My Files").createDirectories();
        Poco::File(work + "/data").createDirectories();
        m_db.reset(new Varmel::Sync::FSSyncDB);
        m_db->openDB(work + "/data/syncclient.db", "");
        Varmel::Sync::WorkerServices services;
        services.clock = &m_clock;
        services.scan.clock = &m_clock;
        services.ownThread = false;
        m_worker.reset(new Varmel::Sync::FSWorker(work + "/sync", work + "/data", m_db, false, services));
        m_ready = m_worker->startup(m_settings, true, "Network Folders", "Team Folder", "");
    }
    ~DrivenWorker() { m_worker->shutdown(); }

    bool ready() const { return m_ready; }
    Varmel::Sync::FSWorker& worker() { return *m_worker; }
    Varmel::Sync::FSSyncDB& db() { return *m_db; }

    // Turns of the loop until nothing is left to do.
    bool settle(int maxTurns = 200)
    {
        for (int i = 0; i < maxTurns; ++i)
        {
            m_worker->runOnce();
            if (Varmel::Sync::FolderCacheActivity* scan = m_worker->folderCheckActivity())
                scan->activity().wait();
            if (!m_worker->folderCheckActivity() && !m_worker->localChangesPending() && !m_worker->scanRequested() &&
                !m_worker->rescanRequested() && m_worker->queue().empty())
                return true;
        }
        return false;
    }

private:
    RecordList m_settings;
    FerryTest::ManualWorkerClock m_clock;
    boost::shared_ptr<Varmel::Sync::FSSyncDB> m_db;
    std::unique_ptr<Varmel::Sync::FSWorker> m_worker;
    bool m_ready = false;
};

int firstSync(const std::string& url, const std::string& account, int threads, const std::string& work)
{
    const long before = statusKiB("VmRSS");
    const auto start = Clock::now();
    DrivenWorker driven(url, account, threads, work);
    if (!driven.ready() || !driven.settle())
        return 1;
    const double seconds = secondsSince(start);
    driven.db().updateStats();
    const long long tracked = driven.db().getTotalFSFiles();
    const long after = statusKiB("VmRSS");
    std::cout << seconds << " " << statusKiB("VmHWM") << " " << tracked << " "
              << (tracked > 0 ? (after - before) * 1024.0 / static_cast<double>(tracked) : 0.0) << std::endl;
    return 0;
}

int idle(const std::string& url, const std::string& account, const std::string& work, int runs)
{
    DrivenWorker driven(url, account, 1, work);
    if (!driven.ready() || !driven.settle())
        return 1;
    for (int run = 0; run < runs; ++run)
    {
        const auto start = Clock::now();
        // What the change monitor posts; with nothing changed the cycle is a
        // scan and one poll of the server.
        driven.worker().fileChanged();
        driven.worker().checkForFSChanges();
        if (!driven.settle())
            return 1;
        std::cout << secondsSince(start) << std::endl;
    }
    return 0;
}

int idleBaseline(const std::string& url, const std::string& account, const std::string& work, int runs)
{
    Quellstor::QSConnectorPtr connector = login(url, account);
    if (!connector)
        return 1;
    boost::shared_ptr<Varmel::Sync::FSSyncDB> db(new Varmel::Sync::FSSyncDB);
    db->openDB(work + "/data/syncclient.db", "");
    std::string status;
    db->getStatusSet("/" + account, status);
    FerryTest::ManualWorkerClock clock;
    Varmel::Sync::ScanServices services;
    services.clock = &clock;
    for (int run = 0; run < runs; ++run)
    {
        const auto start = Clock::now();
        Varmel::Sync::FolderCacheActivity scan(work + "/sync", db, "bench-host", "Bench", "Linux", account,
                                               "Network Folders", "Team Folder", "", false,
                                               settingsFor(url, account, 1), services);
        scan.start();
        scan.activity().wait();
        // One delta request with the stored status set, its answer read whole.
        const Poco::URI server(url);
        Poco::Net::HTTPClientSession session(server.getHost(), server.getPort());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST,
                                       "/app/sync/getsyncdelta?path=%2F" + account + "&name=bench-host",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        connector->prepareHTTPRequest(request);
        const std::string form = "status=" + status;
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength(static_cast<std::streamsize>(form.size()));
        session.sendRequest(request) << form;
        Poco::Net::HTTPResponse response;
        std::string answer;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
        std::cout << secondsSince(start) << std::endl;
    }
    return 0;
}

int latency(const std::string& url, const std::string& account, const std::string& work, int writes)
{
    Quellstor::QSConnectorPtr connector = login(url, account);
    {
        // The root synced first, so that the measured writes are the only change.
        DrivenWorker driven(url, account, 1, work);
        if (!connector || !driven.ready() || !driven.settle())
            return 1;
    }
    RecordList settings = settingsFor(url, account, 1);
    boost::shared_ptr<Varmel::Sync::FSSyncDB> db(new Varmel::Sync::FSSyncDB);
    db->openDB(work + "/data/syncclient.db", "");
    Varmel::Sync::FSWorker worker(work + "/sync", work + "/data", db, false);
    if (!worker.startup(settings, true, "Network Folders", "Team Folder", ""))
        return 1;
    // The first cycle of a started worker (folder list, first scan) is not a write's.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    for (int i = 0; i < writes; ++i)
    {
        const std::string name = "lat" + std::to_string(i) + ".txt";
        const auto start = Clock::now();
        writeFile(work + "/sync/My Files/" + name, 100, static_cast<std::size_t>(i));
        const std::string remote = "/" + account + "/" + name;
        while (!connector->remoteFileExists(remote) && secondsSince(start) < 600)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::cout << secondsSince(start) << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    worker.shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string role = args.empty() ? "" : args[0];
    auto number = [&](std::size_t i, long fallback) { return args.size() > i ? std::stol(args[i]) : fallback; };
    if (role == "serve" && args.size() == 3)
        return serve(args[1], static_cast<int>(number(2, 1)));
    if (role == "make" && args.size() >= 3)
        return make(args[1], args[2], number(3, 100000));
    if ((role == "base-down" || role == "base-up") && args.size() >= 6)
        return baseline(role == "base-up", args[1], args[2], static_cast<int>(number(3, 4)), args[4], args[5],
                        number(6, 100000));
    if ((role == "sync-down" || role == "sync-up") && args.size() == 5)
        return firstSync(args[1], args[2], static_cast<int>(number(3, 4)), args[4]);
    if (role == "idle" && args.size() == 5)
        return idle(args[1], args[2], args[3], static_cast<int>(number(4, 5)));
    if (role == "idle-base" && args.size() == 5)
        return idleBaseline(args[1], args[2], args[3], static_cast<int>(number(4, 5)));
    if (role == "latency" && args.size() == 5)
        return latency(args[1], args[2], args[3], static_cast<int>(number(4, 5)));
    std::cerr << "usage: see the head of SyncBench.cpp" << std::endl;
    return 2;
}
