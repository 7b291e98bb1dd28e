#pragma once
// A logged-in connector against the loopback server, a folder of the account
// on the server, a local scratch folder, and control over the process-wide
// limiter: limits set here are undone afterwards, and budgets are refilled by
// the test instead of by the clock.
#include <chrono>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <Poco/File.h>
#include "connector/BandwidthLimiter.h"
#include "connector/ConnectorServerFixture.h"
#include "support/LogCapture.h"
#include "support/PatternBytes.h"
#include "support/TempDir.h"

namespace FerryTest {

class QSTransferFixture : public ConnectorServerFixture
{
protected:
    QSTransferFixture() : folder(std::string("/") + USER + "/Docs")
    {
        server.makeFolder(USER, folder);
        connector = loggedIn();
        unlimit();
    }

    ~QSTransferFixture() override
    {
        unlimit();
        if (!m_oldCwd.empty())
            (void)::chdir(m_oldCwd.c_str());
    }

    // Starts the server's TLS twin and has the process trust it through a
    // "clientca.pem" in the scratch folder, the working folder (where the TLS
    // set-up looks for it) until the test ends.
    void startTls()
    {
        char buffer[4096];
        ASSERT_NE(nullptr, ::getcwd(buffer, sizeof(buffer)));
        m_oldCwd = buffer;
        ASSERT_EQ(0, ::chdir(dir.path().c_str()));
        ASSERT_TRUE(server.startHttps());
        ASSERT_TRUE(server.writeCaFile("clientca.pem"));
        Quellstor::QSConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");
    }

    // No limits and no budget left over for the next test.
    static void unlimit()
    {
        limiter().setMaxBWLimitForUpload(-1);
        limiter().setMaxBWLimitForDownload(-1);
        limiter().resetAvlblBW_forUpload();
        limiter().resetAvlblBW_forDownload();
    }

    static Quellstor::BandwidthLimiter& limiter() { return *Quellstor::BandwidthLimiter::getBWLimiterInstance(); }

    // Bytes that differ from position to position, made quickly.
    static std::string pattern(std::size_t size, unsigned seed = 12345) { return FerryTest::patternBytes(size, seed); }

    static bool eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 1000; ++i)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }

    static int waiting(bool upload)
    {
        return upload ? limiter().waitingForUpload() : limiter().waitingForDownload();
    }
    static void refill(bool upload)
    {
        upload ? limiter().resetAvlblBW_forUpload() : limiter().resetAvlblBW_forDownload();
    }
    // Grants the limiter handed out during the test.
    int grants(bool upload) const
    {
        return limiterLines.count(upload ? "reserveBW_upload: " : "reserveBW_download: ");
    }

    // Refills a direction each time a transfer waits for it (once the last
    // refill was taken), until the transfer ends; returns the number of refills.
    template <class T> int refillUntilDone(std::future<T>& transfer, bool upload)
    {
        const int before = grants(upload);
        int refills = 0;
        while (transfer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        {
            if (waiting(upload) > 0 && grants(upload) - before >= refills)
            {
                refill(upload);
                ++refills;
            }
        }
        return refills;
    }

    static bool waitingFor(bool upload)
    {
        return eventually([upload] { return waiting(upload) == 1; });
    }

    static long long sizeOf(const std::string& path)
    {
        return Poco::File(path).exists() ? static_cast<long long>(Poco::File(path).getSize()) : -1;
    }

    // A server of its own that closes a connection idle for longer than
    // keepAliveMs, with the account's folder; the connector is logged in
    // there and keeps its transfer connection.
    std::unique_ptr<TestServer> quicklyClosingServer(long keepAliveMs)
    {
        TestServer::Options options;
        options.keepAliveMs = keepAliveMs;
        std::unique_ptr<TestServer> other(new TestServer(options));
        other->addAccount(USER, PASSWORD);
        other->makeFolder(USER, folder);
        config()["url"] = other->url();
        connector = loggedIn();
        connector->keepTransferConnection(true);
        return other;
    }

    // The client address of each request: the same for requests on one connection.
    static std::vector<std::string> clientsOf(const std::vector<RecordedRequest>& requests)
    {
        std::vector<std::string> out;
        for (const RecordedRequest& request : requests)
            out.push_back(request.client);
        return out;
    }

    std::string folder;
    TempDir dir;
    std::string m_oldCwd;
    LogCapture limiterLines{{"QSCbfs"}};
    std::unique_ptr<Quellstor::QSConnector> connector;
};

} // namespace FerryTest
