#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace FerryTest {

// One request as it arrived on the wire.
struct RecordedRequest
{
    std::string method;
    std::string target;     // request target: path and query, as sent
    std::string path;       // target without its query
    std::string version;    // "HTTP/1.1" or "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;   // in arrival order
    std::string body;       // raw body, up to the recorder's limit
    long long bodySize = 0; // bytes of body read in all
    bool secure = false;    // came over TLS
    std::string client;     // the client's address and port: the same for requests on one connection
    // When it was recorded: right before its answer left, so after whatever
    // it changed was stored (an upload's commit, say).
    std::chrono::steady_clock::time_point at;
    // When its head had arrived, before any fault's delay.
    std::chrono::steady_clock::time_point arrived;

    // The first value of a header (case-insensitive name), or the empty text.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// Keeps every request in arrival order, for tests that check bytes on the wire.
class RequestRecorder
{
public:
    void add(RecordedRequest request);
    std::vector<RecordedRequest> all() const;
    // Requests whose path equals path.
    std::vector<RecordedRequest> forPath(const std::string& path) const;
    std::size_t count() const;
    void clear();

    // Body bytes kept per request; the rest is only counted.
    void setBodyLimit(std::size_t bytes);
    std::size_t bodyLimit() const;

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_bodyLimit = 1 << 20;
};

} // namespace FerryTest
