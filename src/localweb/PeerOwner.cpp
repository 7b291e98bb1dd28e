#include "localweb/PeerOwner.h"
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

namespace {

// An address as 16 bytes, IPv4 in its IPv4-mapped IPv6 form, and a port.
struct Endpoint
{
    unsigned char address[16] = {};
    unsigned port = 0;

    bool operator==(const Endpoint& other) const
    {
        return port == other.port && std::memcmp(address, other.address, sizeof(address)) == 0;
    }
};

void mapIPv4(Endpoint& endpoint, const void* ipv4)
{
    std::memset(endpoint.address, 0, 10);
    endpoint.address[10] = 0xff;
    endpoint.address[11] = 0xff;
    std::memcpy(endpoint.address + 12, ipv4, 4);
}

Endpoint endpointOf(const Poco::Net::SocketAddress& socketAddress)
{
    Endpoint endpoint;
    const Poco::Net::IPAddress host = socketAddress.host();
    if (host.family() == Poco::Net::IPAddress::IPv4)
        mapIPv4(endpoint, host.addr());
    else
        std::memcpy(endpoint.address, host.addr(), sizeof(endpoint.address));
    endpoint.port = socketAddress.port();
    return endpoint;
}

// "0100007F:1F90" or 32 hexadecimal digits and a port. The kernel prints each
// 32-bit word of the address as the number it holds in memory, so the words
// are stored back the same way.
bool parseEndpoint(const std::string& text, Endpoint& endpoint)
{
    const std::size_t colon = text.find(':');
    if (colon != 8 && colon != 32)
        return false;
    unsigned char bytes[16];
    for (std::size_t word = 0; word * 8 < colon; ++word)
    {
        char* end = nullptr;
        const std::string digits = text.substr(word * 8, 8);
        const Poco::UInt32 value = static_cast<Poco::UInt32>(std::strtoul(digits.c_str(), &end, 16));
        if (end != digits.c_str() + 8)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8)
        mapIPv4(endpoint, bytes);
    else
        std::memcpy(endpoint.address, bytes, 16);
    char* end = nullptr;
    const std::string port = text.substr(colon + 1);
    endpoint.port = static_cast<unsigned>(std::strtoul(port.c_str(), &end, 16));
    return !port.empty() && *end == '\0';
}

std::string readTable(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One socket as the kernel lists it.
struct Row
{
    Endpoint own;
    Endpoint remote;
    unsigned state = 0;
    unsigned long uid = 0;
    unsigned long long inode = 0;
};

// A socket whose file is gone (inode 0) is listed as root's whoever held it,
// and one that is no longer established may be such a socket or the last
// of a connection whose client has left: neither tells who is asking.
bool namesOwner(const Row& row, const Endpoint& client, const Endpoint& service)
{
    return row.state == TCP_ESTABLISHED && row.inode != 0 && row.own == client && row.remote == service;
}

struct DiagRequest
{
    nlmsghdr header;
    inet_diag_req_v2 body;
};

DiagRequest diagRequest(int family, unsigned states, bool dump)
{
    DiagRequest request;
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = static_cast<Poco::UInt16>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    request.body.sdiag_family = static_cast<Poco::UInt8>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = states;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// Sends one question to the kernel's socket diagnostics and reads the
// answer; -1 when netlink refuses, or does not answer within a second.
ssize_t askKernel(const DiagRequest& request, char* answer, std::size_t capacity)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    const timeval timeout = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    ssize_t n = ::sendto(fd, &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel),
                         sizeof(kernel));
    if (n == static_cast<ssize_t>(sizeof(request)))
    {
        do
            n = ::recv(fd, answer, capacity, 0);
        while (n < 0 && errno == EINTR);
    }
    else
        n = -1;
    ::close(fd);
    return n;
}

// A kernel without TCP socket diagnostics answers every question with "no
// such socket", which would refuse every client; an empty listing (no state
// asked for) tells it apart once per process.
bool diagAvailable()
{
    static const bool available = [] {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t n = askKernel(diagRequest(AF_INET, 0, true), answer, sizeof(answer));
        if (n < static_cast<ssize_t>(sizeof(nlmsghdr)))
            return false;
        nlmsghdr header;
        std::memcpy(&header, answer, sizeof(header));
        return header.nlmsg_type == NLMSG_DONE;
    }();
    return available;
}

} // namespace

