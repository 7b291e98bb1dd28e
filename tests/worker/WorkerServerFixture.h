#pragma once
// A loopback test server with one account, and the settings record that the
// worker's parts use to reach it.
#include <chrono>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include "connector/QSConnector.h"
#include "server/TestServer.h"

namespace FerryTest {

class WorkerServerFixture : public ::testing::Test
{
protected:
    static constexpr const char* USER = "ann@example";
    static constexpr const char* PASSWORD = "secret 1";

    WorkerServerFixture()
    {
        server.addAccount(USER, PASSWORD);
        settings = RecordList{RecordPtr(new Record{{"url", server.url()},
                                                   {"profile", USER},
                                                   {"password", PASSWORD},
                                                   {"hostname", "host-1"},
                                                   {"friendlyname", "Ann's laptop"},
                                                   {"RMC_CLIENT_ID", "cid-1"},
                                                   {"RMC_CLIENT_DISP_NAME", "Ferry Link"}})};
    }

    Record& config() { return *settings.front(); }

    // A connector logged in with the account's password.
    Quellstor::QSConnectorPtr loggedIn()
    {
        bool ok = false;
        Quellstor::QSConnectorPtr connector = Quellstor::initializeConnectionToServer(settings, ok, true);
        EXPECT_TRUE(ok);
        return connector;
    }

    // Requests to this exact path (query left out) recorded so far.
    int requestCount(const std::string& path)
    {
        int n = 0;
        for (const RecordedRequest& request : server.recorder().all())
            if (request.path == path) ++n;
        return n;
    }

    // Waits (up to 30 s) until every fault added so far has met its
    // request: a delayed request is then held by the server.
    bool faultsReached()
    {
        for (int i = 0; i < 600 && server.faults().pending() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return server.faults().pending() == 0;
    }

    TestServer server;
    RecordList settings;
};

} // namespace FerryTest
