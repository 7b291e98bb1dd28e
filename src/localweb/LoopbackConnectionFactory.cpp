/*
 * Builds the TCP server of the loopback service and puts the connection gate in front of HTTP at
 * two points. OwnerFilter asks it while a connection is being accepted, GuardedConnection again on
 * the request thread before any HTTP is parsed. Filter, factory and connections share one gate
 * through shared pointers, so it lives as long as the last of them.
 */
#include "localweb/LoopbackConnectionFactory.h"
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>

namespace Varmel {
namespace Sync {

namespace {

class GuardedConnection : public Poco::Net::TCPServerConnection
{
public:
    GuardedConnection(const Poco::Net::StreamSocket& socket, std::shared_ptr<ConnectionGate> gate,
                      Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr handlers)
        : Poco::Net::TCPServerConnection(socket), m_gate(std::move(gate)), m_params(params), m_handlers(handlers)
    {
    }

    // The gate's owner test has let the connection in as it was accepted.
    void run() override
    {
        // Returning ends the connection: the server deletes the connection object once run is
        // over.
        if (!m_gate->admit(socket()))
            return;
        // The HTTP connection is a temporary over the same socket, and its run returns when the
        // exchange is finished.
        Poco::Net::HTTPServerConnection(socket(), m_params, m_handlers).run();
    }

private:
    std::shared_ptr<ConnectionGate> m_gate;
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_handlers;
};

// Refuses another account's connection before it queues for a request thread.
class OwnerFilter : public Poco::Net::TCPServerConnectionFilter
{
public:
    explicit OwnerFilter(std::shared_ptr<ConnectionGate> gate) : m_gate(std::move(gate)) {}

    bool accept(const Poco::Net::StreamSocket& socket) override { return m_gate->owns(socket); }

private:
    std::shared_ptr<ConnectionGate> m_gate;
};

} // namespace

std::unique_ptr<Poco::Net::TCPServer> LoopbackConnectionFactory::newServer(
    std::shared_ptr<ConnectionGate> gate, Poco::Net::HTTPServerParams::Ptr params,
    Poco::Net::HTTPRequestHandlerFactory::Ptr handlers, const Poco::Net::ServerSocket& socket)
{
    std::unique_ptr<Poco::Net::TCPServer> server(
        new Poco::Net::TCPServer(new LoopbackConnectionFactory(gate, params, handlers), socket, params));
    // Poco accepts a filter only before the server starts, so the server is returned unstarted and
    // the caller starts it.
    server->setConnectionFilter(new OwnerFilter(gate));
    return server;
}

Poco::Net::TCPServerConnection* LoopbackConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket)
{
    // The caller, Poco's server, takes ownership of the new object.
    return new GuardedConnection(socket, m_gate, m_params, m_handlers);
}

} // namespace Sync
} // namespace Varmel
