#include "localweb/PeerOwner.h"
#include <cstring>
#include <fstream>
#include <sstream>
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

} // namespace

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
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, own, remote, state, queues, timer, retransmits;
        long owner = -1;
        if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> owner) || owner < 0)
            continue;
        Endpoint ownEnd, remoteEnd;
        if (parseEndpoint(own, ownEnd) && parseEndpoint(remote, remoteEnd) && ownEnd == client &&
            remoteEnd == service)
        {
            uid = static_cast<unsigned>(owner);
            return true;
        }
    }
    return false;
}

bool PeerOwner::lookUp(const Poco::Net::SocketAddress& peer, const Poco::Net::SocketAddress& local, unsigned& uid)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        if (findIn(readTable(table), peer, local, uid))
            return true;
    }
    return false;
}

} // namespace Sync
} // namespace Varmel
