#pragma once
#include "server/ServerContext.h"
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace FerryTest {

class Exchange;

// Runs one request: records it, applies an injected fault, checks the session
// and calls the endpoint's handler. Nothing thrown leaves it.
class RequestDispatcher : public Poco::Net::HTTPRequestHandler
{
public:
    RequestDispatcher(ServerContext& context, bool secure);
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // The answer a request without a valid session gets.
    static void unauthenticated(Exchange& exchange);
    // The endpoint's own form of a refusal.
    static void refuse(Exchange& exchange, const std::string& message);
    static bool isDownloadPath(const std::string& path);

private:
    void dispatch(Exchange& exchange);

    ServerContext& m_context;
    bool m_secure;
};

class RequestDispatcherFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    RequestDispatcherFactory(ServerContext& context, bool secure) : m_context(context), m_secure(secure) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new RequestDispatcher(m_context, m_secure);
    }

private:
    ServerContext& m_context;
    bool m_secure;
};

} // namespace FerryTest
