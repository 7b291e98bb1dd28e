// Driver of worker_bench.sh: the sync worker (subject) against a bare Poco
// client (baseline) on the standalone loopback test server. Roles:
//   fill <dir> <count> <bytes> [shape]
//       writes count files "f000000.bin"... of pseudo-random bytes, dated in
//       the past; shape "flat" (default) puts them all in dir, "AxBxC" makes
//       a tree of A folders, B in each of them and C in each of those (3
//       levels, A + AB + ABC folders) and deals the files out over all of them
//   down worker|plain|careful <url> <account> <password> <run dir> <threads> <server dir>
//       the first sync down of the account's own folder into a fresh run
//       folder; plain fetches the files found in server dir (listed before
//       the clock starts) with threads connections, after making their
//       folders; careful does the same and writes each file as durably as
//       the worker (temporary file, fsync, rename)
//   up worker|plain <url> <account> <password> <run dir> <threads>
//       the first sync up of the files already in "<run dir>/sync/My Files";
//       plain makes the folders on the server first, then sends the files
//   many <url> <account> <password> <run dir> <threads> <pairs>
//       first sync down of a large account, resident memory per tracked file,
//       then pairs of idle cycles: the worker's scan and server pass against
//       a bare walk of the tree and one delta request
//   latency <url> <account> <password> <run dir> <server dir> <samples> <bytes>
//       the worker on its own thread with change notifications: the time from
//       a local write until the file is complete in server dir
// down and up print "<seconds> <files> <bytes> <peak RSS KiB>"; many and
// latency print labelled lines (see the script). With BENCH_PHASES set, up
// also tells on standard error how its time went: the first server pass, the
// scan, the upload pass and the server pass after it.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include "BenchWorker.h"
#include "PlainClient.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB, as the kernel counts it.
long statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Heap bytes the program holds (in KiB), whatever the allocator keeps
// beyond that: resident memory above it is memory freed but not handed back.
long heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

struct Tree
{
    long long files = 0;
    long long bytes = 0;
    std::vector<std::string> paths;
    // Folders below the walked one, parents before their children.
    std::vector<std::string> folders;
};

// Every regular file below dir, each one stat'ed: a bare scan.
void walk(const std::string& dir, Tree& tree, bool keepPaths)
{
    DIR* handle = ::opendir(dir.c_str());
    if (!handle)
        return;
    while (dirent* entry = ::readdir(handle))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
        {
            if (keepPaths)
                tree.folders.push_back(path);
            walk(path, tree, keepPaths);
        }
        else if (S_ISREG(info.st_mode))
        {
            ++tree.files;
            tree.bytes += info.st_size;
            if (keepPaths)
                tree.paths.push_back(path);
        }
    }
    ::closedir(handle);
}

Tree walked(const std::string& dir, bool keepPaths = false)
{
    Tree tree;
    walk(dir, tree, keepPaths);
    return tree;
}

// The folders of a tree shape "AxBxC" below dir, parents first; none for "flat".
std::vector<std::string> shapeFolders(const std::string& dir, const std::string& shape)
{
    std::vector<std::string> folders;
    if (shape == "flat")
        return folders;
    std::vector<long> fanOut;
    std::size_t at = 0;
    while (at < shape.size())
    {
        std::size_t used = 0;
        fanOut.push_back(std::stol(shape.substr(at), &used));
        at += used + 1;
    }
    std::vector<std::string> level{dir};
    for (long n : fanOut)
    {
        std::vector<std::string> next;
        for (const std::string& parent : level)
            for (long i = 0; i < n; ++i)
                next.push_back(parent + "/d" + std::to_string(i));
        folders.insert(folders.end(), next.begin(), next.end());
        level.swap(next);
    }
    return folders;
}

int fill(const std::string& dir, long count, long bytes, const std::string& shape)
{
    ::mkdir(dir.c_str(), 0755);
    std::vector<std::string> folders = shapeFolders(dir, shape);
    for (const std::string& folder : folders)
        ::mkdir(folder.c_str(), 0755);
    if (folders.empty())
        folders.push_back(dir);
    unsigned long long state = 0x9e3779b97f4a7c15ULL ^ static_cast<unsigned long long>(count);
    std::vector<char> buffer(static_cast<std::size_t>(std::min(bytes, 1L << 20)));
    for (long i = 0; i < count; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "/f%06ld.bin", i);
        const std::string path = folders[static_cast<std::size_t>(i) % folders.size()] + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (long left = bytes; left > 0;)
        {
            for (char& c : buffer)
            {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                c = static_cast<char>(state);
            }
            const long n = std::min<long>(left, static_cast<long>(buffer.size()));
            out.write(buffer.data(), n);
            left -= n;
        }
        out.close();
        // Files that have been there a while, as on a first sync of an existing folder.
        struct timeval times[2] = {{1704067200, 0}, {1704067200, 0}};
        ::utimes(path.c_str(), times);
        if (!out)
            return 1;
    }
    return 0;
}

