// What it costs an upload to keep the MD5 of what it sends beside the CRC-32.
//
// Every upload keeps a digest of the bytes it sends, so that the server's
// checksum of the file (a CRC-32 in decimal, or an MD5 in hex, whichever the
// server names) can be compared with what was sent. The CRC-32 costs little;
// the MD5 is the work that matters. This sends one file to the loopback test
// server with the digest the program keeps (subject: CRC-32 and MD5) against
// the CRC-32 alone (baseline: what the client kept before it heard an MD5),
// in alternated pairs, each run in a child process of its own with a test
// server of its own, and prints the median ratio of the upload's wall time
// and of the sending thread's CPU time. Loopback is the worst case: over a
// real network the transfer takes far longer and the digest the same.
//
// Usage: bench_upload_digest [pairs] [sends per run]. Build without sanitizers:
//   BUILD_DIR=build-rel BUILD_TYPE=Release TARGETS=bench_upload_digest scripts/setup
//   build-rel/bench/connector/bench_upload_digest 9 3
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include "common/PairedRuns.h"
#include "connector/QSConnector.h"
#include "server/TestServer.h"

namespace {

const char* const ACCOUNT = "bench";
const std::string FOLDER = "/bench/Docs";
const long PIECE = 20971520;

struct Case
{
    const char* name;
    long megabytes;
    bool inPieces;
};

const Case CASES[] = {
    {"1 MiB whole", 1, false},
    {"16 MiB whole", 16, false},
    {"64 MiB in pieces", 64, true},
};

struct Run
{
    double wallMs;
    double cpuMs;
};

// Memory when there is room, so that the disk is not timed with the transfer.
std::string workFolder()
{
    return Poco::File("/dev/shm").exists() ? "/dev/shm" : Poco::Path::temp();
}

void writeFile(const std::string& path, long megabytes)
{
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (char& c : block)
    {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (long i = 0; i < megabytes; ++i)
    {
        block[0] = static_cast<char>(i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

Run sendAll(const Case& c, bool withMd5, int sends)
{
    return FerryBench::InChild<Run>(c.name, [&](Run& run) {
        Poco::Logger::root().setLevel("none");
        Poco::TemporaryFile serverData(workFolder());
        FerryTest::TestServer::Options options;
        options.dataDir = serverData.path();
        Poco::File(options.dataDir).createDirectories();
        FerryTest::TestServer server(options);
        server.addAccount(ACCOUNT, ACCOUNT);
        server.makeFolder(ACCOUNT, FOLDER);
        Poco::TemporaryFile local(workFolder());
        writeFile(local.path(), c.megabytes);

        RecordList settings{RecordPtr(new Record{{"url", server.url()}, {"profile", ACCOUNT}, {"password", ACCOUNT}})};
        Quellstor::QSConnector connector(settings, false, "Ferry Bench", {});
        if (!connector.Authenticate(true, false))
            throw std::runtime_error("login failed");
        connector.keepUploadMd5(withMd5);
        Poco::Event cancel;
        run = Run{0, 0};
        for (int i = 0; i < sends; ++i)
        {
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            const double cpu = FerryBench::CpuMs();
            const bool sent = c.inPieces ? connector.chunkedUploadFile(FOLDER, local.path(), error, cancel, "sync",
                                                                       PIECE, "", "", "big.bin")
                                         : connector.uploadFile(FOLDER, local.path(), error, "sync", -1, "big.bin");
            run.cpuMs += FerryBench::CpuMs() - cpu;
            run.wallMs +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!sent)
                throw std::runtime_error("upload failed: " + error);
            if (connector.lastUploadDigest().md5.empty() == withMd5)
                throw std::runtime_error("the digest does not hold what was asked");
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 9;
    const int sends = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("upload digest: CRC-32 and MD5 (subject) against CRC-32 alone (baseline), %d pairs of %d sends, "
                "loopback test server\n",
                pairs, sends);
    try
    {
        for (const Case& c : CASES)
        {
            FerryBench::Phase wall{"wall", "ms", {}, {}, {}};
            FerryBench::Phase cpu{"cpu", "ms", {}, {}, {}};
            FerryBench::RunPairs<Run>(
                pairs, [&] { return sendAll(c, false, sends); }, [&] { return sendAll(c, true, sends); },
                [&](const Run& b, const Run& s) {
                    wall.add(b.wallMs, s.wallMs);
                    cpu.add(b.cpuMs, s.cpuMs);
                });
            std::printf("%s\n", c.name);
            wall.print(0);
            cpu.print(0);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
