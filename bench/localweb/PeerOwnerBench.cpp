// What finding the owner of a loopback connection costs as the machine's
// socket table grows: the kernel's answer for the one connection against a
// reading of the whole text tables. The table is filled with idle loopback
// connections of this process (two rows each); the fd limit bounds it.
//   bench_peer_owner [largest number of connections, default 7700]
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include "common/PairedRuns.h"
#include "localweb/PeerOwner.h"

using Varmel::Sync::PeerOwner;

namespace {

// Median CPU milliseconds of one look-up (kernel time included).
double medianMs(const PeerOwner::Lookup& lookUp, const Poco::Net::StreamSocket& accepted, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        unsigned uid = 0;
        const double start = FerryBench::CpuMs();
        const bool found = lookUp(accepted.peerAddress(), accepted.address(), uid);
        times.push_back(FerryBench::CpuMs() - start);
        if (!found)
        {
            std::fprintf(stderr, "the connection was not found\n");
            std::exit(1);
        }
    }
    return FerryBench::Median(times);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 7700;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0), 1024);
    Poco::Net::StreamSocket client;
    client.connect(server.address());
    const Poco::Net::StreamSocket accepted = server.acceptConnection();

    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> filler;
    std::printf("%12s %14s %14s\n", "connections", "kernel ms", "tables ms");
    double firstKernel = 0, firstTables = 0, lastKernel = 0, lastTables = 0;
    for (const std::size_t size : {std::size_t(0), largest / 8, largest / 2, largest})
    {
        while (filler.size() / 2 < size)
        {
            filler.emplace_back(new Poco::Net::StreamSocket);
            filler.back()->connect(server.address());
            filler.emplace_back(new Poco::Net::StreamSocket(server.acceptConnection()));
        }
        const double kernel = medianMs(&PeerOwner::lookUp, accepted, 201);
        const double tables = medianMs(&PeerOwner::lookUpInTables, accepted, 21);
        std::printf("%12zu %14.4f %14.4f\n", size, kernel, tables);
        if (size == 0)
        {
            firstKernel = kernel;
            firstTables = tables;
        }
        lastKernel = kernel;
        lastTables = tables;
    }
    std::printf("largest / empty table: kernel %.2f, tables %.2f\n", lastKernel / firstKernel,
                lastTables / firstTables);
    return 0;
}
