// The loopback test server as a program, for the demo and the benchmarks.
// Flags are described in README.md beside this file.
#include "server/ServerArguments.h"
#include "server/TestServer.h"
#include "server/SyncEndpoints.h"
#include <Poco/FileStream.h>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool writeText(const std::string& path, const std::string& text)
{
    try
    {
        Poco::FileOutputStream out(path, std::ios::trunc);
        out << text << "\n";
        return out.good();
    }
    catch (const Poco::Exception& e)
    {
        std::cerr << "cannot write " << path << ": " << e.displayText() << std::endl;
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Blocked here, before any thread starts, so that every thread inherits the
    // mask and the main thread alone takes the stop request in sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FerryTest::ServerArguments args;
    const int exitCode = FerryTest::readServerArguments(std::vector<std::string>(argv + 1, argv + argc), args,
                                                        std::cout, std::cerr);
    if (exitCode >= 0)
        return exitCode;

    try
    {
        FerryTest::TestServer server(args.options);
        if (!args.peer.empty()) server.state().versions().setPeer(args.peer);
        server.state().versions().setCounted(args.countedVersions);
        server.recorder().setBodyLimit(args.recordLimit);
        if (args.syncPageSize > 0) server.sync().setPageSize(args.syncPageSize);
        for (const auto& account : args.accounts) server.addAccount(account.first, account.second);
        server.loadFromDisk();
        {
            auto lock = server.state().lock();
            server.state().gzipListings = args.gzip;
        }
        server.setDownloadRedirect(args.redirect);
        server.setPieceGathering(args.pieces);
        server.setChecksumForm(args.checksumForm);
        server.setChecksumRange(args.checksumRange);
        if (args.https && !server.startHttps(static_cast<unsigned short>(args.httpsPort)))
        {
            std::cerr << "cannot start HTTPS" << std::endl;
            return 1;
        }
        if (!args.caFile.empty() && !server.writeCaFile(args.caFile)) return 1;
        std::string adminToken = args.adminToken;
        if (adminToken.empty()) adminToken = server.state().newToken();
        server.enableAdmin(adminToken);
        if (!args.portFile.empty() && !writeText(args.portFile, std::to_string(server.port()))) return 1;

        std::cout << "url " << server.url() << "\n";
        if (args.https) std::cout << "https " << server.httpsUrl() << "\n";
        std::cout << "data " << server.dataDir() << "\n";
        std::cout << "admin token " << adminToken << std::endl;

        // With a data folder of the caller's, the records go there too, each
        // second something changed and at the stop, so that the server
        // started again on it goes on with the versions its clients know.
        const bool keepRecords = !args.options.dataDir.empty();
        long long saved = -1;
        auto save = [&] {
            const long long now = server.state().versions().last();
            std::string err;
            if (now == saved) return;
            if (server.saveRecords(err))
                saved = now;
            else
                std::cerr << "cannot keep the records: " << err << std::endl;
        };
        for (;;)
        {
            const struct timespec second = {1, 0};
            if (sigtimedwait(&stopSignals, nullptr, &second) > 0) break;
            if (keepRecords) save();
        }
        server.stop();
        if (keepRecords) save();
    }
    catch (const std::exception& e)
    {
        std::cerr << "ferry_test_server_main: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
