#pragma once
// The program's stop must not wait for the network: a server that never
// answers, or a throttled transfer, would hold every worker thread for its
// whole time-out. Every session the client opens registers here while it
// lives; once abortAll() has run, every session that is under way has its
// socket shut down (its thread's read or write fails at once and the
// operation reports a failure as for a lost connection) and every later
// connect fails. A cut upload is therefore not recorded as sent and goes
// again at the next start; a cut download is dropped from the cache.
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include "connector/AnswerWatch.h"

namespace Poco {
class Event;
class Logger;
} // namespace Poco

namespace Quellstor {

class RequestAbort
{
public:
    // Cuts every registered session and refuses all later connects. Safe to
    // call from any thread, and again: sessions that connected in between are
    // cut by the next call.
    static void abortAll();
    // Lets sessions connect again (a new start in the same process).
    static void clear();
    static bool aborted();
    // Throws Poco::Net::NetException once abortAll() has run.
    static void throwIfAborted();
    // Whether a failure is the stop's doing: the program is stopping, or the
    // caller's cancel event, which only a stop sets, is set.
    static bool stopping(Poco::Event* cancel = nullptr);
    // Logs why a request failed, at error priority; a request the stop cut
    // short did not fail, and its line goes at information priority with
    // " (cut short by the stop)" behind it.
    static void logFailure(Poco::Logger& logger, const std::string& line, Poco::Event* cancel = nullptr);

    static void add(Poco::Net::HTTPSession* session);
    static void remove(Poco::Net::HTTPSession* session);
};

// A client session (HTTP or HTTPS) that takes part in RequestAbort and
// holds its answers to the limits of AnswerWatch.
template <class Session> class AbortableSession : public Session
{
public:
    template <class... Args>
    explicit AbortableSession(Args&&... args) : Session(std::forward<Args>(args)...), m_watch(*this)
    {
        RequestAbort::add(this);
    }
    ~AbortableSession() override { RequestAbort::remove(this); }
    AbortableSession(const AbortableSession&) = delete;
    AbortableSession& operator=(const AbortableSession&) = delete;

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override
    {
        m_watch.requestSent();
        return Session::sendRequest(request);
    }

    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override
    {
        m_watch.headBegins();
        try
        {
            std::istream& body = Session::receiveResponse(response);
            m_watch.headEnds(true);
            return body;
        }
        catch (...)
        {
            // A cut by the watcher is told as what it is, not as the broken
            // connection it left.
            m_watch.headEnds(false);
            throw;
        }
    }

protected:
    int read(char* buffer, std::streamsize length) override
    {
        m_watch.readBegins();
        int got = 0;
        try
        {
            got = Session::read(buffer, length);
        }
        catch (...)
        {
            m_watch.readEnds(0);
            throw;
        }
        m_watch.readEnds(got);
        return got;
    }

    void connect(const Poco::Net::SocketAddress& address) override
    {
        RequestAbort::throwIfAborted();
        Session::connect(address);
        // A stop that came while this connect was under way found no socket to cut.
        RequestAbort::throwIfAborted();
    }

private:
    AnswerWatch m_watch;
};

} // namespace Quellstor
