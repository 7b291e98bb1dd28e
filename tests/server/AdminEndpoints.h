#pragma once
#include <string>

namespace FerryTest {

class Exchange;
class FaultInjector;
class HandlerRegistry;
class RequestRecorder;
class ServerState;

// The standalone server's remote control below "/admin/": what the C++ test
// API offers, for scripts. Every request must carry the admin token in the
// form or query field "token".
class AdminEndpoints
{
public:
    AdminEndpoints(ServerState& state, FaultInjector& faults, RequestRecorder& recorder, const std::string& token)
        : m_state(state), m_faults(faults), m_recorder(recorder), m_token(token)
    {
    }
    void install(HandlerRegistry& registry);

private:
    void handle(Exchange& ex);
    void treeChange(Exchange& ex, const std::string& what);
    void tree(Exchange& ex);
    void fault(Exchange& ex);
    void requests(Exchange& ex);

    ServerState& m_state;
    FaultInjector& m_faults;
    RequestRecorder& m_recorder;
    std::string m_token;
};

} // namespace FerryTest
