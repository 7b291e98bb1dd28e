#pragma once
// Which local account holds the other end of a loopback connection. Every
// account on the machine can connect to 127.0.0.1, so the loopback binding
// alone does not keep other users out; the kernel's socket tables
// ("/proc/net/tcp" and "/proc/net/tcp6") list each socket with its owner, and
// the client's socket is the one whose own address is the connection's peer
// and whose remote address is the service's end.
#include <functional>
#include <string>

namespace Poco { namespace Net { class SocketAddress; } }

namespace Varmel {
namespace Sync {

class PeerOwner
{
public:
    PeerOwner() = delete;

    // True, with uid set, when the socket at peer connected to local was found.
    typedef std::function<bool(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local,
                               unsigned& uid)>
        Lookup;

    // Reads the kernel's tables.
    static bool lookUp(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local, unsigned& uid);

    // Looks through one table's text ("/proc/net/tcp" form, IPv4 or IPv6
    // addresses); IPv4 and IPv4-mapped IPv6 addresses match each other.
    static bool findIn(const std::string& table, const Poco::Net::SocketAddress& peer,
                       const Poco::Net::SocketAddress& local, unsigned& uid);
};

} // namespace Sync
} // namespace Varmel
