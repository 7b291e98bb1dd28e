/*
 * Relays bytes between local clients and one target, holding each received chunk until its due
 * time. The accept thread pairs every client with a new socket to the target and hands both to a
 * Connection, whose two pumps run until their directions end. The same thread later removes
 * finished connections, sharing the list with closeAll and the destructor under m_mutex. The round
 * trip, count and stop flag are atomics, so the benchmark can use them while traffic flows.
 */
#pragma once
// A TCP proxy of the benchmarks' own on 127.0.0.1 that makes loopback behave
// as a link with a round trip: every byte either way arrives half a round
// trip late, and a new connection carries nothing before one round trip has
// passed (its set-up, as a handshake costs on a real link). So a request on a
// kept connection costs one round trip, on a new one two; bandwidth is not
// limited. Counts the connections it accepts. Each connection has two
// threads of its own, one per direction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class DelayProxy
{
public:
    typedef std::chrono::steady_clock Clock;

    DelayProxy(const std::string& targetHost, unsigned short targetPort) : m_target(address(targetHost, targetPort))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back
        // into local.
        sockaddr_in local = address("127.0.0.1", 0);
        socklen_t length = sizeof local;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(m_listener, 256) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            throw std::runtime_error("the delaying proxy cannot listen");
        m_port = ntohs(local.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~DelayProxy()
    {
        m_stop = true;
        // The acceptor must be gone before closeAll, or it could add a connection that nobody cuts
        // and the joins below would wait on it.
        m_acceptor.join();
        closeAll();
        // Taken only now, because closeAll locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& connection : m_connections)
            connection->join();
        ::close(m_listener);
    }

    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Applies to connections accepted from now on; open ones keep the delay they were created
    // with.
    void setRoundTrip(std::chrono::milliseconds roundTrip) { m_roundTripMs = roundTrip.count(); }
    std::size_t connections() const { return m_accepted; }
    void resetCount() { m_accepted = 0; }

    // Closes every connection open now (both sides see it closed): what
    // follows starts without a kept connection.
    void closeAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& connection : m_connections)
            connection->cut();
    }

private:
    // Owns both sockets and the two threads that use them.
    class Connection
    {
    public:
        Connection(int client, int server, long roundTripMs)
            : m_client(client), m_server(server), m_oneWay(std::chrono::milliseconds(roundTripMs / 2)),
              m_setUp(Clock::now() + std::chrono::milliseconds(roundTripMs))
        {
            m_up = std::thread([this] { pump(m_client, m_server, m_setUp); });
            // The default time point lies in the past, so this direction has no set-up wait of its
            // own.
            m_down = std::thread([this] { pump(m_server, m_client, Clock::time_point()); });
        }
        ~Connection()
        {
            // Both pumps must end before the sockets close, or they could use a descriptor number
            // already given to another socket. Nothing is cut here, so the wait lasts until the
            // pumps end by themselves or after an earlier cut.
            join();
            ::close(m_client);
            ::close(m_server);
        }
        void join()
        {
            // The proxy's destructor joins first and this class's destructor joins again; joinable
            // lets the second call pass.
            if (m_up.joinable())
                m_up.join();
            if (m_down.joinable())
                m_down.join();
        }
        // Each pump counts itself once as its last act, so 2 means both directions are over.
        bool ended() const { return m_ends == 2; }
        // Shuts down without closing, which wakes the pumps while their descriptors stay valid.
        void cut()
        {
            ::shutdown(m_client, SHUT_RDWR);
            ::shutdown(m_server, SHUT_RDWR);
        }

    private:
        // Bytes from one side reach the other half a round trip after they
        // came, and not before the set-up's round trip has passed.
        void pump(int from, int to, Clock::time_point notBefore)
        {
            // Chunks with their due times. The steady clock and fixed delay keep these in order,
            // so checking the front is enough.
            std::deque<std::pair<Clock::time_point, std::string>> held;
            bool fromEnded = false;
            std::vector<char> buffer(65536);
            for (;;)
            {
                const Clock::time_point now = Clock::now();
                bool broken = false;
                while (!held.empty() && held.front().first <= now && !broken)
                {
                    broken = !sendAll(to, held.front().second);
                    held.pop_front();
                }
                if (broken)
                {
                    // Cutting both sockets makes the opposite pump end too.
                    cut();
                    break;
                }
                // The end of the stream is passed on only after the last held chunk, and for this
                // direction alone, so a reply can still flow back.
                if (fromEnded && held.empty())
                {
                    ::shutdown(to, SHUT_WR);
                    break;
                }
                int wait = 20;
                // The cast drops fractions, so 1 is added: with 3.6 ms left it waits 4 ms and
                // wakes after the due time, instead of spinning on waits of 0.
                if (!held.empty())
                    wait = static_cast<int>(std::min<long long>(
                        wait, std::chrono::duration_cast<std::chrono::milliseconds>(held.front().first - now).count() + 1));
                // A socket at its end polls as readable at once, so polling it would spin; sleep
                // until the next chunk is due.
                if (fromEnded)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                    continue;
                }
                pollfd ready{from, POLLIN, 0};
                if (::poll(&ready, 1, wait) <= 0)
                    continue;
                const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
                if (got <= 0)
                {
                    fromEnded = true;
                    continue;
                }
                // With a 40 ms round trip, a request arriving at 0 on a new connection leaves at
                // 40 + 20 = 60 and an immediate reply arrives at 80. Once set-up has passed, the
                // same exchange takes 20 + 20 = 40.
                held.emplace_back(std::max(Clock::now(), notBefore) + m_oneWay,
                                  std::string(buffer.data(), static_cast<std::size_t>(got)));
            }
            ++m_ends;
        }

        static bool sendAll(int socket, const std::string& bytes)
        {
            for (std::size_t sent = 0; sent < bytes.size();)
            {
                // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                // closed peer into an error return instead of a SIGPIPE that would end the
                // process.
                const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                sent += static_cast<std::size_t>(n);
            }
            return true;
        }

        int m_client;
        int m_server;
        Clock::duration m_oneWay;
        Clock::time_point m_setUp;
        std::atomic<int> m_ends{0};
        std::thread m_up;
        std::thread m_down;
    };

    // host must be a dotted IPv4 address; names are not looked up.
    static sockaddr_in address(const std::string& host, unsigned short port)
    {
        sockaddr_in out{};
        out.sin_family = AF_INET;
        out.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &out.sin_addr);
        return out;
    }

    void acceptLoop()
    {
        while (!m_stop)
        {
            reap();
            pollfd ready{m_listener, POLLIN, 0};
            // The 20 ms limit lets an idle loop notice m_stop and reap ended connections.
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&m_target), sizeof m_target) != 0)
            {
                ::close(server);
                ::close(client);
                continue;
            }
            // Without TCP_NODELAY the kernel may hold small chunks back, adding delay beyond the
            // one configured.
            int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Reached only once the target has answered, so failed attempts are not counted.
            ++m_accepted;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.emplace_back(new Connection(client, server, m_roundTripMs));
        }
    }

    void reap()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Erasing runs the Connection destructor, whose joins are brief because both pumps have
        // finished their loops.
        for (auto it = m_connections.begin(); it != m_connections.end();)
            it = (*it)->ended() ? m_connections.erase(it) : it + 1;
    }

    sockaddr_in m_target;
    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<long> m_roundTripMs{0};
    std::atomic<std::size_t> m_accepted{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::thread m_acceptor;
};
