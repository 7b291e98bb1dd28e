// The loopback service serves only the account it runs as, and a client that
// sends its request head slowly can neither hold a request thread for long
// nor take every thread.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/Net/ServerSocket.h>
#include "localweb/ConnectionGate.h"
#include "localweb/LocalWebFixture.h"
#include "localweb/PeerOwner.h"
#include "support/LogCapture.h"

using namespace FerryTest;
using Varmel::Sync::ConnectionGate;
using Varmel::Sync::PeerOwner;

namespace {

const std::string FORBIDDEN = "404 Sorry, Forbidden";

unsigned ownUid()
{
    return static_cast<unsigned>(::geteuid());
}

class ConnectionGateTest : public LocalWebFixture
{
protected:
    // A connection that has sent the beginning of a head and nothing more.
    std::unique_ptr<Poco::Net::StreamSocket> slowClient()
    {
        std::unique_ptr<Poco::Net::StreamSocket> socket(new Poco::Net::StreamSocket);
        socket->connect(Poco::Net::SocketAddress("127.0.0.1", service->port()), Poco::Timespan(10, 0));
        socket->sendBytes("GET /status HTTP/1.1\r\n", 22);
        return socket;
    }

    // Milliseconds until the service ends the connection (what it answered
    // in between, if anything, is kept); -1 when it is still open after limit.
    static long millisUntilClosed(Poco::Net::StreamSocket& socket, long limitMs, std::string* answer = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        socket.setReceiveTimeout(Poco::Timespan(limitMs / 1000, (limitMs % 1000) * 1000));
        char buffer[1024];
        try
        {
            int n;
            while ((n = socket.receiveBytes(buffer, sizeof(buffer))) > 0)
            {
                if (answer)
                    answer->append(buffer, static_cast<std::size_t>(n));
            }
        }
        catch (const Poco::TimeoutException&)
        {
            return -1;
        }
        catch (const Poco::Exception&)
        {
        }
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
};

} // namespace

TEST_F(ConnectionGateTest, OnlyTheServicesOwnAccountIsServed)
{
    struct Seen
    {
        std::mutex mutex;
        Poco::Net::SocketAddress peer, local;
    };
    auto seen = std::make_shared<Seen>();
    const struct
    {
        const char* name;
        bool found;
        unsigned uid;
        int status;
    } cases[] = {
        {"own account", true, ownUid(), 200},
        {"another account", true, ownUid() + 1, 403},
        {"root", true, 0, ownUid() == 0 ? 200 : 403},
        {"owner not found", false, ownUid(), 403},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto options = baseOptions();
        options.socketOwner = [c, seen](const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local,
                                        unsigned& uid) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->peer = peer;
            seen->local = local;
            uid = c.uid;
            return c.found;
        };
        startService(options);
        const Answer status = get("/status");
        EXPECT_EQ(c.status, status.status);
        const Answer sync = get("/syncnow");
        EXPECT_EQ(c.status, sync.status);
        if (c.status == 403)
        {
            EXPECT_EQ(FORBIDDEN, status.body);
            EXPECT_EQ(FORBIDDEN, sync.body);
        }
        std::lock_guard<std::mutex> lock(seen->mutex);
        EXPECT_EQ("127.0.0.1", seen->peer.host().toString());
        EXPECT_EQ(service->port(), seen->local.port());
    }
    // Only the accepted accounts reached the controller.
    EXPECT_EQ(ownUid() == 0 ? 2 : 1, controller.fsChangeChecks.load());
}

TEST_F(ConnectionGateTest, ARequestWhoseClientHasClosedItsSocketIsNotServed)
{
    // The kernel's own answer, asked only once the client has gone: the
    // kernel then lists the connection as root's, and a service running as
    // root took the request for its own.
    auto closed = std::make_shared<std::promise<void>>();
    const std::shared_future<void> whenClosed = closed->get_future().share();
    auto options = baseOptions();
    options.socketOwner = [whenClosed](const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local,
                                       unsigned& uid) {
        whenClosed.wait_for(std::chrono::seconds(10));
        return PeerOwner::lookUp(peer, local, uid);
    };
    startService(options);
    LogCapture log({"Sync"});
    {
        Poco::Net::StreamSocket client;
        client.connect(Poco::Net::SocketAddress("127.0.0.1", service->port()), Poco::Timespan(10, 0));
        const std::string head = "GET /syncnow HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
        client.sendBytes(head.data(), static_cast<int>(head.size()));
        client.close();
    }
    closed->set_value();

    // Connections are looked up in the order they came.
    EXPECT_EQ(200, get("/status").status);
    EXPECT_TRUE(log.contains("Refused a connection from"));
    EXPECT_EQ(0, controller.fsChangeChecks.load());
}

