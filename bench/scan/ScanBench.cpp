// Folder scan at scale: a tree of files already recorded in the sync database.
// The baseline is a bare walk that lists every folder and lstat's every entry;
// the subject is a folder scan that finds no change (the walk, the load of the
// store, the comparison, the bookkeeping in the database).
//
// For each tree size the two run in pairs, the side that goes first
// alternating from pair to pair, after one unmeasured run of each has warmed
// the page cache and the dentry cache alike. Every run is a child process of
// its own that starts from the same small heap and times only its work, by
// the clock and in CPU time of the whole process (the scan runs on a pool
// thread; CPU time is what other load on a shared machine disturbs least).
// Each pair gives one ratio; the median ratio and its spread are printed, as
// well as the median cost per file of each side and how it grows with the
// tree. The scan runs also report the rise of their resident memory as the
// kernel counts it (the peak VmHWM during the run above VmRSS before), per
// recorded file, and the parts of it: the snapshot of the tree and the record
// index of the compared columns, each measured alone (and the whole store, as
// a scan with content checks loads it). A few more scans tell where the time goes: the
// walk, the load of the records (an unchanged scan indexes the compared
// columns as it reads them, so its record index phase is empty), the record
// index, the comparison.
//
//   bench_scan [--pairs N] [--sizes 10000,100000,300000] [--million]
//              [--files-per-folder N] [--workdir DIR]
//
// --million adds a tree of 1,000,000 files (about 4 GiB of disk for the inodes
// and a few minutes). --workdir keeps the trees and databases there and uses
// them again on the next run (it must be on the file system under test); by
// default they go to a temporary folder and are removed at the end.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NullChannel.h>

#include "core/DataSyncStore.h"
#include "scan/FSMemoryFSCache.h"
#include "scan/FolderCacheActivity.h"
#include "scan/ScanRecordIndex.h"
#include "store/FSSyncDB.h"
#include "common/PairedRuns.h"
#include "support/TempDir.h"

using namespace Varmel::Sync;
using FerryBench::Median;
using FerryBench::Quantile;
using FerryBench::ResetPeak;
using FerryBench::StatusKiB;