PeerOwner::Diag PeerOwner::readDiagAnswer(const void* data, std::size_t size, const Poco::Net::SocketAddress& peer,
                                          const Poco::Net::SocketAddress& local, unsigned& uid)
{
    const Endpoint client = endpointOf(peer);
    const Endpoint service = endpointOf(local);
    const char* bytes = static_cast<const char*>(data);
    std::size_t offset = 0;
    // Messages are copied out, as the answer need not be aligned for them.
    while (size - offset >= sizeof(nlmsghdr))
    {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof(header));
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - offset)
            return Diag::Unavailable;
        const char* payload = bytes + offset + NLMSG_HDRLEN;
        const std::size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_type == NLMSG_DONE)
            return Diag::NoOwner;
        if (header.nlmsg_type == NLMSG_ERROR)
        {
            int error = 0;
            if (payloadSize < sizeof(error))
                return Diag::Unavailable;
            std::memcpy(&error, payload, sizeof(error));
            if (error == -ENOENT)
                return Diag::NoOwner;
            if (error != 0)
                return Diag::Unavailable;
        }
        else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && payloadSize >= sizeof(inet_diag_msg))
        {
            inet_diag_msg message;
            std::memcpy(&message, payload, sizeof(message));
            Row row;
            if (message.idiag_family == AF_INET)
            {
                mapIPv4(row.own, &message.id.idiag_src[0]);
                mapIPv4(row.remote, &message.id.idiag_dst[0]);
            }
            else
            {
                std::memcpy(row.own.address, message.id.idiag_src, sizeof(row.own.address));
                std::memcpy(row.remote.address, message.id.idiag_dst, sizeof(row.remote.address));
            }
            row.own.port = ntohs(message.id.idiag_sport);
            row.remote.port = ntohs(message.id.idiag_dport);
            row.state = message.idiag_state;
            row.uid = message.idiag_uid;
            row.inode = message.idiag_inode;
            if ((message.idiag_family == AF_INET || message.idiag_family == AF_INET6) &&
                namesOwner(row, client, service))
            {
                uid = static_cast<unsigned>(row.uid);
                return Diag::Owner;
            }
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (offset >= size)
            break;
    }
    return Diag::NoOwner;
}

bool PeerOwner::findIn(const std::string& table, const Poco::Net::SocketAddress& peer,
                       const Poco::Net::SocketAddress& local, unsigned& uid)
{
    const Endpoint client = endpointOf(peer);
    const Endpoint service = endpointOf(local);
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line))
    {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, own, remote, state, queues, timer, retransmits, timeout;
        long owner = -1;
        unsigned long long inode = 0;
        if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> owner >> timeout >>
              inode) ||
            owner < 0)
            continue;
        Row row;
        char* end = nullptr;
        row.state = static_cast<unsigned>(std::strtoul(state.c_str(), &end, 16));
        if (state.empty() || *end != '\0' || !parseEndpoint(own, row.own) || !parseEndpoint(remote, row.remote))
            continue;
        row.uid = static_cast<unsigned long>(owner);
        row.inode = inode;
        if (namesOwner(row, client, service))
        {
            uid = static_cast<unsigned>(row.uid);
            return true;
        }
    }
    return false;
}

bool PeerOwner::lookUpInTables(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local,
                               unsigned& uid)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        if (findIn(readTable(table), peer, local, uid))
            return true;
    }
    return false;
}

bool PeerOwner::lookUp(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local, unsigned& uid)
{
    if (diagAvailable())
    {
        // The client's socket: its own address is the peer. For IPv4-mapped
        // addresses the kernel looks the IPv4 connection up itself.
        const Endpoint client = endpointOf(peer);
        const Endpoint service = endpointOf(local);
        const bool ipv4 = peer.host().family() == Poco::Net::IPAddress::IPv4 &&
                          local.host().family() == Poco::Net::IPAddress::IPv4;
        DiagRequest request = diagRequest(ipv4 ? AF_INET : AF_INET6, 1u << TCP_ESTABLISHED, false);
        request.body.id.idiag_sport = htons(static_cast<Poco::UInt16>(client.port));
        request.body.id.idiag_dport = htons(static_cast<Poco::UInt16>(service.port));
        const std::size_t offset = ipv4 ? 12 : 0;
        std::memcpy(request.body.id.idiag_src, client.address + offset, sizeof(client.address) - offset);
        std::memcpy(request.body.id.idiag_dst, service.address + offset, sizeof(service.address) - offset);

        alignas(nlmsghdr) char answer[8192];
        const ssize_t n = askKernel(request, answer, sizeof(answer));
        if (n > 0)
        {
            switch (readDiagAnswer(answer, static_cast<std::size_t>(n), peer, local, uid))
            {
            case Diag::Owner:
                return true;
            case Diag::NoOwner:
                return false;
            case Diag::Unavailable:
                break;
            }
        }
    }
    return lookUpInTables(peer, local, uid);
}

} // namespace Sync
} // namespace Varmel