TEST(PeerOwnerTest, FindsTheOwnerOfARealLoopbackSocket)
{
    for (const char* host : {"127.0.0.1", "::1"})
    {
        SCOPED_TRACE(host);
        Poco::Net::ServerSocket server;
        try
        {
            server.bind(Poco::Net::SocketAddress(host, 0), true);
            server.listen();
        }
        catch (const Poco::Exception&)
        {
            continue; // no IPv6 loopback here
        }
        Poco::Net::StreamSocket client;
        client.connect(server.address(), Poco::Timespan(10, 0));
        Poco::Net::StreamSocket accepted = server.acceptConnection();

        unsigned uid = 12345;
        ASSERT_TRUE(PeerOwner::lookUp(accepted.peerAddress(), accepted.address(), uid));
        EXPECT_EQ(ownUid(), uid);

        // A peer port that is not connected to this end is nobody's.
        const Poco::Net::SocketAddress stranger(accepted.peerAddress().host(),
                                                static_cast<Poco::UInt16>(accepted.peerAddress().port() ^ 1));
        EXPECT_FALSE(PeerOwner::lookUp(stranger, accepted.address(), uid));
    }
}

TEST(PeerOwnerTest, ReadsBothTableForms)
{
    // Own address, remote address, ..., uid: the client's socket is the row
    // whose own address is the peer; the service's row is not taken for it.
    const std::string ipv4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:8660 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
        "   1: 0100007F:8660 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 2\n"
        "   2: 0100007F:C350 0100007F:8660 01 00000000:00000000 00:00000000 00000000  1234        0 3\n";
    const std::string ipv6 =
        "  sl  local_address                         remote_address                        st ...   uid\n"
        "   0: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:8660 01 "
        "00000000:00000000 00:00000000 00000000  4321        0 4\n"
        "   1: 00000000000000000000000001000000:C352 00000000000000000000000001000000:8661 01 "
        "00000000:00000000 00:00000000 00000000  5678        0 5\n";
    const Poco::Net::SocketAddress service("127.0.0.1", 34400);
    unsigned uid = 0;
    EXPECT_TRUE(PeerOwner::findIn(ipv4, Poco::Net::SocketAddress("127.0.0.1", 50000), service, uid));
    EXPECT_EQ(1234u, uid);
    EXPECT_FALSE(PeerOwner::findIn(ipv4, Poco::Net::SocketAddress("127.0.0.1", 50001), service, uid));
    EXPECT_TRUE(PeerOwner::findIn(ipv6, Poco::Net::SocketAddress("127.0.0.1", 50001), service, uid));
    EXPECT_EQ(4321u, uid);
    EXPECT_TRUE(PeerOwner::findIn(ipv6, Poco::Net::SocketAddress("::1", 50002),
                                  Poco::Net::SocketAddress("::1", 34401), uid));
    EXPECT_EQ(5678u, uid);
    EXPECT_FALSE(PeerOwner::findIn("garbage\nnot a table\n", Poco::Net::SocketAddress("127.0.0.1", 50000), service,
                                   uid));
}

TEST_F(ConnectionGateTest, SlowHeadIsCutOffAtTheDeadline)
{
    auto options = baseOptions();
    options.headDeadlineMs = 300;
    startService(options);
    auto slow = slowClient();
    std::string answer;
    const long closedAfter = millisUntilClosed(*slow, 10000, &answer);
    EXPECT_GE(closedAfter, 0);
    EXPECT_LT(closedAfter, 5000);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 408")) << answer;

    // A head that arrives in pieces within the deadline is served.
    options.headDeadlineMs = 5000;
    startService(options);
    auto pieces = slowClient();
    const std::string rest = "Host: " + host() + "\r\n\r\n";
    pieces->sendBytes(rest.data(), static_cast<int>(rest.size()));
    answer.clear();
    EXPECT_GE(millisUntilClosed(*pieces, 10000, &answer), 0);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
}

