// The window of a removal, and what the look before it costs.
//
// A removal takes whatever the server holds at its path and below, so right
// before removals go the worker reads their sync folder's changes since its
// last server pass again and keeps back what it has not seen. Removals go in
// groups, all of a group at once, each group right after a look that is
// fresh for the link (no older than the shortest recent read of a folder's
// changes plus a margin). A save that lands between the look that covered a
// removal and the moment the server carries the removal out is taken unseen:
// that is the window. This measures it against the loopback test server,
// beside the baseline a client without the look would have (from the server
// pass before the upload pass), per batch of removals:
// - window: for each removal, the last delta answer made before the removal
//   arrived, to the removal's own answer (the server answers once the
//   removal is carried out); median and largest over all removals of all
//   runs. A look asked while a group is on its way is answered after that
//   group's requests arrived, so it is not taken for theirs;
// - baseline: the same from the last answer of the server pass before it;
// - looks: the delta requests of the upload pass.
// The "slow" case has every answer to a look reach the client slowly (the
// test server trickles its body): a look is then not trusted, and after three
// such in a row the removal goes with the youngest, so the window is that
// look's time on its way. The "far" case delays every read of the changes
// and every removal by 40 ms before the server answers, as a link of that
// round trip does: one look per group, and the window about one round trip.
// Then the cost of a mass removal (2,000 files of one folder, each its own
// request): the removal pass's wall time with the look as the program runs
// it, against a client that looks once for the whole pass (the removals
// alone, in the same groups, plus one request), in alternated pairs, each
// run in a child process of its own; printed as the median ratio. A margin
// of 0 (a look is fresh only while it is as young as the fastest recent
// read, so nearly every group looks again) is printed beside it.
//
// Usage: bench_removal_window [runs] [pairs]. Build without sanitizers:
//   BUILD_DIR=build-rel BUILD_TYPE=Release TARGETS=bench_removal_window scripts/setup
//   build-rel/bench/worker/bench_removal_window 3 7
#include <sys/statfs.h>
#include <sys/time.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <linux/magic.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/TemporaryFile.h>
#include "common/PairedRuns.h"
#include "scan/FolderCacheActivity.h"
#include "server/Fault.h"
#include "server/TestServer.h"
#include "store/FSSyncDB.h"
#include "worker/FSWorker.h"
#include "worker/WindowClient.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case
{
    const char* name;
    int files;         // files of one folder, each removed on its own
    bool wholeFolder;  // the folder removed instead, with its files
    long trickleMs;    // each byte of a look's answer takes this long (0: at once)
    long delayMs;      // every read of the changes and every removal waits this long first
};

const Case CASES[] = {
    {"1 file", 1, false, 0, 0},
    {"100 files", 100, false, 0, 0},
    {"2000 files", 2000, false, 0, 0},
    {"folder of 2000", 2000, true, 0, 0},
    {"1 file, slow", 1, false, 2, 0},
    {"100 files, far", 100, false, 0, 40},
};

double millis(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void writeFile(const std::string& path, const std::string& text, long long modified)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    struct timeval times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    ::utimes(path.c_str(), times);
}

std::string fileSystemOf(const std::string& path)
{
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0)
        return "unknown";
    switch (fs.f_type)
    {
    case TMPFS_MAGIC: return "tmpfs";
    case EXT4_SUPER_MAGIC: return "ext4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlayfs";
    default: return "type 0x" + std::to_string(static_cast<unsigned long>(fs.f_type));
    }
}

// A client with the folder "z" of `files` synced files, removed here and
// scanned: the removal pass is next.
struct Prepared
{
    FerryTest::TestServer server;
    std::unique_ptr<WindowClient> client;

    Prepared(const std::string& folder, const Case& c, std::chrono::milliseconds fresh)
    {
        server.addAccount("ann", "secret");
        client.reset(new WindowClient(
            folder, server.url(), [fresh](Varmel::Sync::WorkerServices& services) { services.removalLookFresh = fresh; },
            Record{{"skipdeleteapproval", "1"}}));
        client->pass();
        const std::string z = client->myFiles() + "/z";
        Poco::File(z).createDirectories();
        for (int i = 0; i < c.files; ++i)
            writeFile(z + "/f" + std::to_string(100000 + i) + ".txt", "x", 1600000000 + i);
        client->sendChange();
        if (c.wholeFolder)
            Poco::File(z).remove(true);
        else
            for (int i = 0; i < c.files; ++i)
                Poco::File(z + "/f" + std::to_string(100000 + i) + ".txt").remove();
        client->pass();
        client->scan();
    }
};

struct Windows
{
    std::vector<double> window;
    std::vector<double> baseline;
    int looks = 0;
    int removals = 0;
};

