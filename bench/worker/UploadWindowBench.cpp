// The window of an upload that no client can close: an upload always replaces
// the server's version, so another save that lands between the moment the
// client last compared the server's version with the one it had and the
// moment the server stores the upload is replaced unseen. This measures that
// window for the sync worker against the loopback test server, per file size
// and upload limit, beside the baseline a client without the comparison
// would have: the time since the server pass before the upload pass, the
// last moment such a client knew the server's version.
//
// Each run edits one synced file and sends it (scan, upload pass, server
// pass); the server's recorder gives when each request was answered, right
// after what it changed was stored. Printed per case: the pieces the upload
// took, and the medians of the window with the comparison (last "fileinfo"
// answer to the stored upload) and of the baseline (the last folder list or
// delta answer to the stored upload), in milliseconds.
//
// Usage: bench_upload_window [runs] [case...]; cases: see CASES below
// (default all). A limited case takes the file's size over the limit in real
// seconds per run. Build without sanitizers:
//   cmake -S . -B build-rel -G Ninja -DFERRY_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-rel --target bench_upload_window
//   build-rel/bench/worker/bench_upload_window 5
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <sys/time.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/TemporaryFile.h>
#include "connector/BandwidthLimiter.h"
#include "server/TestServer.h"
#include "worker/WindowClient.h"

namespace {

struct Case
{
    const char* name;
    long long bytes;
    long limitKB;      // -1: none
    long storeLateMs;  // the server stores the upload this much later
};

const Case CASES[] = {
    {"64KiB", 64 * 1024, -1, 0},
    {"1MiB", 1024 * 1024, -1, 0},
    {"16MiB", 16 * 1024 * 1024, -1, 0},
    {"45MB-in-pieces", 45000000, -1, 0},
    {"1MiB-at-1000KB/s", 1024 * 1024, 1000, 0},
    {"1MiB-at-100KB/s", 1024 * 1024, 100, 0},
    {"1MiB-stored-3s-late", 1024 * 1024, -1, 3000},
};

using Clock = std::chrono::steady_clock;

double millis(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void writeFile(const std::string& path, long long bytes, unsigned seed, long long modified)
{
    std::vector<char> data(static_cast<std::size_t>(std::min<long long>(bytes, 1 << 20)));
    unsigned x = seed;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (long long left = bytes; left > 0;)
    {
        for (char& c : data)
        {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        const long long n = std::min<long long>(left, static_cast<long long>(data.size()));
        out.write(data.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.close();
    struct timeval times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    ::utimes(path.c_str(), times);
}

struct Run
{
    int pieces = 0;
    double window = -1;   // last comparison to the stored upload
    double baseline = -1; // last folder list or delta answer to the stored upload
};

Run measure(FerryTest::TestServer& server, const std::string& folder, const Case& c, unsigned seed)
{
    std::unique_ptr<Quellstor::BandwidthLimiter> limiter;
    if (c.limitKB > 0)
    {
        limiter.reset(new Quellstor::BandwidthLimiter);
        limiter->initBWLimiter(1, c.limitKB, -1);
    }
    WindowClient client(folder, server.url(),
                        [&limiter](Varmel::Sync::WorkerServices& services) { services.bandwidthLimiter = limiter.get(); });
    client.pass();
    const std::string file = client.myFiles() + "/w.bin";
    writeFile(file, 16, seed, 1600000000);
    client.sendChange();

    writeFile(file, c.bytes, seed + 1, 1600000600);
    server.recorder().clear();
    // The one upload of the run (a whole one) is stored late.
    if (c.storeLateMs > 0)
        server.addFault(FerryTest::Fault::storeLate("/upload", c.storeLateMs));
    client.sendChange();

    Run run;
    Clock::time_point lastDelta{}, lastCheck{}, stored{};
    bool deltaSeen = false, checkSeen = false, storedSeen = false;
    for (const FerryTest::RecordedRequest& request : server.recorder().all())
    {
        if (storedSeen)
            break;
        // The folder list says the folder has no change; a delta brings them.
        if (request.path == "/app/sync/getsyncdelta" || request.path == "/app/sync/getsyncfolderlist")
        {
            lastDelta = request.at;
            deltaSeen = true;
        }
        else if (request.path == "/core/fileinfo")
        {
            lastCheck = request.at;
            checkSeen = true;
        }
        else if (request.path == "/upload")
        {
            ++run.pieces;
            if (request.target.find("offset=") == std::string::npos ||
                request.target.find("complete=1") != std::string::npos)
            {
                stored = request.at;
                storedSeen = true;
            }
        }
    }
    if (storedSeen && checkSeen)
        run.window = millis(lastCheck, stored);
    if (storedSeen && deltaSeen)
        run.baseline = millis(lastDelta, stored);
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<std::string> wanted(argv + std::min(argc, 2), argv + argc);
    Poco::Logger::root().setLevel("none");
    Poco::TemporaryFile base;
    base.createDirectories();
    std::printf("%-20s %6s %26s %30s\n", "case", "pieces", "last comparison->stored ms",
                "last server pass->stored ms");
    for (const Case& c : CASES)
    {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end())
            continue;
        std::vector<double> windows, baselines;
        int pieces = 0;
        for (int i = 0; i < runs; ++i)
        {
            FerryTest::TestServer server;
            server.addAccount("ann", "secret");
            const Run run =
                measure(server, base.path() + "/" + std::to_string(&c - CASES) + "-" + std::to_string(i), c, 7u + i);
            pieces = run.pieces;
            if (run.window >= 0)
                windows.push_back(run.window);
            if (run.baseline >= 0)
                baselines.push_back(run.baseline);
        }
        std::printf("%-20s %6d %26.1f %30.1f\n", c.name, pieces, median(windows), median(baselines));
        std::fflush(stdout);
    }
    return 0;
}