namespace {

const int kTopFolders = 50;
const char* const kArea = "My Files";

struct Times
{
    double wall = 0;
    double cpu = 0;
};

double clockSeconds(clockid_t id)
{
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class Stopwatch
{
public:
    Stopwatch() : m_wall(clockSeconds(CLOCK_MONOTONIC)), m_cpu(clockSeconds(CLOCK_PROCESS_CPUTIME_ID)) {}
    Times elapsed() const
    {
        Times t;
        t.wall = clockSeconds(CLOCK_MONOTONIC) - m_wall;
        t.cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - m_cpu;
        return t;
    }

private:
    double m_wall;
    double m_cpu;
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// What one child run sends back.
struct RunResult
{
    Times times;
    long long count = 0; // entries walked, or changes found
    long rssBeforeKiB = 0;
    long peakKiB = 0;
    long rssAfterKiB = 0;
    double marks[7] = {}; // CPU time of the scan's thread at its phase marks
    bool ok = false;
};

// Runs work in a child process and hands back what it filled in. The parent
// never starts a thread, so every child starts from the same single-threaded
// process with the same small heap.
RunResult inChild(const std::function<void(RunResult&)>& work)
{
    try
    {
        const RunResult result = FerryBench::InChild<RunResult>("bench_scan", work);
        if (result.ok)
            return result;
    }
    catch (const std::exception& e)
    {
        fail(e.what());
    }
    fail("a measured run failed");
}

// "median (min..max)", each number printed with format.
std::string medianAndRange(const std::vector<double>& values, const char* format)
{
    const std::string pattern = std::string(format) + " (" + format + ".." + format + ")";
    char text[160];
    std::snprintf(text, sizeof text, pattern.c_str(), Median(values), Quantile(values, 0), Quantile(values, 1));
    return text;
}

// The baseline: every folder listed, every entry lstat'ed once by its path.
long long bareWalk(const std::string& folder)
{
    long long seen = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> subfolders;
    while (struct dirent* entry = ::readdir(dir))
    {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const std::string path = folder + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        ++seen;
        if (S_ISDIR(st.st_mode))
            subfolders.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& sub : subfolders)
        seen += bareWalk(sub);
    return seen;
}

// Removes a tree without following links; quicker than a recursive remove
// that stats every entry again.
void removeTree(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
    {
        ::unlink(path.c_str());
        return;
    }
    while (struct dirent* entry = ::readdir(dir))
    {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const std::string child = path + "/" + n;
        if (entry->d_type == DT_DIR)
            removeTree(child);
        else
            ::unlink(child.c_str());
    }
    ::closedir(dir);
    ::rmdir(path.c_str());
}

class NoWait : public ScanClock
{
public:
    void sleep(Poco::Event&, long) override {}
};

RecordList scanSettings()
{
    RecordList settings;
    settings.push_back(RecordPtr(new Record{{"uploadrestrictions", "php|php5"}, {"skipinusecheck", "1"},
        {"disabledotdot", "0"}, {"usenewrenamelogic", "0"}}));
    return settings;
}

// One folder scan to its end, timed from its start until its change list is
// taken (opening the database and tearing the scan down are left out); the
// change list is handed out when asked for.
size_t runScan(const std::string& root, const std::string& dbPath, Times* took = nullptr,
    FolderCacheActivity::ChangeList* keep = nullptr)
{
    boost::shared_ptr<FSSyncDB> db(new FSSyncDB);
    if (!db->openDB(dbPath, ""))
        fail("cannot open " + dbPath);
    NoWait clock;
    ScanServices services;
    services.clock = &clock;
    FolderCacheActivity scan(root, db, "laptop", "Laptop", "Linux", "alice", "Network", "Team", "teamacct", false,
        scanSettings(), services);
    const Stopwatch watch;
    scan.start();
    scan.activity().wait();
    FolderCacheActivity::ChangeList changes;
    scan.getChangeList(changes);
    if (took)
        *took = watch.elapsed();
    const size_t count = changes.size();
    if (keep)
        keep->swap(changes);
    return count;
}

// A tree of files below 50 top folders, files-per-folder files to a folder,
// each file 16 bytes and named like "file123.dat".
struct Tree
{
    std::string root;   // the sync root
    std::string dbPath; // its sync database
    int files = 0;
    int folders = 0;

    std::string folderPath(int i) const
    {
        std::string path = root + "/" + kArea + "/t" + std::to_string(i % kTopFolders);
        if (i >= kTopFolders)
            path += "/f" + std::to_string(i);
        return path;
    }
    std::string filePath(int i) const { return folderPath(i % folders) + "/file" + std::to_string(i) + ".dat"; }
};

void makeTree(const Tree& tree)
{
    for (int i = 0; i < tree.folders; ++i)
        Poco::File(tree.folderPath(i)).createDirectories();
    const std::string content = "sixteen bytes!!\n";
    for (int i = 0; i < tree.files; ++i)
    {
        const std::string path = tree.filePath(i);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            fail("cannot write " + path + ": " + std::strerror(errno));
        ::close(fd);
    }
}

// Records the tree the way the sync worker stores a scan's changes.
void recordTree(const Tree& tree)
{
    inChild([&tree](RunResult& result) {
        FSSyncDB db;
        if (!db.openDB(tree.dbPath, "") || !db.setStatusSet("/alice", ""))
            fail("cannot create " + tree.dbPath);
        db.closeDB();
        FolderCacheActivity::ChangeList all;
        runScan(tree.root, tree.dbPath, nullptr, &all);
        boost::shared_ptr<FSSyncDB> writer(new FSSyncDB);
        if (!writer->openDB(tree.dbPath, ""))
            fail("cannot open " + tree.dbPath);
        Varmel::DataSync::DataSyncStore store;
        for (auto& record : all)
            store.addNewRecord(record);
        int count = 0;
        Poco::Event cancel;
        result.ok = writer->saveDataStore("/alice", store, count, cancel, tree.root, false);
        result.count = count;
    });
}

RunResult timedWalk(const Tree& tree)
{
    return inChild([&tree](RunResult& result) {
        const Stopwatch watch;
        result.count = bareWalk(tree.root);
        result.times = watch.elapsed();
        result.ok = result.count > tree.files;
    });
}

RunResult timedScan(const Tree& tree)
{
    return inChild([&tree](RunResult& result) {
        malloc_trim(0);
        result.rssBeforeKiB = StatusKiB("VmRSS");
        ResetPeak();
        result.count = static_cast<long long>(runScan(tree.root, tree.dbPath, &result.times));
        result.peakKiB = StatusKiB("VmHWM");
        result.ok = true;
    });
}

// The parts of the scan's memory, each alone: the snapshot of the tree, held
// while its resident size is read, the record index and, for comparison, the
// whole store.
RunResult snapshotAlone(const Tree& tree)
{
    return inChild([&tree](RunResult& result) {
        result.rssBeforeKiB = StatusKiB("VmRSS");
        ResetPeak();
        const Stopwatch watch;
        FSMemoryFSCache cache;
        Poco::Event stop;
        cache.initFromPath(tree.root, stop, scanSettings(), false);
        result.times = watch.elapsed();
        result.rssAfterKiB = StatusKiB("VmRSS");
        result.peakKiB = StatusKiB("VmHWM");
        result.count = cache.fileCount;
        result.ok = true;
    });
}

// Opens the tree's database and measures load on it alone; load gives the
// number of records it holds, or -1 when it failed.
RunResult loadedAlone(const Tree& tree, const std::function<long long(FSSyncDB&)>& load)
{
    return inChild([&tree, &load](RunResult& result) {
        FSSyncDB db;
        if (!db.openDB(tree.dbPath, ""))
            return;
        result.rssBeforeKiB = StatusKiB("VmRSS");
        ResetPeak();
        const Stopwatch watch;
        result.count = load(db);
        result.times = watch.elapsed();
        result.rssAfterKiB = StatusKiB("VmRSS");
        result.peakKiB = StatusKiB("VmHWM");
        result.ok = result.count >= 0;
    });
}

RunResult storeAlone(const Tree& tree)
{
    return loadedAlone(tree, [](FSSyncDB& db) {
        // Held until the child ends, so that its memory is counted.
        static Varmel::DataSync::DataSyncStore store;
        db.getDataStore("", "laptop", store);
        return static_cast<long long>(store.totalCount());
    });
}

// What an unchanged scan loads instead of the store: the compared columns of
// every row, in the scan's record index.
RunResult indexAlone(const Tree& tree)
{
    return loadedAlone(tree, [](FSSyncDB& db) {
        static ScanRecordIndex index;
        const bool loaded = index.load(db, [&db](const Poco::UUID& id) { return db.getFSSyncRecordByID(id); },
            [] { return false; });
        return loaded ? 0LL : -1LL;
    });
}

// Where the time of one scan goes, told by the CPU time of the scan's thread
// at the scan's own log lines that open and close its phases.
class PhaseChannel : public Poco::Channel
{
public:
    void log(const Poco::Message& message) override
    {
        static const char* const marks[] = {"-- Started Dir Scan", "-- Completed Dir Scan", "FCA: Starting to load",
            "FCA: DB Store Load complete", "FCA: LoadCache complete", "run Size of m_fileSendList",
            "FCA: Ending Activity"};
        for (const char* mark : marks)
        {
            if (message.getText().compare(0, std::strlen(mark), mark) == 0)
                times.push_back(clockSeconds(CLOCK_THREAD_CPUTIME_ID));
        }
    }
    std::vector<double> times;
};

void printPhases(const Tree& tree, int runs)
{
    std::vector<double> walk, load, index, compare, rest, all;
    for (int i = 0; i < runs; ++i)
    {
        const RunResult r = inChild([&tree](RunResult& result) {
            Poco::AutoPtr<PhaseChannel> channel(new PhaseChannel);
            Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
            log.setChannel(channel);
            log.setLevel(Poco::Message::PRIO_TRACE);
            Times took;
            runScan(tree.root, tree.dbPath, &took);
            if (channel->times.size() != 7)
                return;
            std::copy(channel->times.begin(), channel->times.end(), result.marks);
            result.times = took;
            result.ok = true;
        });
        const double* t = r.marks;
        const double perFile = 1e6 / tree.files;
        walk.push_back((t[1] - t[0]) * perFile);
        load.push_back((t[3] - t[2]) * perFile);
        index.push_back((t[4] - t[3]) * perFile);
        compare.push_back((t[5] - t[4]) * perFile);
        rest.push_back((r.times.cpu - (t[1] - t[0]) - (t[5] - t[2])) * perFile);
        all.push_back(r.times.cpu * perFile);
    }
    std::printf("  phases of a scan, CPU µs per file, median of %d: walk %.2f, load %.2f, record index %.2f, "
                "comparison %.2f, the rest %.2f (all %.2f)\n",
        runs, Median(walk), Median(load), Median(index), Median(compare), Median(rest), Median(all));
}

struct SizeResult
{
    int files = 0;
    double walkCpuPerFile = 0; // µs, medians
    double scanCpuPerFile = 0;
    double walkWallPerFile = 0;
    double scanWallPerFile = 0;
    double cpuRatio = 0;
    double wallRatio = 0;
    double bytesPerFile = 0;
};

SizeResult measure(const Tree& tree, int pairs)
{
    // Warm both sides alike: the tree's inodes and the database's pages.
    timedWalk(tree);
    timedScan(tree);

    // Per file, in µs: the bare walk is the baseline, the scan the subject.
    FerryBench::Phase cpu{"CPU", "us", {}, {}, {}};
    FerryBench::Phase clock{"clock", "us", {}, {}, {}};
    std::vector<double> memory;
    long long entries = 0;
    size_t changes = 0;
    const double perFile = 1e6 / tree.files;
    FerryBench::RunPairs<RunResult>(
        pairs, [&tree] { return timedWalk(tree); }, [&tree] { return timedScan(tree); },
        [&](const RunResult& walk, const RunResult& scan) {
            entries = walk.count;
            changes += static_cast<size_t>(scan.count);
            cpu.add(walk.times.cpu * perFile, scan.times.cpu * perFile);
            clock.add(walk.times.wall * perFile, scan.times.wall * perFile);
            memory.push_back(static_cast<double>(scan.peakKiB - scan.rssBeforeKiB) * 1024.0 / tree.files);
        });

    std::printf("  %d pairs; bare walk: %lld entries; unchanged scans found %zu changes in all\n", pairs, entries,
        changes);
    std::printf("  per file:  bare walk         scan\n");
    cpu.print(3.0);
    clock.print(3.0);
    std::printf("  resident memory rise of a scan: %s bytes per file (kernel VmHWM above VmRSS; target <= 1024)\n",
        medianAndRange(memory, "%.0f").c_str());

    printPhases(tree, 3);
    const RunResult snapshot = snapshotAlone(tree);
    const RunResult store = storeAlone(tree);
    const RunResult index = indexAlone(tree);
    auto perFileBytes = [&tree](long kib) { return static_cast<double>(kib) * 1024.0 / tree.files; };
    std::printf("  parts alone, resident bytes per file: snapshot %.0f (peak %.0f, built in %.3f s), record index of "
                "the compared columns %.0f (peak %.0f, loaded in %.3f s); for comparison the whole store %.0f (peak "
                "%.0f, %lld records loaded in %.3f s)\n",
        perFileBytes(snapshot.rssAfterKiB - snapshot.rssBeforeKiB),
        perFileBytes(snapshot.peakKiB - snapshot.rssBeforeKiB), snapshot.times.wall, perFileBytes(index.rssAfterKiB - index.rssBeforeKiB),
        perFileBytes(index.peakKiB - index.rssBeforeKiB), index.times.wall,
        perFileBytes(store.rssAfterKiB - store.rssBeforeKiB), perFileBytes(store.peakKiB - store.rssBeforeKiB),
        store.count, store.times.wall);

    SizeResult out;
    out.files = tree.files;
    out.walkCpuPerFile = Median(cpu.baseline);
    out.scanCpuPerFile = Median(cpu.subject);
    out.walkWallPerFile = Median(clock.baseline);
    out.scanWallPerFile = Median(clock.subject);
    out.cpuRatio = Median(cpu.ratio);
    out.wallRatio = Median(clock.ratio);
    out.bytesPerFile = Median(memory);
    return out;
}

// One percent of the files grow; the scan must report exactly those.
// Afterwards they are as recorded again, content and time.
void changedScan(const Tree& tree)
{
    const int changed = tree.files / 100;
    // The scan tells a file by its size and time: both are put back after.
    std::vector<struct timespec> times(static_cast<std::size_t>(changed));
    for (int i = 0; i < changed; ++i)
    {
        struct stat status;
        if (::stat(tree.filePath(i * 100).c_str(), &status) != 0)
            fail("cannot stat " + tree.filePath(i * 100));
        times[static_cast<std::size_t>(i)] = status.st_mtim;
        std::ofstream(tree.filePath(i * 100), std::ios::app) << "more";
    }
    const RunResult scan = timedScan(tree);
    std::printf("  1%% changed: %lld changes (expected %d) in %.3f s\n", scan.count, changed, scan.times.wall);
    if (scan.count != changed)
        fail("the changed scan found the wrong number of changes");
    // Back to the recorded content, for a later run on the same tree.
    for (int i = 0; i < changed; ++i)
    {
        const std::string path = tree.filePath(i * 100);
        if (::truncate(path.c_str(), 16) != 0)
            fail("cannot truncate " + path);
        const struct timespec both[2] = {times[static_cast<std::size_t>(i)], times[static_cast<std::size_t>(i)]};
        if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0)
            fail("cannot set the time of " + path);
    }
}

std::vector<int> parseSizes(const std::string& text)
{
    std::vector<int> sizes;
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty())
            sizes.push_back(std::atoi(piece.c_str()));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = 7;
    int filesPerFolder = 20;
    std::vector<int> sizes = {10000, 100000, 300000};
    std::string workdir;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--pairs" && hasValue)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--sizes" && hasValue)
            sizes = parseSizes(argv[++i]);
        else if (arg == "--million")
            sizes.push_back(1000000);
        else if (arg == "--files-per-folder" && hasValue)
            filesPerFolder = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--workdir" && hasValue)
            workdir = argv[++i];
        else
            fail("usage: bench_scan [--pairs N] [--sizes a,b,...] [--million] [--files-per-folder N] "
                 "[--workdir DIR]");
    }
    Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));

    std::unique_ptr<FerryTest::TempDir> temp;
    if (workdir.empty())
    {
        temp.reset(new FerryTest::TempDir);
        workdir = temp->path();
    }

    std::vector<SizeResult> results;
    for (int files : sizes)
    {
        Tree tree;
        tree.files = files;
        tree.folders = std::max(kTopFolders, files / filesPerFolder);
        const std::string name = std::to_string(files) + "-" + std::to_string(filesPerFolder);
        tree.root = workdir + "/tree-" + name;
        tree.dbPath = workdir + "/db-" + name + ".db";
        const std::string ready = workdir + "/ready-" + name;
        std::printf("%d files in %d folders\n", tree.files, tree.folders);
        if (!Poco::File(ready).exists())
        {
            removeTree(tree.root);
            ::unlink(tree.dbPath.c_str());
            const Stopwatch made;
            makeTree(tree);
            recordTree(tree);
            std::ofstream(ready) << "tree and database complete\n";
            std::printf("  tree made and recorded in %.1f s\n", made.elapsed().wall);
        }
        results.push_back(measure(tree, pairs));
        changedScan(tree);
        if (temp)
            removeTree(tree.root);
    }

    if (results.size() > 1)
    {
        std::printf("cost per file against the smallest tree (target: within 1.2x)\n");
        const SizeResult& first = results.front();
        for (const SizeResult& r : results)
            std::printf("  %8d files: scan CPU %.2f us (%.2fx), clock %.2f us (%.2fx); walk CPU %.2f us (%.2fx); "
                        "scan/walk CPU %.2f, clock %.2f; memory %.0f bytes per file\n",
                r.files, r.scanCpuPerFile, r.scanCpuPerFile / first.scanCpuPerFile, r.scanWallPerFile,
                r.scanWallPerFile / first.scanWallPerFile, r.walkCpuPerFile,
                r.walkCpuPerFile / first.walkCpuPerFile, r.cpuRatio, r.wallRatio, r.bytesPerFile);
    }
    return 0;
}
