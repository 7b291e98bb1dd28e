#pragma once
#include <string>

namespace Poco { class Event; }

namespace FerryTest {

class FaultInjector;
class HandlerRegistry;
class RequestRecorder;
class ServerState;

// What every request handler of one server reaches.
struct ServerContext
{
    ServerState& state;
    HandlerRegistry& handlers;
    RequestRecorder& recorder;
    FaultInjector& faults;
    Poco::Event& stopping;      // set when the server stops: injected delays end early
    std::string httpBase;       // "http://127.0.0.1:<port>"
    std::string httpsBase;      // empty until the TLS twin runs
};

} // namespace FerryTest