// path below root, without root and its slash.
std::string below(const std::string& root, const std::string& path)
{
    return path.size() > root.size() ? path.substr(root.size() + 1) : std::string();
}

std::string parentOf(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string nameOf(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

struct Server
{
    std::string url;
    std::string host;
    unsigned short port = 0;
    explicit Server(const std::string& address) : url(address)
    {
        Poco::URI uri(address);
        host = uri.getHost();
        port = uri.getPort();
    }
};

// Runs job(client, index) for every index below count on threads
// connections of their own, each logged in before the clock starts, after
// prelude(first client) on the clock. The seconds taken, negative when the
// prelude or a job failed.
template <class Prelude, class Job>
double inParallel(const Server& server, const std::string& account, const std::string& password, int threads,
                  std::size_t count, Prelude prelude, Job job)
{
    std::vector<std::unique_ptr<PlainClient>> clients;
    for (int i = 0; i < threads; ++i)
    {
        clients.emplace_back(new PlainClient(server.host, server.port));
        if (!clients.back()->login(account, password))
            return -1;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const Clock::time_point start = Clock::now();
    if (!prelude(*clients.front()))
        return -secondsSince(start);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            for (std::size_t n = next++; n < count && !failed; n = next++)
                if (!job(*clients[i], n))
                    failed = true;
        });
    for (std::thread& t : workers)
        t.join();
    const double seconds = secondsSince(start);
    return failed ? -seconds : seconds;
}

void printRun(double seconds, const Tree& tree)
{
    std::cout << seconds << " " << tree.files << " " << tree.bytes << " " << statusKiB("VmHWM") << std::endl;
}

int down(const std::string& side, const Server& server, const std::string& account, const std::string& password,
         const std::string& runDir, int threads, const std::string& serverDir)
{
    BenchWorker subject(runDir, false);
    if (side == "plain" || side == "careful")
    {
        const bool careful = side == "careful";
        const Tree names = walked(serverDir, true);
        const std::string target = subject.myFiles();
        const double seconds = inParallel(
            server, account, password, threads, names.paths.size(),
            [&](PlainClient&) {
                for (const std::string& folder : names.folders)
                    if (::mkdir((target + "/" + below(serverDir, folder)).c_str(), 0755) != 0)
                        return false;
                return true;
            },
            [&](PlainClient& client, std::size_t i) {
                const std::string relative = below(serverDir, names.paths[i]);
                const std::string parent = parentOf(relative);
                const std::string folder = "/" + account + (parent.empty() ? "" : "/" + parent);
                return client.download(folder, nameOf(relative), target + "/" + relative, careful) >= 0;
            });
        printRun(seconds, walked(target));
        return seconds < 0;
    }
    if (!subject.start(server.url, account, password, threads))
        return 1;
    const Clock::time_point start = Clock::now();
    const bool ok = subject.serverPass();
    const double seconds = secondsSince(start);
    printRun(ok ? seconds : -seconds, walked(subject.myFiles()));
    return ok ? 0 : 1;
}

int up(const std::string& side, const Server& server, const std::string& account, const std::string& password,
       const std::string& runDir, int threads)
{
    BenchWorker subject(runDir, false);
    if (side == "plain")
    {
        // The bare client finds its files as a scan would, on the clock.
        const Clock::time_point start = Clock::now();
        const std::string root = subject.myFiles();
        const Tree local = walked(root, true);
        const std::string folder = "/" + account;
        const double sent = inParallel(
            server, account, password, threads, local.paths.size(),
            [&](PlainClient& client) {
                for (const std::string& path : local.folders)
                {
                    const std::string parent = parentOf(below(root, path));
                    if (!client.createFolder(folder + (parent.empty() ? "" : "/" + parent), nameOf(path)))
                        return false;
                }
                return true;
            },
            [&](PlainClient& client, std::size_t i) {
                const std::string parent = parentOf(below(root, local.paths[i]));
                return client.upload(folder + (parent.empty() ? "" : "/" + parent), local.paths[i]);
            });
        const double seconds = secondsSince(start);
        printRun(sent < 0 ? -seconds : seconds, local);
        return sent < 0;
    }
    if (!subject.start(server.url, account, password, threads))
        return 1;
    double sendSeconds = 0;
    const Clock::time_point start = Clock::now();
    // The first cycle: what the server holds, the scan, the upload pass.
    bool ok = subject.serverPass();
    const double listed = secondsSince(start);
    subject.scanLocal();
    const double scanned = secondsSince(start);
    ok = subject.sendLocal(&sendSeconds) && ok;
    const double seconds = secondsSince(start);
    if (std::getenv("BENCH_PHASES"))
        std::cerr << "phases: server " << listed << " scan " << scanned - listed << " send " << sendSeconds
                  << " pass after " << seconds - scanned - sendSeconds << std::endl;
    printRun(ok ? seconds : -seconds, walked(subject.myFiles()));
    return ok ? 0 : 1;
}

int many(const Server& server, const std::string& account, const std::string& password, const std::string& runDir,
         int threads, int pairs)
{
    BenchWorker subject(runDir, false);
    if (!subject.start(server.url, account, password, threads))
        return 1;
    const long before = statusKiB("VmRSS");
    const long heapBefore = heapInUseKiB();
    Clock::time_point start = Clock::now();
    const bool ok = subject.serverPass();
    const double firstSync = secondsSince(start);
    const long afterSync = statusKiB("VmRSS");
    const long heapAfterSync = heapInUseKiB();
    const Tree tree = walked(subject.myFiles());
    std::cout << "firstsync " << (ok ? firstSync : -firstSync) << " " << tree.files << std::endl;
    // The first scan builds a picture of the tree of its own, deleted once
    // its change list is taken, as the loop does: counted separately.
    start = Clock::now();
    const std::size_t firstChanges = subject.syncUp();
    const double firstScan = secondsSince(start);
    subject.serverPass();
    const long afterScan = statusKiB("VmRSS");
    std::cout << "firstscan " << firstScan << " " << firstChanges << std::endl;
    std::cout << "memory " << before << " " << afterSync << " " << afterScan << " " << statusKiB("VmHWM") << " "
              << tree.files << std::endl;
    std::cout << "heap " << heapBefore << " " << heapAfterSync << std::endl;

    PlainClient plain(server.host, server.port);
    if (!plain.login(account, password))
        return 1;
    const std::string folder = "/" + account;
    for (int pair = 0; pair < pairs; ++pair)
    {
        double sides[2] = {0, 0};
        std::size_t changes = 0;
        for (int k = 0; k < 2; ++k)
        {
            const bool worker = (k == 0) == (pair % 2 == 0);
            start = Clock::now();
            if (worker)
            {
                changes = subject.syncUp();
                subject.serverPass();
            }
            else
            {
                const Tree seen = walked(subject.myFiles());
                const std::string status = subject.storedStatus();
                if (seen.files != tree.files || plain.delta(folder, status) < 0)
                    return 1;
            }
            sides[worker ? 1 : 0] = secondsSince(start);
        }
        std::cout << "idle " << sides[0] << " " << sides[1] << " " << changes << std::endl;
    }
    std::cout << "memory-end " << statusKiB("VmRSS") << std::endl;
    return 0;
}

bool completeOnServer(const std::string& path, long long bytes)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && info.st_size == bytes;
}

