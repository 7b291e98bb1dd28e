#include "localweb/ConnectionGate.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/StreamSocket.h>

namespace Varmel {
namespace Sync {

namespace {

// A head longer than this is left to HTTP, which has its own limits.
const std::size_t HEAD_PEEK_LIMIT = 64 * 1024;
// How long a head may take before its connection counts as waiting.
const long UNCOUNTED_WAIT_MS = 250;

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

// Best effort: the client may already be gone. Never blocks, as a refusal is
// written by the thread that accepts every connection.
void answer(int fd, const std::string& status, const std::string& body)
{
    // Whatever the client sent and HTTP will not read is taken first, so
    // that closing does not reset the connection under the answer.
    char discard[4096];
    while (::recv(fd, discard, sizeof(discard), MSG_DONTWAIT) > 0)
    {
    }
    const std::string text = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + body;
    if (::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
        ::shutdown(fd, SHUT_WR);
}

// 1, 10, 100, ...
bool isPowerOfTen(unsigned long count)
{
    while (count >= 10 && count % 10 == 0)
        count /= 10;
    return count == 1;
}

// Only this many bytes queued make the socket readable, so a wait ends when
// something new has arrived rather than at once for what was already peeked.
void setLowWater(int fd, std::size_t bytes)
{
    const int value = static_cast<int>(bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof(value));
}

} // namespace

ConnectionGate::ConnectionGate(PeerOwner::Lookup lookup, unsigned ownUid, long headDeadlineMs,
                               std::size_t waitingPerPeer)
    : m_lookup(lookup ? lookup : PeerOwner::Lookup(&PeerOwner::lookUp)), m_ownUid(ownUid),
      m_headDeadlineMs(headDeadlineMs), m_waitingPerPeer(waitingPerPeer)
{
}

bool ConnectionGate::owns(const Poco::Net::StreamSocket& socket)
{
    Poco::Net::SocketAddress peer;
    unsigned uid = 0;
    bool found = false;
    try
    {
        peer = socket.peerAddress();
        found = m_lookup(peer, socket.address(), uid);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    catch (...)
    {
        return false;
    }
    if (found && uid == m_ownUid)
        return true;
    refused(found ? "local account " + std::to_string(uid) : "a client whose owner is not known");
    // At once, not when the request has arrived: another account gets no
    // time of the service.
    answer(socket.impl()->sockfd(), "403 Forbidden", "404 Sorry, Forbidden");
    return false;
}

void ConnectionGate::refused(const std::string& who)
{
    unsigned long count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        count = ++m_refused[who];
    }
    // The first of each, then every power of ten: an account that keeps
    // trying cannot fill the log.
    if (count == 1)
        syncLog().warning("Refused a connection from " + who);
    else if (isPowerOfTen(count))
        syncLog().warning("Refused " + std::to_string(count) + " connections from " + who);
}

bool ConnectionGate::admit(Poco::Net::StreamSocket& socket)
{
    std::string peerHost;
    try
    {
        peerHost = socket.peerAddress().host().toString();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }

    switch (waitForHead(socket, peerHost, m_headDeadlineMs))
    {
    case Head::Complete:
        return true;
    case Head::TimedOut:
        answer(socket.impl()->sockfd(), "408 Request Timeout", "");
        return false;
    case Head::TooManyWaiting:
        syncLog().warning("Refused a connection: too many waiting from " + peerHost);
        answer(socket.impl()->sockfd(), "503 Service Unavailable", "");
        return false;
    case Head::Gone:
        break;
    }
    return false;
}

ConnectionGate::Head ConnectionGate::waitForHead(Poco::Net::StreamSocket& socket, const std::string& peer,
                                                 long deadlineMs)
{
    const int fd = socket.impl()->sockfd();
    const Poco::Clock start;
    std::vector<char> peeked(HEAD_PEEK_LIMIT);
    bool counted = false;
    Head result = Head::Gone;
    for (;;)
    {
        const ssize_t n = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && (static_cast<std::size_t>(n) == peeked.size() ||
                      std::string(peeked.data(), static_cast<std::size_t>(n)).find("\r\n\r\n") != std::string::npos))
        {
            result = Head::Complete;
            break;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        // A connection is counted against its peer only once its head is
        // late: a burst of ordinary requests, accepted before their heads
        // have arrived, must not look like slow clients.
        const long elapsed = static_cast<long>(start.elapsed() / 1000);
        if (!counted && elapsed >= UNCOUNTED_WAIT_MS)
        {
            if (!enter(peer))
            {
                result = Head::TooManyWaiting;
                break;
            }
            counted = true;
        }
        long left = deadlineMs - elapsed;
        if (left <= 0)
        {
            result = Head::TimedOut;
            break;
        }
        if (!counted)
            left = std::min(left, UNCOUNTED_WAIT_MS - elapsed);
        setLowWater(fd, n > 0 ? static_cast<std::size_t>(n) + 1 : 1);
        pollfd wait = {fd, POLLIN | POLLRDHUP, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        {
            // The client will send no more: HTTP answers what is there.
            result = Head::Complete;
            break;
        }
    }
    setLowWater(fd, 1);
    if (counted)
        leave(peer);
    return result;
}

bool ConnectionGate::enter(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t& waiting = m_waiting[peer];
    if (waiting >= m_waitingPerPeer)
    {
        if (waiting == 0)
            m_waiting.erase(peer);
        return false;
    }
    ++waiting;
    return true;
}

void ConnectionGate::leave(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_waiting.find(peer);
    if (it != m_waiting.end() && --it->second == 0)
        m_waiting.erase(it);
}

} // namespace Sync
} // namespace Varmel
