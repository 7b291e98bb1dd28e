#pragma once
// The client session every request goes out on: its answer body can be read
// in large blocks, and a connection kept from an earlier request can tell
// whether it may carry the next one. openSession makes every session of this
// kind (HTTP or HTTPS, taking part in RequestAbort).
#include <poll.h>
#include <ios>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>

namespace Quellstor {

class BulkBody
{
public:
    virtual ~BulkBody() = default;
    // Poco's response stream reads the socket 4 KiB at a time, which halves
    // the throughput of a large download: this reads the bytes the session
    // already holds first, then the socket, in the caller's blocks.
    virtual int readBody(char* buffer, std::streamsize n) = 0;
    // Whether a connection kept since its last answer may carry a request:
    // with no request outstanding, anything to read means the server closed
    // it (or sent what nobody asked for, which would be taken for the next
    // answer). Any byte counts: in the session's buffer, in the TLS
    // library's, or on the socket.
    virtual bool idleAndOpen() = 0;
};

template <class Session> class BulkSession : public Session, public BulkBody
{
public:
    using Session::Session;
    int readBody(char* buffer, std::streamsize n) override { return this->read(buffer, n); }
    bool idleAndOpen() override
    {
        try
        {
            if (!this->connected() || this->buffered() != 0)
                return false;
            // Over TLS a record can hold more than the answer: the rest waits
            // decrypted in the TLS library, where no poll of the socket sees it.
            if (this->socket().secure() && this->socket().available() != 0)
                return false;
            // A plain poll of the one descriptor: the socket library's own
            // poll sets up and tears down an event set on every call, three
            // system calls per transfer for a question of one.
            pollfd idle{this->socket().impl()->sockfd(), POLLIN | POLLPRI, 0};
            return ::poll(&idle, 1, 0) == 0;
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
    }
};

} // namespace Quellstor
