// Who holds the client's end of a loopback connection: only a socket that is
// still established and still has its file names its owner. A client that
// has closed its socket is listed as root's, which must not let another
// account in when the service runs as root.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include "localweb/PeerOwner.h"

using Varmel::Sync::PeerOwner;

namespace {

// The two ends as the client's socket sees them: PEER is its own address and SERVICE the remote
// one.
const Poco::Net::SocketAddress PEER("127.0.0.1", 50000);
const Poco::Net::SocketAddress SERVICE("127.0.0.1", 34400);

// One description of a client socket, from which the tests build both the text table and the
// diagnostics answer, so the two readers are held to the same expectations.
struct SocketCase
{
    const char* name;
    unsigned state;
    const char* own;
    const char* remote;
    unsigned uid;
    unsigned inode;
    bool ipv6Table; // listed as IPv4-mapped IPv6
    bool namesOwner;
};

// A socket with no file left is listed with uid 0 and inode 0, so taking its uid at face value
// would name root. "Fin wait 2, half closed" keeps its uid and inode and must fail on the state
// alone; "established, inode 0" must fail on the inode alone. The later rows each change one part
// of the address pair, or swap the two ends, which would be the service's own socket.
const SocketCase CASES[] = {
    {"established", TCP_ESTABLISHED, "127.0.0.1:50000", "127.0.0.1:34400", 1234, 77, false, true},
    {"established, IPv4-mapped", TCP_ESTABLISHED, "[::ffff:127.0.0.1]:50000", "[::ffff:127.0.0.1]:34400", 1234, 77,
     true, true},
    {"close wait", TCP_CLOSE_WAIT, "127.0.0.1:50000", "127.0.0.1:34400", 1234, 77, false, false},
    {"time wait", TCP_TIME_WAIT, "127.0.0.1:50000", "127.0.0.1:34400", 0, 0, false, false},
    {"fin wait 1, closed", TCP_FIN_WAIT1, "127.0.0.1:50000", "127.0.0.1:34400", 0, 0, false, false},
    {"fin wait 2, closed", TCP_FIN_WAIT2, "127.0.0.1:50000", "127.0.0.1:34400", 0, 0, false, false},
    {"fin wait 2, half closed", TCP_FIN_WAIT2, "127.0.0.1:50000", "127.0.0.1:34400", 1234, 77, false, false},
    {"last ack", TCP_LAST_ACK, "127.0.0.1:50000", "127.0.0.1:34400", 0, 0, false, false},
    {"closed", TCP_CLOSE, "127.0.0.1:50000", "127.0.0.1:34400", 0, 0, false, false},
    {"established, inode 0", TCP_ESTABLISHED, "127.0.0.1:50000", "127.0.0.1:34400", 0, 0, false, false},
    {"wrong peer port", TCP_ESTABLISHED, "127.0.0.1:50001", "127.0.0.1:34400", 1234, 77, false, false},
    {"wrong peer address", TCP_ESTABLISHED, "127.0.0.2:50000", "127.0.0.1:34400", 1234, 77, false, false},
    {"wrong service port", TCP_ESTABLISHED, "127.0.0.1:50000", "127.0.0.1:34401", 1234, 77, false, false},
    {"wrong service address", TCP_ESTABLISHED, "127.0.0.1:50000", "127.0.0.2:34400", 1234, 77, false, false},
    {"the service's own end", TCP_ESTABLISHED, "127.0.0.1:34400", "127.0.0.1:50000", 1234, 77, false, false},
    {"listening", TCP_LISTEN, "127.0.0.1:50000", "0.0.0.0:0", 1234, 77, false, false},
};

// The address as the kernel's text table prints it: each 32-bit word as the
// number it holds in memory, then the port, all in hexadecimal.
std::string tableAddress(const Poco::Net::SocketAddress& address, bool ipv6)
{
    unsigned char bytes[16] = {};
    const Poco::Net::IPAddress host = address.host();
    if (host.family() == Poco::Net::IPAddress::IPv4 && ipv6)
    {
        // The IPv4-mapped form ::ffff:a.b.c.d has ten zero bytes, two of 0xff, and the IPv4
        // address in the last four.
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes + 12, host.addr(), 4);
    }
    else
        std::memcpy(bytes, host.addr(), host.length());
    std::string text;
    char word[16];
    for (std::size_t offset = 0; offset < (ipv6 ? 16u : 4u); offset += 4)
    {
        Poco::UInt32 value;
        std::memcpy(&value, bytes + offset, 4);
        std::snprintf(word, sizeof(word), "%08X", value);
        text += word;
    }
    // Unlike the address, the port is printed as an ordinary number: 50000 gives C350 and 34400
    // gives 8660.
    std::snprintf(word, sizeof(word), ":%04X", address.port());
    return text + word;
}

