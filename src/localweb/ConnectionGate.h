#pragma once
// What every connection to the loopback service passes before HTTP sees it:
// - the client's socket must belong to the account the service runs as;
//   another account's connection is answered 403 and closed as soon as it is
//   accepted, so that it never waits for, nor holds, a request thread;
// - the request head must arrive within a few seconds; a client that sends
//   it a byte at a time would otherwise hold one of the few request threads
//   for as long as it likes;
// - one peer may have only a few connections whose head is late at once, so
//   that slow clients leave request threads for the others.
// The head is only looked at (peeked), never taken: HTTP reads it as usual.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include "localweb/PeerOwner.h"

namespace Poco { namespace Net { class StreamSocket; } }

namespace Varmel {
namespace Sync {

class ConnectionGate
{
public:
    static constexpr long DEFAULT_HEAD_DEADLINE_MS = 3000;
    // Of the service's 10 request threads.
    static constexpr std::size_t DEFAULT_WAITING_PER_PEER = 4;

    // Empty lookup: the kernel's tables. ownUid: the account served.
    ConnectionGate(PeerOwner::Lookup lookup, unsigned ownUid, long headDeadlineMs = DEFAULT_HEAD_DEADLINE_MS,
                   std::size_t waitingPerPeer = DEFAULT_WAITING_PER_PEER);

    // In the thread that accepts connections, before the connection queues
    // for a request thread: true when the client's socket belongs to the
    // account served; otherwise the client has had its 403 and the
    // connection is to be closed. Never waits for the client.
    bool owns(const Poco::Net::StreamSocket& socket);

    // On a request thread, for a connection that owns() let in: true when
    // HTTP may take the connection over; otherwise the client has had its
    // answer, if any, and the connection is to be closed.
    bool admit(Poco::Net::StreamSocket& socket);

private:
    enum class Head
    {
        Complete,
        TimedOut,
        TooManyWaiting,
        Gone
    };

    // Once late, the connection is counted against its peer while it waits.
    Head waitForHead(Poco::Net::StreamSocket& socket, const std::string& peer, long deadlineMs);
    bool enter(const std::string& peer);
    void leave(const std::string& peer);
    // Counts a refused connection against the account (or unknown owner)
    // it came from; the log names only some of them.
    void refused(const std::string& who);

    PeerOwner::Lookup m_lookup;
    unsigned m_ownUid;
    long m_headDeadlineMs;
    std::size_t m_waitingPerPeer;
    std::mutex m_mutex;
    std::map<std::string, std::size_t> m_waiting;
    // Refused connections so far, by account (one key for all whose owner
    // is not known); as many keys as accounts.
    std::map<std::string, unsigned long> m_refused;
};

} // namespace Sync
} // namespace Varmel
