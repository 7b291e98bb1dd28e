#include "localweb/LoopbackConnectionFactory.h"
#include <Poco/Net/HTTPServerConnection.h>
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

    void run() override
    {
        if (!m_gate->admit(socket()))
            return;
        Poco::Net::HTTPServerConnection(socket(), m_params, m_handlers).run();
    }

private:
    std::shared_ptr<ConnectionGate> m_gate;
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_handlers;
};

} // namespace

Poco::Net::TCPServerConnection* LoopbackConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket)
{
    return new GuardedConnection(socket, m_gate, m_params, m_handlers);
}

} // namespace Sync
} // namespace Varmel
