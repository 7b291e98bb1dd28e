// Driver of transfer_bench.sh. One program, three roles:
//   serve <dataDir>                 the loopback test server with the account
//                                   "bench" and its folder "/bench/Docs";
//                                   prints its URL, runs until killed
//   download <url> <local>          the connector fetches "/bench/Docs/big.bin"
//   upload <url> <local> whole|chunked
//                                   the connector sends local as "big.bin"
//   limited <url> <local> <KB/s> <seconds>
//                                   a download under the limiter, cancelled
//                                   after the given time
//   remove <url>                    deletes "/bench/Docs/big.bin" on the
//                                   server, so that the next upload does not
//                                   pay for replacing it
// Client roles print one line "<bytes> <seconds> <peak RSS in KiB>".
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Stopwatch.h>
#include "connector/BandwidthLimiter.h"
#include "connector/QSConnector.h"
#include "server/TestServer.h"

namespace {

const char* const ACCOUNT = "bench";
const std::string FOLDER = "/bench/Docs";

// The process's peak resident memory as the kernel counts it (VmHWM).
long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

int serve(const std::string& dataDir)
{
    FerryTest::TestServer::Options options;
    options.dataDir = dataDir;
    FerryTest::TestServer server(options);
    server.addAccount(ACCOUNT, ACCOUNT);
    server.makeFolder(ACCOUNT, FOLDER);
    std::cout << server.url() << std::endl;
    Poco::Event forever;
    forever.wait();
    return 0;
}

std::unique_ptr<Quellstor::QSConnector> login(const std::string& url)
{
    RecordList settings{RecordPtr(new Record{{"url", url}, {"profile", ACCOUNT}, {"password", ACCOUNT}})};
    std::unique_ptr<Quellstor::QSConnector> connector(
        new Quellstor::QSConnector(settings, false, "Ferry Bench", {}));
    if (!connector->Authenticate(true, false))
        return nullptr;
    return connector;
}

void report(long long bytes, Poco::Stopwatch& watch)
{
    std::cout << bytes << " " << static_cast<double>(watch.elapsed()) / 1e6 << " " << peakRssKiB()
              << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "serve" && argc == 3)
        return serve(argv[2]);
    if (argc < 3 || (argc < 4 && role != "remove"))
    {
        std::cerr << "usage: see the head of TransferBench.cpp" << std::endl;
        return 2;
    }
    auto connector = login(argv[2]);
    if (!connector)
    {
        std::cerr << "login failed" << std::endl;
        return 1;
    }
    if (role == "remove")
        return connector->deleteRemoteFile(FOLDER, "big.bin") ? 0 : 1;
    const std::string local = argv[3];
    std::string errMsg;
    Poco::Stopwatch watch;
    if (role == "download")
    {
        watch.start();
        const bool ok = connector->downloadFile(FOLDER, "big.bin", local, errMsg, "sync", nullptr, -1, -1);
        watch.stop();
        if (!ok)
        {
            std::cerr << "download failed: " << errMsg << std::endl;
            return 1;
        }
        report(static_cast<long long>(Poco::File(local).getSize()), watch);
        return 0;
    }
    if (role == "upload" && argc == 5)
    {
        Poco::Event cancel;
        watch.start();
        const bool ok = std::string(argv[4]) == "whole"
                            ? connector->uploadFile(FOLDER, local, errMsg, "sync", -1, "big.bin")
                            : connector->chunkedUploadFile(FOLDER, local, errMsg, cancel, "sync", 20971520, "",
                                                           "");
        watch.stop();
        if (!ok)
        {
            std::cerr << "upload failed: " << errMsg << std::endl;
            return 1;
        }
        report(static_cast<long long>(Poco::File(local).getSize()), watch);
        return 0;
    }
    if (role == "limited" && argc == 6)
    {
        const long kb = std::stol(argv[4]);
        const int seconds = std::stoi(argv[5]);
        Quellstor::BandwidthLimiter::getBWLimiterInstance()->initBWLimiter(1, -1, kb);
        Poco::Event cancel(Poco::Event::EVENT_MANUALRESET);
        watch.start();
        auto transfer = std::async(std::launch::async, [&] {
            return connector->downloadFile(FOLDER, "big.bin", local, errMsg, "sync", &cancel, -1, -1);
        });
        if (transfer.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        {
            std::cerr << "the limited download ended early: " << errMsg << std::endl;
            return 1;
        }
        cancel.set();
        transfer.get();
        watch.stop();
        report(static_cast<long long>(Poco::File(local).getSize()), watch);
        return 0;
    }
    std::cerr << "usage: see the head of TransferBench.cpp" << std::endl;
    return 2;
}
