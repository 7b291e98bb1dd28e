// The service's life: it listens on the loopback port the settings name (a
// free one for "ipcport" 0), reports a port it cannot bind instead of waiting
// for ever, and stops as often as it is asked.
#include <memory>
#include <gtest/gtest.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include "localweb/FSWebServerWorker.h"
#include "localweb/LocalWebFixture.h"
#include "support/LiveThreads.h"
#include "support/LogCapture.h"

using namespace FerryTest;
using Varmel::Sync::FSWebServerWorker;

TEST(FSWebServerWorkerPort, PortOfTheSetting)
{
    const struct
    {
        const char* text;
        unsigned short port;
    } cases[] = {
        {"", 34320}, {"34320", 34320}, {"8080", 8080}, {"8080abc", 8080}, {"abc", 0},
        {"0", 0},    {"65536", 0},     {"65537", 1},   {"70000", 4464},  {"-5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.port, FSWebServerWorker::portOf(c.text)) << c.text;
}

TEST(FSWebServerWorkerLife, ListensOnAFreeLoopbackPortAndStopsOnRequest)
{
    LogCapture log({"Sync"});
    FakeController controller;
    FSWebServerWorker service("", controller.dir / "webedit", &controller);
    ASSERT_TRUE(service.startup());
    const unsigned short port = service.port();
    ASSERT_NE(0, port);
    EXPECT_TRUE(log.contains("Starting IPC Server on 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(200, rawRequest(port, "GET /status HTTP/1.1\r\n\r\n").status);
    for (int i = 0; i < 500 && !service.isIdle(); ++i)
        Poco::Thread::sleep(10);
    EXPECT_TRUE(service.isIdle());

    EXPECT_TRUE(service.shutdown());
    EXPECT_TRUE(service.shutdown());
    EXPECT_EQ(0, service.port());
    EXPECT_FALSE(service.isIdle());
    EXPECT_THROW(rawRequest(port, "GET /status HTTP/1.1\r\n\r\n"), Poco::Net::NetException);

    // Started again, it serves again.
    ASSERT_TRUE(service.startup());
    EXPECT_EQ(200, rawRequest(service.port(), "GET /status HTTP/1.1\r\n\r\n").status);
}

TEST(FSWebServerWorkerLife, PortInUseFailsTheStartup)
{
    LogCapture log({"Sync"});
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    FakeController controller;
    controller.setSetting("ipcport", std::to_string(taken.address().port()));
    FSWebServerWorker service("", controller.dir / "webedit", &controller);
    EXPECT_FALSE(service.startup());
    EXPECT_EQ(0, service.port());
    EXPECT_TRUE(log.contains("run "));
    EXPECT_FALSE(log.contains("Starting IPC Server"));
}

// The thread of a start that could not listen ends by itself; the next
// start, once the port is free, waits for that end and listens on a thread
// of its own.
TEST(FSWebServerWorkerLife, AStartAfterThePortWasFreedListens)
{
    LogCapture log({"Sync"});
    std::unique_ptr<Poco::Net::ServerSocket> taken(
        new Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)));
    const unsigned short port = taken->address().port();
    FakeController controller;
    controller.setSetting("ipcport", std::to_string(port));
    FSWebServerWorker service("", controller.dir / "webedit", &controller);
    const int threads = liveThreads();
    EXPECT_FALSE(service.startup());
    ASSERT_TRUE(threadsDownTo(threads));

    taken.reset();
    ASSERT_TRUE(service.startup());
    EXPECT_EQ(port, service.port());
    EXPECT_EQ(200, rawRequest(port, "GET /status HTTP/1.1\r\n\r\n").status);
    EXPECT_TRUE(service.shutdown());
}

TEST(FSWebServerWorkerLife, DestructorStopsARunningService)
{
    FakeController controller;
    unsigned short port = 0;
    {
        FSWebServerWorker service("", controller.dir / "webedit", &controller);
        ASSERT_TRUE(service.startup());
        port = service.port();
    }
    EXPECT_THROW(rawRequest(port, "GET /status HTTP/1.1\r\n\r\n"), Poco::Net::NetException);
    // Never started: nothing to stop.
    FSWebServerWorker idle("", controller.dir / "webedit", &controller);
}

TEST(FSWebServerWorkerLife, RefusesToRunWithoutController)
{
    EXPECT_THROW(FSWebServerWorker("", "/tmp/x", nullptr), Poco::InvalidArgumentException);
}