void measure(const std::string& folder, const Case& c, Windows& out)
{
    Prepared run(folder, c, Varmel::Sync::WorkerServices().removalLookFresh);
    for (const char* path : {"/app/sync/getsyncdelta", "/app/explorer/deletefile"})
    {
        if (c.delayMs <= 0)
            break;
        FerryTest::Fault far = FerryTest::Fault::delay(path, c.delayMs);
        far.times = -1;
        run.server.addFault(far);
    }
    run.server.recorder().clear();
    run.client->pass();
    const Clock::time_point passEnded = Clock::now();
    if (c.trickleMs > 0)
    {
        FerryTest::Fault slow = FerryTest::Fault::trickleBody("/app/sync/getsyncdelta", c.trickleMs);
        slow.times = -1;
        run.server.addFault(slow);
    }
    run.client->send();
    Clock::time_point passDelta{};
    std::vector<Clock::time_point> looks;
    std::vector<FerryTest::RecordedRequest> removals;
    for (const FerryTest::RecordedRequest& request : run.server.recorder().all())
    {
        // The folder list says the folder has no change; a delta brings them.
        // Only the server pass's: the upload pass asks for the list too.
        if ((request.path == "/app/sync/getsyncfolderlist" || request.path == "/app/sync/getsyncdelta") &&
            request.at < passEnded)
            passDelta = request.at;
        else if (request.path == "/app/sync/getsyncdelta")
            looks.push_back(request.at);
        else if (request.path == "/app/explorer/deletefile")
            removals.push_back(request);
    }
    std::size_t lastLooks = 0;
    for (const FerryTest::RecordedRequest& removal : removals)
    {
        Clock::time_point covering{};
        std::size_t before = 0;
        for (const Clock::time_point& look : looks)
            if (look <= removal.arrived)
            {
                covering = std::max(covering, look);
                ++before;
            }
        out.window.push_back(millis(covering, removal.at));
        out.baseline.push_back(millis(passDelta, removal.at));
        ++out.removals;
        lastLooks = std::max(lastLooks, before);
    }
    out.looks += static_cast<int>(lastLooks);
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

double medianOf(const std::vector<double>& values)
{
    return values.empty() ? -1 : FerryBench::Median(values);
}

struct CostRun
{
    double ms;
    long peakKiB;
    long settledKiB;
};

CostRun costOf(const std::string& folder, std::chrono::milliseconds fresh)
{
    return FerryBench::InChild<CostRun>("removal pass", [&](CostRun& r) {
        Prepared run(folder, Case{"cost", 2000, false, 0, 0}, fresh);
        FerryBench::ResetPeak();
        r.ms = run.client->send();
        r.peakKiB = FerryBench::StatusKiB("VmHWM");
        r.settledKiB = FerryBench::StatusKiB("VmRSS");
    });
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    Poco::Logger::root().setLevel("none");
    Poco::TemporaryFile base;
    base.createDirectories();
    const std::chrono::milliseconds fresh = Varmel::Sync::WorkerServices().removalLookFresh;
    std::printf("file system of the sync folders: %s; a look answers for %lld ms beyond what the link takes\n",
                fileSystemOf(base.path()).c_str(), static_cast<long long>(fresh.count()));
    int n = 0;
    // The cost first: its runs are forked children, and a child forked
    // after the window runs would inherit a transfer pool without threads.
    std::printf("removal pass of 2000 files of one folder, wall time (%d alternated pairs, child processes):\n",
                pairs);
    const auto compare = [&](const char* what, std::chrono::milliseconds subject) {
        FerryBench::Phase time{"time", "ms", {}, {}, {}};
        FerryBench::Phase peak{"peak", "KiB", {}, {}, {}};
        FerryBench::Phase settled{"settled", "KiB", {}, {}, {}};
        FerryBench::RunPairs<CostRun>(
            pairs, [&] { return costOf(base.path() + "/c" + std::to_string(n++), std::chrono::hours(1)); },
            [&] { return costOf(base.path() + "/c" + std::to_string(n++), subject); },
            [&](const CostRun& b, const CostRun& s) {
                time.add(b.ms, s.ms);
                peak.add(static_cast<double>(b.peakKiB), static_cast<double>(s.peakKiB));
                settled.add(static_cast<double>(b.settledKiB), static_cast<double>(s.settledKiB));
            });
        std::printf(" %s, against one look for the whole pass:\n", what);
        time.print(0);
        peak.print(0);
        settled.print(0);
    };
    compare("the look as the program runs it", fresh);
    compare("a margin of 0", std::chrono::milliseconds(0));
    std::printf("\n%-16s %8s %6s %24s %24s\n", "case", "removals", "looks", "window ms median/max",
                "baseline ms median/max");
    for (const Case& c : CASES)
    {
        Windows w;
        for (int i = 0; i < runs; ++i)
            measure(base.path() + "/w" + std::to_string(n++), c, w);
        std::printf("%-16s %8d %6d %11.1f / %-10.1f %11.1f / %-10.1f\n", c.name, w.removals / runs, w.looks / runs,
                    medianOf(w.window), largest(w.window), medianOf(w.baseline), largest(w.baseline));
        std::fflush(stdout);
    }
    return 0;
}