std::string tableOf(const SocketCase& c)
{
    char row[512];
    // The state is two hexadecimal digits, uid and inode are decimal. On a little-endian machine
    // the first case starts "0: 0100007F:C350 0100007F:8660 01".
    std::snprintf(row, sizeof(row), "   0: %s %s %02X 00000000:00000000 00:00000000 00000000 %5u        0 %u\n",
                  tableAddress(Poco::Net::SocketAddress(c.own), c.ipv6Table).c_str(),
                  tableAddress(Poco::Net::SocketAddress(c.remote), c.ipv6Table).c_str(), c.state, c.uid, c.inode);
    return "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n" +
           std::string(row);
}

// The kernel's socket-diagnostics answer listing the case's socket.
std::vector<char> answerOf(const SocketCase& c)
{
    // NLMSG_SPACE includes the padding after the payload; the length written into the header below
    // uses NLMSG_LENGTH, which leaves it out.
    std::vector<char> answer(NLMSG_SPACE(sizeof(inet_diag_msg)));
    nlmsghdr header = {};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg));
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    inet_diag_msg message = {};
    const Poco::Net::SocketAddress own(c.own), remote(c.remote);
    message.idiag_family = c.ipv6Table ? AF_INET6 : AF_INET;
    message.idiag_state = static_cast<Poco::UInt8>(c.state);
    // Diagnostics carry ports in network byte order, whereas the text table prints them in host
    // order.
    message.id.idiag_sport = htons(own.port());
    message.id.idiag_dport = htons(remote.port());
    // An IPv4 address fills only the first 4 of the 16 bytes; the rest stay zero from the
    // initialisation above.
    std::memcpy(message.id.idiag_src, own.host().addr(), own.host().length());
    std::memcpy(message.id.idiag_dst, remote.host().addr(), remote.host().length());
    message.idiag_uid = c.uid;
    message.idiag_inode = c.inode;
    // Header and message are built as proper objects and copied in, which avoids writing through a
    // cast pointer into a plain char buffer.
    std::memcpy(answer.data(), &header, sizeof(header));
    std::memcpy(answer.data() + NLMSG_HDRLEN, &message, sizeof(message));
    return answer;
}

std::vector<char> errorAnswer(int error)
{
    std::vector<char> answer(NLMSG_SPACE(sizeof(nlmsgerr)));
    nlmsghdr header = {};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
    header.nlmsg_type = NLMSG_ERROR;
    nlmsgerr body = {};
    // Netlink reports errors as negative errno values, so callers pass the positive constant, such
    // as ENOENT.
    body.error = -error;
    std::memcpy(answer.data(), &header, sizeof(header));
    std::memcpy(answer.data() + NLMSG_HDRLEN, &body, sizeof(body));
    return answer;
}

} // namespace

