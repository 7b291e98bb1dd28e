// Driver of slow_link_bench.sh: the sync worker over a slow link. The worker
// talks to the loopback test server (in this process) through DelayProxy,
// which holds every byte half a round trip each way and a new connection's
// first bytes one round trip more; what a case prepares goes through it at
// no delay, and every connection is closed before the timed part starts, so
// that it begins as a cycle after a pause does.
//
// Usage: bench_slow_link <case> <round trip ms> <run dir> [threads]. Cases:
//   up      the first sync up of 500 freshly saved 4 KiB files (the first
//           server pass, the scan, the upload pass and the server pass that
//           takes them in: the sync's end)
//   edit    one of 500 synced files saved anew: the scan and the upload pass
//           with the server pass after it
//   folder  a synced folder of 20 files removed: the same
//   files   1,000 synced files of the top folder removed (one left): the same
// Prints "<seconds> <requests> <connections>" for the timed part (requests
// as the server counts them, connections as the proxy accepts them) and
// exits 1 when the server does not hold what it should at the end.
// FILES (500) and REMOVED (1000) change the counts.
#include <sys/time.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include "BenchWorker.h"
#include "DelayProxy.h"
#include "server/TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string ACCOUNT = "ann";
const std::string PASSWORD = "secret";
const std::string TOP = "/" + ACCOUNT;

int count(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

std::string pattern(int n, std::size_t bytes)
{
    std::string text(bytes, 'a');
    for (std::size_t i = 0; i < bytes; ++i)
        text[i] = static_cast<char>('a' + (static_cast<std::size_t>(n) * 7 + i * 13) % 26);
    return text;
}

// Saved just now, as a user saves a file: dated the moment it is written.
void save(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string name(int i)
{
    return "f" + std::to_string(100000 + i) + ".bin";
}

std::size_t liveFiles(FerryTest::TestServer& server, const std::string& folder)
{
    std::size_t n = 0;
    for (const FerryTest::TreeItem& item : server.listFolder(ACCOUNT, folder))
        if (!item.deleted && !item.folder)
            ++n;
    return n;
}

bool folderThere(FerryTest::TestServer& server, const std::string& path)
{
    FerryTest::TreeItem item;
    return server.item(ACCOUNT, path, item) && !item.deleted;
}

int run(const std::string& what, long roundTripMs, const std::string& runDir, int threads)
{
    const int files = count("FILES", 500);
    const int removed = count("REMOVED", 1000);
    FerryTest::TestServer server;
    server.addAccount(ACCOUNT, PASSWORD);
    Poco::URI serverUri(server.url());
    DelayProxy proxy(serverUri.getHost(), serverUri.getPort());
    BenchWorker client(runDir, false);
    const std::string local = client.myFiles();

    // Prepared at no delay: what the server and the client hold before.
    if (what == "edit")
        for (int i = 0; i < files; ++i)
            server.putFile(ACCOUNT, TOP + "/" + name(i), pattern(i, 4096), 1600000000);
    if (what == "folder")
    {
        server.makeFolder(ACCOUNT, TOP + "/z");
        for (int i = 0; i < 20; ++i)
            server.putFile(ACCOUNT, TOP + "/z/" + name(i), pattern(i, 4096), 1600000000);
        server.putFile(ACCOUNT, TOP + "/kept.bin", pattern(0, 4096), 1600000000);
    }
    if (what == "files")
    {
        for (int i = 0; i < removed; ++i)
            server.putFile(ACCOUNT, TOP + "/" + name(i), pattern(i, 100), 1600000000);
        server.putFile(ACCOUNT, TOP + "/kept.bin", pattern(0, 100), 1600000000);
    }
    if (!client.start(proxy.url(), ACCOUNT, PASSWORD, threads, Record{{"skipdeleteapproval", "1"}}))
    {
        std::cerr << "the client did not start" << std::endl;
        return 1;
    }
    if (what != "up" && !client.serverPass())
        return 1;
    if (what == "up")
        for (int i = 0; i < files; ++i)
            save(local + "/" + name(i), pattern(i, 4096));
    else if (what == "edit")
        save(local + "/" + name(files / 2), pattern(files / 2, 4096).replace(0, 6, "edited"));
    else if (what == "folder")
        Poco::File(local + "/z").remove(true);
    else if (what == "files")
        for (int i = 0; i < removed; ++i)
            Poco::File(local + "/" + name(i)).remove();
    else
    {
        std::cerr << "unknown case " << what << std::endl;
        return 2;
    }

    proxy.setRoundTrip(std::chrono::milliseconds(roundTripMs));
    proxy.closeAll();
    // The closed connections reach the client's side before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    proxy.resetCount();
    server.recorder().clear();
    const Clock::time_point start = Clock::now();
    bool ok = true;
    if (what == "up")
        ok = client.serverPass();
    client.scanLocal();
    ok = client.sendLocal() && ok;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t requests = server.recorder().count();
    const std::size_t connections = proxy.connections();

    bool held = false;
    std::string text;
    if (what == "up")
        held = liveFiles(server, TOP) == static_cast<std::size_t>(files);
    else if (what == "edit")
        held = server.readFile(ACCOUNT, TOP + "/" + name(files / 2), text) &&
               text == pattern(files / 2, 4096).replace(0, 6, "edited");
    else if (what == "folder")
        held = !folderThere(server, TOP + "/z") && folderThere(server, TOP + "/kept.bin");
    else
        held = liveFiles(server, TOP) == 1;
    if (!ok || !held)
    {
        std::cerr << what << ": the server does not hold what it should (pass " << (ok ? "ok" : "failed") << ")"
                  << std::endl;
        return 1;
    }
    std::cout << seconds << " " << requests << " " << connections << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: bench_slow_link up|edit|folder|files <round trip ms> <run dir> [threads]" << std::endl;
        return 2;
    }
    Poco::Logger::setLevel("", Poco::Message::PRIO_ERROR);
    try
    {
        return run(argv[1], std::atol(argv[2]), argv[3], argc > 4 ? std::atoi(argv[4]) : 5);
    }
    catch (const std::exception& e)
    {
        std::cerr << "failed: " << e.what() << std::endl;
        return 1;
    }
}
