#pragma once
// An HTTPS client session whose TLS handshake waits at most a few seconds at
// each step, whatever time-out its request has; the connect itself keeps the
// request's. A server that speaks plain HTTP on the port (an "https://"
// address given for an "http://" server) may take the TLS hello for the start
// of a request line and wait for its end without a word until its own
// time-out. The handshake that the socket library starts in its connect gives
// up silently when its time-out passes and is taken up again, under the
// request's time-out, by the first send: a request waited a minute for
// "Timeout" that way. Here the connect only connects, and the handshake
// completes (and the certificate is checked) before the connect returns. A
// TLS server answers each step of a handshake within a round trip.
#include <algorithm>
#include <atomic>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Timespan.h>

namespace Quellstor {

// The longest one read or write of the handshake waits.
const long TLS_HANDSHAKE_STEP_SECONDS = 5;

class HandshakeLimitedSession : public Poco::Net::HTTPSClientSession
{
public:
    using Poco::Net::HTTPSClientSession::HTTPSClientSession;

    // The step's limit for every session of the process; tests shorten it.
    static void setStepLimit(const Poco::Timespan& step) { stepMicros() = step.totalMicroseconds(); }
    static Poco::Timespan stepLimit() { return Poco::Timespan(stepMicros().load()); }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        // Requests set one time-out for the connect, the sends and the
        // receives; the handshake's sends and receives get the short one, and
        // the request its own back once connected.
        const Poco::Timespan timeout = getTimeout();
        const Poco::Timespan step = std::min(timeout, stepLimit());
        setTimeout(timeout, step, step);
        try
        {
            Poco::Net::SecureStreamSocket(socket()).setLazyHandshake(true);
            Poco::Net::HTTPSClientSession::connect(address);
            // Through a proxy the session has a socket of its own by now.
            Poco::Net::SecureStreamSocket secure(socket());
            const int result = secure.completeHandshake();
            if (result == 0)
                throw Poco::Net::SSLConnectionUnexpectedlyClosedException();
            if (result != 1)
                throw Poco::TimeoutException("No TLS handshake");
            secure.verifyPeerCertificate();
        }
        catch (...)
        {
            setTimeout(timeout);
            throw;
        }
        setTimeout(timeout);
        socket().setReceiveTimeout(timeout);
        socket().setSendTimeout(timeout);
    }

private:
    static std::atomic<Poco::Timespan::TimeDiff>& stepMicros()
    {
        static std::atomic<Poco::Timespan::TimeDiff> micros{TLS_HANDSHAKE_STEP_SECONDS * Poco::Timespan::SECONDS};
        return micros;
    }
};

} // namespace Quellstor
