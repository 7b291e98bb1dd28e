#pragma once
// A bare HTTP/1.1 server (or HTTPS, given a server context) on a loopback
// port that answers every request with the same answer of known length and
// keeps each connection open. It can send
// bytes nobody asked for: in the same write as the next answer, or on the
// test's word on the connection of the last answer, returning once the client
// has them.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace FerryTest {

class StrayBytesServer
{
public:
    explicit StrayBytesServer(std::string answer, Poco::Net::Context::Ptr tls = nullptr)
        : m_answer(std::move(answer)), m_listener(listen(tls)), m_scheme(tls ? "https" : "http")
    {
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~StrayBytesServer()
    {
        m_stop = true;
        m_acceptor.join();
        for (std::thread& connection : m_connections)
            connection.join();
    }

    StrayBytesServer(const StrayBytesServer&) = delete;
    StrayBytesServer& operator=(const StrayBytesServer&) = delete;

    std::string url() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_listener.address().port()); }

    // An answer with a body of known length, as a file server sends it.
    static std::string answerWith(const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Bytes that follow the next answer in the same write.
    void appendToNextAnswer(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_appended = bytes;
    }

    // Writes the bytes on the connection that carried the last answer; true
    // once the client's side has received them all (nothing left unacknowledged).
    bool writeOnLastConnection(const std::string& bytes)
    {
        Poco::Net::StreamSocket socket;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_last < 0)
                return false;
            socket = m_sockets[static_cast<std::size_t>(m_last)];
        }
        sendAll(socket, bytes);
        for (int i = 0; i < 1000; ++i)
        {
            int unacknowledged = 0;
            if (::ioctl(socket.impl()->sockfd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The connection of each request so far, numbered in the order they were accepted.
    std::vector<int> connectionOfEachRequest() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    static Poco::Net::ServerSocket listen(const Poco::Net::Context::Ptr& tls)
    {
        const Poco::Net::SocketAddress address("127.0.0.1", 0);
        if (tls)
            return Poco::Net::SecureServerSocket(address, 64, tls);
        return Poco::Net::ServerSocket(address);
    }

    void acceptLoop()
    {
        while (!m_stop)
        {
            if (!m_listener.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket client;
            try
            {
                client = m_listener.acceptConnection();
            }
            catch (const Poco::Exception&)
            {
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            const int number = static_cast<int>(m_sockets.size());
            m_sockets.push_back(client);
            m_connections.emplace_back([this, client, number] { serve(client, number); });
        }
    }

    static std::size_t bodyLength(std::string head)
    {
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string::size_type at = head.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }

    void serve(Poco::Net::StreamSocket socket, int number)
    {
        socket.setReceiveTimeout(Poco::Timespan(0, 20000));
        std::string pending;
        char buffer[8192];
        while (!m_stop)
        {
            const std::string::size_type headEnd = pending.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                const std::size_t whole = headEnd + 4 + bodyLength(pending.substr(0, headEnd + 2));
                if (pending.size() >= whole)
                {
                    pending.erase(0, whole);
                    answer(socket, number);
                    continue;
                }
            }
            int got = 0;
            try
            {
                got = socket.receiveBytes(buffer, sizeof buffer);
            }
            catch (const Poco::TimeoutException&)
            {
                continue;
            }
            catch (const Poco::Exception&)
            {
                return;
            }
            if (got == 0)
                return;
            if (got < 0)
            {
                // TLS wants another read before it has application bytes.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void answer(Poco::Net::StreamSocket& socket, int number)
    {
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            bytes = m_answer + m_appended;
            m_appended.clear();
            m_requests.push_back(number);
            m_last = number;
        }
        sendAll(socket, bytes);
    }

    static void sendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
    {
        try
        {
            for (std::size_t sent = 0; sent < bytes.size();)
            {
                const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
                if (n <= 0)
                    return;
                sent += static_cast<std::size_t>(n);
            }
        }
        catch (const Poco::Exception&)
        {
            // The client went away: nothing more to say on this connection.
        }
    }

    const std::string m_answer;
    Poco::Net::ServerSocket m_listener;
    const std::string m_scheme;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_appended;
    std::vector<Poco::Net::StreamSocket> m_sockets;
    std::vector<int> m_requests;
    int m_last = -1;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

} // namespace FerryTest
