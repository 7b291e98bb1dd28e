// The loopback test server as a program, for the demo and the benchmarks.
// Flags are described in README.md beside this file.
#include "server/TestServer.h"
#include "server/SyncEndpoints.h"
#include <Poco/FileStream.h>
#include <Poco/NumberParser.h>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage(const std::string& problem)
{
    std::cerr << "ferry_test_server_main: " << problem << "\n"
              << "usage: ferry_test_server_main [--port N] [--data DIR] [--account NAME:PASSWORD]...\n"
              << "       [--https] [--https-port N] [--ca-file PATH] [--port-file PATH]\n"
              << "       [--admin-token TOKEN] [--redirect-downloads] [--no-gzip] [--peer NAME]\n"
              << "       [--record-body-limit BYTES] [--sync-page-size RECORDS]\n";
    return 2;
}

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

    FerryTest::TestServer::Options options;
    std::vector<std::pair<std::string, std::string>> accounts;
    bool https = false, redirect = false, gzip = true;
    unsigned httpsPort = 0;
    std::string caFile, portFile, adminToken, peer;
    // Long runs (benchmarks) keep little of each recorded body.
    unsigned recordLimit = 4096;
    unsigned syncPageSize = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::string flag = argv[i];
        bool hasValue = i + 1 < argc;
        std::string value = hasValue ? argv[i + 1] : std::string();
        unsigned number = 0;
        if (flag == "--https")
            https = true;
        else if (flag == "--redirect-downloads")
            redirect = true;
        else if (flag == "--no-gzip")
            gzip = false;
        else if (!hasValue)
            return usage("missing value after " + flag);
        else
        {
            ++i;
            if (flag == "--port" || flag == "--https-port")
            {
                if (!Poco::NumberParser::tryParseUnsigned(value, number) || number > 65535)
                    return usage("bad port " + value);
                if (flag == "--port")
                    options.port = static_cast<unsigned short>(number);
                else
                {
                    httpsPort = number;
                    https = true;
                }
            }
            else if (flag == "--data")
                options.dataDir = value;
            else if (flag == "--account")
            {
                std::size_t colon = value.find(':');
                if (colon == std::string::npos || colon == 0) return usage("--account wants NAME:PASSWORD");
                accounts.emplace_back(value.substr(0, colon), value.substr(colon + 1));
            }
            else if (flag == "--ca-file")
                caFile = value;
            else if (flag == "--port-file")
                portFile = value;
            else if (flag == "--admin-token")
                adminToken = value;
            else if (flag == "--peer")
                peer = value;
            else if (flag == "--record-body-limit")
            {
                if (!Poco::NumberParser::tryParseUnsigned(value, recordLimit)) return usage("bad limit " + value);
            }
            else if (flag == "--sync-page-size")
            {
                if (!Poco::NumberParser::tryParseUnsigned(value, syncPageSize) || syncPageSize == 0)
                    return usage("bad page size " + value);
            }
            else
                return usage("unknown flag " + flag);
        }
    }

    try
    {
        FerryTest::TestServer server(options);
        if (!peer.empty()) server.state().versions().setPeer(peer);
        server.recorder().setBodyLimit(recordLimit);
        if (syncPageSize > 0) server.sync().setPageSize(syncPageSize);
        for (const auto& account : accounts) server.addAccount(account.first, account.second);
        server.loadFromDisk();
        {
            auto lock = server.state().lock();
            server.state().gzipListings = gzip;
        }
        server.setDownloadRedirect(redirect);
        if (https && !server.startHttps(static_cast<unsigned short>(httpsPort)))
        {
            std::cerr << "cannot start HTTPS" << std::endl;
            return 1;
        }
        if (!caFile.empty() && !server.writeCaFile(caFile)) return 1;
        if (adminToken.empty()) adminToken = server.state().newToken();
        server.enableAdmin(adminToken);
        if (!portFile.empty() && !writeText(portFile, std::to_string(server.port()))) return 1;

        std::cout << "url " << server.url() << "\n";
        if (https) std::cout << "https " << server.httpsUrl() << "\n";
        std::cout << "data " << server.dataDir() << "\n";
        std::cout << "admin token " << adminToken << std::endl;

        // With a data folder of the caller's, the records go there too, each
        // second something changed and at the stop, so that the server
        // started again on it goes on with the versions its clients know.
        const bool keepRecords = !options.dataDir.empty();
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