TEST(PeerOwnerTest, OnlyAnEstablishedSocketWithItsFileNamesTheOwner)
{
    for (const auto& c : CASES)
    {
        SCOPED_TRACE(c.name);
        // The diagnostics reader is asked in the address family of the socket it is shown. The
        // table reader below always gets the plain IPv4 pair and has to match it against an
        // IPv4-mapped row by itself.
        const Poco::Net::SocketAddress peer = c.ipv6Table ? Poco::Net::SocketAddress("[::ffff:127.0.0.1]:50000") : PEER;
        const Poco::Net::SocketAddress service =
            c.ipv6Table ? Poco::Net::SocketAddress("[::ffff:127.0.0.1]:34400") : SERVICE;

        // A marker that no case uses as its uid. It must still be there after a failed search,
        // which proves that the output is written only when an owner is found.
        unsigned uid = 99999;
        EXPECT_EQ(c.namesOwner, PeerOwner::findIn(tableOf(c), PEER, SERVICE, uid)) << tableOf(c);
        EXPECT_EQ(c.namesOwner ? c.uid : 99999u, uid);

        uid = 99999;
        const std::vector<char> answer = answerOf(c);
        EXPECT_EQ(c.namesOwner ? PeerOwner::Diag::Owner : PeerOwner::Diag::NoOwner,
                  PeerOwner::readDiagAnswer(answer.data(), answer.size(), peer, service, uid));
        EXPECT_EQ(c.namesOwner ? c.uid : 99999u, uid);
    }
}

TEST(PeerOwnerTest, DiagnosticsAnswerWithoutASocketOrWithAFailure)
{
    unsigned uid = 99999;
    // ENOENT means the kernel knows no such socket. That is a definite answer, so it counts as "no
    // owner" and not as "unavailable".
    const std::vector<char> gone = errorAnswer(ENOENT);
    EXPECT_EQ(PeerOwner::Diag::NoOwner, PeerOwner::readDiagAnswer(gone.data(), gone.size(), PEER, SERVICE, uid));
    // Anything else the kernel refuses leaves the question to the tables.
    const std::vector<char> refused = errorAnswer(EINVAL);
    EXPECT_EQ(PeerOwner::Diag::Unavailable,
              PeerOwner::readDiagAnswer(refused.data(), refused.size(), PEER, SERVICE, uid));
    std::vector<char> cut = answerOf(CASES[0]);
    // The buffer is now 8 bytes shorter than the length its header announces. Such an answer must
    // be rejected as a whole, even though the row it was made from would name an owner.
    cut.resize(cut.size() - 8);
    EXPECT_EQ(PeerOwner::Diag::Unavailable, PeerOwner::readDiagAnswer(cut.data(), cut.size(), PEER, SERVICE, uid));
    EXPECT_EQ(99999u, uid);
}

TEST(PeerOwnerTest, AClientThatClosedItsSocketHasNoOwner)
{
    const struct
    {
        const char* name;
        // Both lookups have the same signature, so the table can hold pointers to them and run
        // each against real sockets.
        PeerOwner::Lookup lookUp;
    } ways[] = {
        {"kernel", &PeerOwner::lookUp},
        {"tables", &PeerOwner::lookUpInTables},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.name);
        Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
        Poco::Net::StreamSocket client;
        client.connect(server.address(), Poco::Timespan(10, 0));
        // The 24 bytes are the whole request. They are never read here; only the state of the
        // connection matters.
        client.sendBytes("GET /status HTTP/1.1\r\n\r\n", 24);
        Poco::Net::StreamSocket accepted = server.acceptConnection();

        unsigned uid = 99999;
        // Seen from the accepted socket, peerAddress() is the client's end and address() the
        // service's, the order the lookup expects.
        ASSERT_TRUE(way.lookUp(accepted.peerAddress(), accepted.address(), uid));
        // This process opened the client socket, so the owner is its effective user.
        EXPECT_EQ(static_cast<unsigned>(::geteuid()), uid);

        // The connection stays listed (fin wait) but nobody holds it any more.
        client.close();
        uid = 99999;
        // The accepted end stays open, so the service side still has its connection while the
        // client's file is gone. Asking at this point must fail and leave the uid untouched,
        // whichever way is used.
        EXPECT_FALSE(way.lookUp(accepted.peerAddress(), accepted.address(), uid));
        EXPECT_EQ(99999u, uid);
    }
}