int latency(const Server& server, const std::string& account, const std::string& password,
            const std::string& runDir, const std::string& serverDir, int samples, long bytes)
{
    BenchWorker subject(runDir, true);
    if (!subject.start(server.url, account, password, 5))
        return 1;
    const std::string content(static_cast<std::size_t>(bytes), 'x');
    // Sample 0 warms up (the first poll and scan of a new worker); not reported.
    for (int i = 0; i <= samples; ++i)
    {
        const std::string name = "lat-" + std::to_string(i) + ".bin";
        const Clock::time_point start = Clock::now();
        {
            std::ofstream out(subject.myFiles() + "/" + name, std::ios::binary);
            out << content;
        }
        while (!completeOnServer(serverDir + "/" + name, bytes))
        {
            if (secondsSince(start) > 300)
            {
                std::cerr << name << " did not reach the server in 300 s" << std::endl;
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double seconds = secondsSince(start);
        if (i > 0)
            std::cout << "latency " << seconds << std::endl;
        // Writes at varying distances from the worker's own rhythm.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + (i * 373) % 1000));
    }
    return 0;
}

int usage()
{
    std::cerr << "usage: see the head of WorkerBench.cpp" << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The worker's own log stays quiet unless something goes wrong.
    Poco::Logger::setLevel("", Poco::Message::PRIO_ERROR);
    try
    {
        const std::string role = args.empty() ? "" : args[0];
        if (role == "fill" && (args.size() == 4 || args.size() == 5))
            return fill(args[1], std::stol(args[2]), std::stol(args[3]), args.size() == 5 ? args[4] : "flat");
        if (role == "down" && args.size() == 8)
            return down(args[1], Server(args[2]), args[3], args[4], args[5], std::stoi(args[6]), args[7]);
        if (role == "up" && args.size() == 7)
            return up(args[1], Server(args[2]), args[3], args[4], args[5], std::stoi(args[6]));
        if (role == "many" && args.size() == 7)
            return many(Server(args[1]), args[2], args[3], args[4], std::stoi(args[5]), std::stoi(args[6]));
        if (role == "latency" && args.size() == 8)
            return latency(Server(args[1]), args[2], args[3], args[4], args[5], std::stoi(args[6]),
                           std::stol(args[7]));
    }
    catch (const std::exception& e)
    {
        std::cerr << "failed: " << e.what() << std::endl;
        return 1;
    }
    return usage();
}
