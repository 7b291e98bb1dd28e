#pragma once
// Makes the connections of the loopback service: each passes the connection
// gate first and is then served as an ordinary HTTP connection. The gate's
// owner test runs as a connection is accepted, its wait for the request head
// on the request thread.
#include <memory>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include "localweb/ConnectionGate.h"

namespace Poco { namespace Net { class ServerSocket; class TCPServer; } }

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

    // The service's server over socket: the gate's owner test as each
    // connection is accepted, its head wait before HTTP.
    static std::unique_ptr<Poco::Net::TCPServer> newServer(std::shared_ptr<ConnectionGate> gate,
                                                           Poco::Net::HTTPServerParams::Ptr params,
                                                           Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                                                           const Poco::Net::ServerSocket& socket);

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    std::shared_ptr<ConnectionGate> m_gate;
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_handlers;
};

} // namespace Sync
} // namespace Varmel