TEST_F(ConnectionGateTest, SlowClientsLeaveThreadsForOthersUnderTheDefaults)
{
    // Service of the fixture: default deadline and per-peer limit.
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> slow;
    for (int i = 0; i < 40; ++i)
        slow.push_back(slowClient());

    const auto start = std::chrono::steady_clock::now();
    Answer status;
    while (!status.answered && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        status = get("/status");
    EXPECT_EQ(200, status.status);
    // Slow clients used to hold every request thread for a minute and more.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ConnectionGate::DEFAULT_HEAD_DEADLINE_MS + 2000));

    // Every slow connection has been ended within a few seconds.
    for (auto& socket : slow)
    {
        const long closedAfter = millisUntilClosed(*socket, 5000);
        EXPECT_GE(closedAfter, 0);
    }
    EXPECT_LE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ConnectionGate::DEFAULT_HEAD_DEADLINE_MS + 5000));
}

TEST_F(ConnectionGateTest, BurstOfOrdinaryRequestsIsNotTakenForSlowClients)
{
    // Accepted before their heads arrive, as a file manager's burst of
    // overlay requests may be; the heads then come at once.
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> burst;
    for (std::size_t i = 0; i < 2 * ConnectionGate::DEFAULT_WAITING_PER_PEER; ++i)
    {
        burst.emplace_back(new Poco::Net::StreamSocket);
        burst.back()->connect(Poco::Net::SocketAddress("127.0.0.1", service->port()), Poco::Timespan(10, 0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string head = "GET /status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    for (auto& socket : burst)
        socket->sendBytes(head.data(), static_cast<int>(head.size()));
    for (auto& socket : burst)
    {
        std::string answer;
        EXPECT_GE(millisUntilClosed(*socket, 10000, &answer), 0);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
    }
}

namespace {

// Connections from this loopback address stand for another account's.
const char* const INTRUDER_HOST = "127.0.0.2";

// Keeps a number of idle connections to the service open from another
// account, opening a new one whenever the service ends one.
class Intruder
{
public:
    Intruder(unsigned short port, std::size_t connections) : m_port(port), m_fds(connections, -1)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~Intruder()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
        {
            if (fd >= 0)
                ::close(fd);
        }
    }

    long opened() const { return m_opened.load(); }

private:
    int open()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, INTRUDER_HOST, &address.sin_addr);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        address.sin_port = htons(m_port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
            errno != EINPROGRESS)
        {
            ::close(fd);
            return -1;
        }
        ++m_opened;
        return fd;
    }

    void run()
    {
        std::vector<pollfd> waits(m_fds.size());
        while (!m_stop)
        {
            for (std::size_t i = 0; i < m_fds.size(); ++i)
            {
                if (m_fds[i] < 0)
                    m_fds[i] = open();
                waits[i] = {m_fds[i], POLLIN | POLLRDHUP, 0};
            }
            if (::poll(waits.data(), waits.size(), 10) <= 0)
                continue;
            for (std::size_t i = 0; i < m_fds.size(); ++i)
            {
                if (m_fds[i] >= 0 && waits[i].revents != 0)
                {
                    ::close(m_fds[i]);
                    m_fds[i] = -1;
                }
            }
        }
    }

    unsigned short m_port;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    std::thread m_thread;
};

} // namespace

TEST_F(ConnectionGateTest, AnotherAccountsIdleConnectionsLeaveTheOwnerServedUnderTheDefaults)
{
    // Default threads, queue, deadline and limits; only the owner look-up is
    // the test's.
    auto options = baseOptions();
    options.socketOwner = [](const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress&, unsigned& uid) {
        uid = peer.host().toString() == INTRUDER_HOST ? ownUid() + 1 : ownUid();
        return true;
    };
    startService(options);
    LogCapture log({"Sync"});

    Intruder intruder(service->port(), 60);
    const auto warmUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (intruder.opened() < 120 && std::chrono::steady_clock::now() < warmUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    for (int i = 0; i < 30; ++i)
    {
        SCOPED_TRACE(i);
        const auto start = std::chrono::steady_clock::now();
        const Answer status = get("/status");
        EXPECT_EQ(200, status.status);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // The intruder kept at it all along.
    EXPECT_GT(intruder.opened(), 180);

    // Its refusals are counted against its account; the log names the
    // first and then only every power of ten.
    const std::string account = "local account " + std::to_string(ownUid() + 1);
    EXPECT_EQ(1, log.count("Refused a connection from " + account));
    EXPECT_TRUE(log.contains("Refused 100 connections from " + account));
    EXPECT_LE(log.count("Refused"), 8);
}
