#pragma once
// Makes the connections of the loopback service: each passes the connection
// gate first and is then served as an ordinary HTTP connection.
#include <memory>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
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

} // namespace Sync
} // namespace Varmel
