#pragma once
#include <mutex>
#include <string>

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;

// File contents: "/core/downloadfile" (byte ranges, an optional one-hop
// redirect to "/dl/<token>") and "/upload" (whole and chunked multipart
// uploads). Contents stream between socket and disk in large blocks.
class TransferEndpoints
{
public:
    explicit TransferEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void download(Exchange& ex);
    void redirected(Exchange& ex);
    void upload(Exchange& ex);
    // Sends the file at disk path, honouring a "Range" header.
    void sendFile(Exchange& ex, const std::string& diskPath);
    void refuseUpload(Exchange& ex, const std::string& reason);

    ServerState& m_state;
    // Pieces gathered by name are written one at a time: two sessions' pieces
    // of one file never write into it at once.
    std::mutex m_byNameMutex;
};

} // namespace FerryTest
