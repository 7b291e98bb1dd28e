// A tree of files already recorded in the sync database: times a folder scan
// that finds no change against a bare walk that lists every folder and stats
// every entry, in the same run; then the scan after 1% of the files changed.
// Prints the ratios and the peak resident memory of a scan per recorded file.
//   bench_scan [files] [folders]      (default 100000 5000)
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include "core/DataSyncStore.h"
#include "scan/FSMemoryFSCache.h"
#include "scan/FolderCacheActivity.h"
#include "store/FSSyncDB.h"
#include "support/TempDir.h"

using namespace Varmel::Sync;

namespace {

typedef std::chrono::steady_clock Clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class NoWait : public ScanClock
{
public:
    void sleep(long) override {}
};

// Resident set in KiB: the current one or the peak since the last reset.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The baseline: every folder listed, every entry stat'ed once.
long long bareWalk(const std::string& folder)
{
    long long seen = 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> subfolders;
    while (struct dirent* entry = readdir(dir))
    {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const std::string path = folder + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        ++seen;
        if (S_ISDIR(st.st_mode))
            subfolders.push_back(path);
    }
    closedir(dir);
    for (const std::string& sub : subfolders)
        seen += bareWalk(sub);
    return seen;
}

struct ScanResult
{
    double seconds;
    size_t changes;
    long peakKiB;
};

ScanResult runScan(const std::string& root, boost::shared_ptr<FSSyncDB>& db, const RecordList& settings,
    FolderCacheActivity::ChangeList* keep = nullptr)
{
    NoWait clock;
    ScanServices services;
    services.clock = &clock;
    resetPeak();
    Clock::time_point start = Clock::now();
    ScanResult result;
    {
        FolderCacheActivity scan(root, db, "laptop", "Laptop", "Linux", "alice", "Network", "Team", "teamacct",
            false, settings, services);
        scan.start();
        scan.activity().wait();
        result.seconds = since(start);
        FolderCacheActivity::ChangeList changes;
        scan.getChangeList(changes);
        result.changes = changes.size();
        result.peakKiB = statusKiB("VmHWM");
        if (keep)
            keep->swap(changes);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 5000;
    Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));

    FerryTest::TempDir root;
    FerryTest::TempDir data;
    std::printf("tree: %d files in %d folders\n", files, folders);
    Clock::time_point start = Clock::now();
    // 50 top folders, each holding its share of the rest.
    const int top = 50;
    std::vector<std::string> folderPaths;
    for (int i = 0; i < folders; ++i)
    {
        std::string path = root / ("My Files/t" + std::to_string(i % top));
        if (i >= top)
            path += "/f" + std::to_string(i);
        Poco::File(path).createDirectories();
        folderPaths.push_back(path);
    }
    std::vector<std::string> filePaths;
    const std::string content = "sixteen bytes!!\n";
    for (int i = 0; i < files; ++i)
    {
        const std::string path = folderPaths[i % folders] + "/file" + std::to_string(i) + ".dat";
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            return 1;
        ::close(fd);
        filePaths.push_back(path);
    }
    std::printf("tree made in %.1f s\n", since(start));

    boost::shared_ptr<FSSyncDB> db(new FSSyncDB);
    if (!db->openDB(data / "syncclient.db", "") || !db->setStatusSet("/alice", ""))
        return 1;
    RecordList settings;
    settings.push_back(RecordPtr(new Record{{"uploadrestrictions", "php|php5"}, {"skipinusecheck", "1"},
        {"disabledotdot", "0"}, {"usenewrenamelogic", "0"}}));

    // Record the tree the way the worker stores a scan's changes.
    start = Clock::now();
    {
        FolderCacheActivity::ChangeList all;
        ScanResult first = runScan(root.path(), db, settings, &all);
        Varmel::DataSync::DataSyncStore store;
        for (auto& record : all)
            store.addNewRecord(record);
        int count = 0;
        Poco::Event cancel;
        if (!db->saveDataStore("/alice", store, count, cancel, root.path(), false))
            return 1;
        std::printf("recorded %d records in %.1f s (first scan %.2f s)\n", count, since(start), first.seconds);
    }

    // Warm the caches for both sides, then time them.
    bareWalk(root.path());
    start = Clock::now();
    long long entries = bareWalk(root.path());
    const double walk = since(start);

    // The parts of a scan, each on its own.
    {
        const size_t heapBefore = heapInUse();
        start = Clock::now();
        FSMemoryFSCache cache;
        Poco::Event stop;
        cache.initFromPath(root.path(), stop, settings, false);
        const double snapshot = since(start);
        const size_t withSnapshot = heapInUse();
        start = Clock::now();
        Varmel::DataSync::DataSyncStore store;
        db->getDataStore("", "laptop", store);
        const double load = since(start);
        const size_t withStore = heapInUse();
        std::printf("parts: snapshot %.3f s, database load %.3f s; heap per file: snapshot %.0f bytes, "
                    "loaded records %.0f bytes\n",
            snapshot, load, static_cast<double>(withSnapshot - heapBefore) / files,
            static_cast<double>(withStore - withSnapshot) / files);
    }

    malloc_trim(0);
    const long before = statusKiB("VmRSS");
    // The better of two runs: the machine may be shared.
    ScanResult unchanged = runScan(root.path(), db, settings);
    ScanResult again = runScan(root.path(), db, settings);
    if (again.seconds < unchanged.seconds)
        unchanged.seconds = again.seconds;
    std::printf("bare stat walk: %lld entries in %.3f s\n", entries, walk);
    std::printf("unchanged scan: %.3f s, %zu changes, ratio to bare walk %.2f (target <= 3)\n", unchanged.seconds,
        unchanged.changes, unchanged.seconds / walk);

    const int changed = files / 100;
    for (int i = 0; i < changed; ++i)
        std::ofstream(filePaths[static_cast<size_t>(i) * 100], std::ios::app) << "more";
    ScanResult onePercent = runScan(root.path(), db, settings);
    std::printf("1%% changed scan: %.3f s, %zu changes (expected %d), ratio to bare walk %.2f\n",
        onePercent.seconds, onePercent.changes, changed, onePercent.seconds / walk);

    const double perFile = static_cast<double>(unchanged.peakKiB - before) * 1024.0 / files;
    std::printf("resident before scan %ld KiB, peak during scan %ld KiB: %.0f bytes per recorded file "
                "(target <= 1024); whole process peak per file %.0f bytes\n",
        before, unchanged.peakKiB, perFile, static_cast<double>(unchanged.peakKiB) * 1024.0 / files);
    return 0;
}
