#pragma once
// Makes the connections of the loopback service: each passes the connection
// gate first and is then served as an ordinary HTTP connection. The gate's
// owner test runs as a connection is accepted (LoopbackConnectionFilter), its
// wait for the request head on the request thread.
#include <memory>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include "localweb/ConnectionGate.h"

namespace Varmel {
namespace Sync {

class LoopbackConnectionFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    LoopbackConnectionFactory(std::shared_ptr<ConnectionGate> gate, Poco::Net::HTTPServerParams::Ptr params,
                              Poco::Net::HTTPRequestHandlerFactory::Ptr handlers)
        : m_gate(std::move(gate)), m_params(params), m_handlers(handlers)
    {
    }

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    std::shared_ptr<ConnectionGate> m_gate;
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_handlers;
};

class LoopbackConnectionFilter : public Poco::Net::TCPServerConnectionFilter
{
public:
    explicit LoopbackConnectionFilter(std::shared_ptr<ConnectionGate> gate) : m_gate(std::move(gate)) {}

    bool accept(const Poco::Net::StreamSocket& socket) override { return m_gate->owns(socket); }

private:
    std::shared_ptr<ConnectionGate> m_gate;
};

} // namespace Sync
} // namespace Varmel
