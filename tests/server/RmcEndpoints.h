#pragma once

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;

// Remote management: "/core/registerclientforrmc", "/core/getrmccommands" and
// "/core/ackrmccommands". Tests queue commands per account and read back the
// registrations, polls and acknowledgements.
class RmcEndpoints
{
public:
    explicit RmcEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void registerClient(Exchange& ex);
    void commands(Exchange& ex);
    void acknowledge(Exchange& ex);

    ServerState& m_state;
};

} // namespace FerryTest
