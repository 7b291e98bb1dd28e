#pragma once
// Which local account holds the other end of a loopback connection. Every
// account on the machine can connect to 127.0.0.1, so the loopback binding
// alone does not keep other users out; the kernel lists each socket with its
// owner, and the client's socket is the one whose own address is the
// connection's peer and whose remote address is the service's end.
//
// Only an established socket that still has its file (a non-zero inode)
// names an owner: once a client has closed its socket, the kernel keeps the
// connection for a while but lists it as root's, and a service running as
// root would take it for its own.
//
// The kernel is asked for the one connection (netlink socket diagnostics), so
// a look-up costs the same however many sockets the machine has; the text
// tables ("/proc/net/tcp", "/proc/net/tcp6") are read only where netlink is
// refused.
#include <cstddef>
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

    // Asks the kernel; reads the tables only when netlink is not available.
    static bool lookUp(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local, unsigned& uid);

    // Reads the kernel's text tables.
    static bool lookUpInTables(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local,
                               unsigned& uid);

    // Looks through one table's text ("/proc/net/tcp" form, IPv4 or IPv6
    // addresses); IPv4 and IPv4-mapped IPv6 addresses match each other.
    static bool findIn(const std::string& table, const Poco::Net::SocketAddress& peer,
                       const Poco::Net::SocketAddress& local, unsigned& uid);

    enum class Diag
    {
        Owner,      // uid set
        NoOwner,    // no socket, or none that names an owner
        Unavailable // the kernel refused the question
    };

    // Reads the kernel's answer (netlink messages) to the socket-diagnostics
    // question for the connection from peer to local.
    static Diag readDiagAnswer(const void* data, std::size_t size, const Poco::Net::SocketAddress& peer,
                               const Poco::Net::SocketAddress& local, unsigned& uid);
};

} // namespace Sync
} // namespace Varmel
