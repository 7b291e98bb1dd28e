// One request and its answer on the connection a connector keeps: which
// connection may carry it, the connection kept after the answer, and the one
// further try of a question whose kept connection the server had closed.
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include "connector/BulkSession.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"

namespace Quellstor {

namespace {

// What may be left of an answer its reader did not take, and is read away so
// that the connection can carry the next request: a parser that stopped at
// the document's end, the end of a compressed stream. More is not waited for.
const std::streamsize LEFT_TO_DRAIN = 65536;

// A new session's own time-outs, for a request that sets none.
const Poco::Timespan DEFAULT_CONNECT(30, 0);
const Poco::Timespan DEFAULT_SEND_RECEIVE(60, 0);

// Whether the answer ended within the few bytes read away now.
bool endedWithin(std::istream& in, std::streamsize limit)
{
    if (in.bad())
        return false;
    if (!in.eof())
        in.ignore(limit);
    return !in.bad() && in.eof();
}

// A failure of the connection itself before an answer's head was read: the
// server closed it (or reset it) under the request. A time-out is no such
// failure (the server has the request and is slow), nor is an answer that
// came malformed.
bool closedBeforeAnswer(const Poco::Exception& e)
{
    return dynamic_cast<const Poco::IOException*>(&e) && !dynamic_cast<const Poco::Net::MessageException*>(&e);
}

} // namespace

constexpr std::chrono::milliseconds QSConnector::FRESH_FOR_ONCE_ONLY;

std::unique_ptr<Poco::Net::HTTPClientSession> QSConnector::sessionFor(Resend resend, bool& reused)
{
    reused = false;
    std::unique_ptr<Poco::Net::HTTPClientSession> session = std::move(m_keptSession);
    if (session && resend == Resend::Never && std::chrono::steady_clock::now() - m_keptSince >= FRESH_FOR_ONCE_ONLY)
        session.reset();
    BulkBody* kept = dynamic_cast<BulkBody*>(session.get());
    if (kept && kept->idleAndOpen())
    {
        reused = true;
        return session;
    }
    return openSession();
}

void QSConnector::exchangeOn(Poco::Net::HTTPRequest& request, const std::string* body, bool formType, Resend resend,
                             int timeoutSeconds, const AnswerReader& read, const std::function<void()>& whileWaiting)
{
    const bool keep = m_keepTransferConnection && request.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1;
    bool waited = false;
    for (int attempt = 0;; ++attempt)
    {
        bool reused = false;
        std::unique_ptr<Poco::Net::HTTPClientSession> session = keep ? sessionFor(resend, reused) : openSession();
        session->setKeepAlive(keep);
        // A kept session still has the time-out of the request before.
        if (timeoutSeconds > 0)
            session->setTimeout(Poco::Timespan(timeoutSeconds, 0));
        else
            session->setTimeout(DEFAULT_CONNECT, DEFAULT_SEND_RECEIVE, DEFAULT_SEND_RECEIVE);
        // Sent as a copy: a proxy's address goes in front of the target as
        // the request leaves, and a second try starts from the request as given.
        Poco::Net::HTTPRequest sent(request);
        if (body)
        {
            sent.setContentLength(static_cast<std::streamsize>(body->size()));
            if (formType)
                sent.setContentType("application/x-www-form-urlencoded");
        }
        // Only a question, and only when the connection was one kept from an
        // earlier answer and no answer came on it, goes once more.
        auto tryAgain = [&](const Poco::Exception& e) {
            if (attempt > 0 || !reused || resend != Resend::Safe || !closedBeforeAnswer(e) || RequestAbort::aborted() ||
                isCancelled())
                return false;
            log().debug(sent.getURI() + " : the server had closed the kept connection (" + e.displayText() +
                        "); sent again on a new one");
            return true;
        };
        try
        {
            std::ostream& out = session->sendRequest(sent);
            if (body)
            {
                out.write(body->data(), static_cast<std::streamsize>(body->size()));
                // Out now, not when the answer is asked for: the caller may
                // have other work to do while the server prepares it.
                out.flush();
            }
        }
        catch (const Poco::Exception& e)
        {
            if (tryAgain(e))
                continue;
            throw;
        }
        if (whileWaiting && !waited)
        {
            waited = true;
            whileWaiting();
        }
        Poco::Net::HTTPResponse response;
        std::istream* in = nullptr;
        try
        {
            in = &session->receiveResponse(response);
        }
        catch (const Poco::Exception& e)
        {
            if (tryAgain(e))
                continue;
            throw;
        }
        read(response, *in);
        if (keep)
            keepForNextTransfer(session, response, endedWithin(*in, LEFT_TO_DRAIN));
        return;
    }
}

bool QSConnector::exchange(Poco::Net::HTTPRequest& request, const std::string* form, Resend resend,
                           int timeoutSeconds, const AnswerReader& read, const std::function<void()>& whileWaiting)
{
    if (!prepareHTTPRequest(request))
        return false;
    exchangeOn(request, form, true, resend, timeoutSeconds, read, whileWaiting);
    return true;
}

} // namespace Quellstor
