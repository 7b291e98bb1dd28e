/*
 * Takes one HTTP request from its arrival to its answer. handleRequest wraps it in an Exchange and
 * calls dispatch, which first asks the fault injector whether this request is to be disturbed,
 * then resolves the session to an account name, then applies the fault and runs the route's
 * handler. Some faults answer at once and end there; others only arm the Exchange and let the
 * handler go on. Errors come back to handleRequest, which answers if nothing was sent yet and
 * otherwise closes the connection.
 */
#include "server/RequestDispatcher.h"
#include "server/Exchange.h"
#include "server/FaultInjector.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace FerryTest {

RequestDispatcher::RequestDispatcher(ServerContext& context, bool secure) : m_context(context), m_secure(secure) {}

bool RequestDispatcher::isDownloadPath(const std::string& path)
{
    return path == "/core/downloadfile" || path.compare(0, 4, "/dl/") == 0;
}

void RequestDispatcher::unauthenticated(Exchange& exchange)
{
    if (isDownloadPath(exchange.path()))
        exchange.sendText(401, std::string());
    else
        exchange.sendCommand("0", "Authentication Failed", 401);
}

void RequestDispatcher::refuse(Exchange& exchange, const std::string& message)
{
    if (isDownloadPath(exchange.path()))
    {
        exchange.sendText(403, message);
        return;
    }
    std::string text = message;
    // Both words are replaced case-sensitively wherever they stand, even inside a longer word:
    // "BOOK full" goes out as "BO_ full".
    if (exchange.path() == "/upload")
    {
        // The client takes either word anywhere in an upload answer for success.
        for (const char* word : {"OK", "Succeeded"})
            for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, 1, "_");
    }
    exchange.sendCommand("0", text);
}

void RequestDispatcher::dispatch(Exchange& exchange)
{
    Fault fault;
    bool hit = m_context.faults.take(
        exchange.path(), [&exchange](const std::string& name, std::string& value) { return exchange.field(name, value); },
        fault);
    if (hit) exchange.setExtraHeaders(fault.headers);
    // Waiting on the stop event instead of sleeping lets a shutdown end the delay early, and doing
    // it before the state lock keeps other requests running.
    if (hit && fault.delayMs > 0) m_context.stopping.tryWait(fault.delayMs);
    {
        // The lock covers only the session lookup, because handlers take it again themselves. The
        // name is set only when the account exists, so an empty accountName later means no valid
        // session.
        auto lock = m_context.state.lock();
        std::string token = exchange.sessionToken();
        std::string account = token.empty() ? std::string() : m_context.state.sessionAccount(token);
        if (!account.empty() && m_context.state.account(account)) exchange.setAccountName(account);
    }
    if (hit)
    {
        switch (fault.kind)
        {
        case Fault::Kind::Status:
            exchange.sendText(fault.status, fault.body);
            return;
        case Fault::Kind::Drop:
            exchange.dropConnection();
            return;
        case Fault::Kind::Refuse:
            refuse(exchange, fault.body);
            return;
        // From here on the fault only prepares the exchange, and the handler below still runs.
        case Fault::Kind::CutBody:
            exchange.setCutAfter(fault.cutAfter);
            break;
        case Fault::Kind::Trickle:
            exchange.setTrickle(fault.trickleMs, fault.trickleHead,
                                [this](long ms) { return m_context.stopping.tryWait(ms); });
            break;
        case Fault::Kind::StoreLate:
        {
            const long ms = fault.storeMs;
            exchange.setStoreWait([this, ms] {
                m_context.faults.waitToStore(ms, [this](long wait) { m_context.stopping.tryWait(wait); });
            });
            break;
        }
        case Fault::Kind::RemoveLate:
        {
            // The change runs after this request, and its dispatcher, are gone.
            const long ms = fault.storeMs;
            ServerContext& context = m_context;
            exchange.setLateChange([&context, ms](std::function<void()> change) {
                context.faults.later(ms, [&context](long wait) { context.stopping.tryWait(wait); }, std::move(change));
            });
            break;
        }
        // The wait was already made above, for whatever kind carries a delay.
        case Fault::Kind::Delay:
            break;
        }
    }
    HandlerRegistry::Route route;
    // An unknown path gets its 404 before the session is looked at, so it does not turn into a
    // 401.
    if (!m_context.handlers.find(exchange.path(), route))
        exchange.sendCommand("0", "Unknown request", 404);
    else if (route.needsSession && exchange.accountName().empty())
        unauthenticated(exchange);
    else
        route.handler(exchange);
    // A handler that returns without answering still gives the client a reply.
    if (!exchange.answered()) exchange.sendCommand("0", "No answer", 500);
}

void RequestDispatcher::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    Poco::Logger& log = Poco::Logger::get("TestServer");
    try
    {
        Exchange exchange(request, response, m_context.recorder, m_secure,
                          m_secure ? m_context.httpsBase : m_context.httpBase);
        // The inner try keeps the exchange alive while an error is answered; the outer one catches
        // what its constructor, or a catch block's own sends, throw.
        try
        {
            dispatch(exchange);
            exchange.finish();
        }
        catch (const Exchange::ConnectionCut&)
        {
            response.setKeepAlive(false);
            exchange.finish();
        }
        catch (const std::exception& e)
        {
            log.error("request " + exchange.path() + " failed: " + e.what());
            // Once an answer has been given no second one can follow, so closing the connection is
            // what remains.
            if (!exchange.answered())
                exchange.sendCommand("0", "Server error", 500);
            else
                response.setKeepAlive(false);
            exchange.finish();
        }
    }
    catch (const Exchange::ConnectionCut&)
    {
        response.setKeepAlive(false);
    }
    catch (const Poco::Exception& e)
    {
        log.error("request handling failed: " + e.displayText());
        response.setKeepAlive(false);
    }
    catch (const std::exception& e)
    {
        log.error(std::string("request handling failed: ") + e.what());
        response.setKeepAlive(false);
    }
}

} // namespace FerryTest
