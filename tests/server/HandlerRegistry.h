#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <map>
#include <vector>

namespace FerryTest {

class Exchange;

// The endpoints of the server by request path. Further protocols (the sync
// protocol below "/app/sync/") plug in here with their own handlers.
class HandlerRegistry
{
public:
    using Handler = std::function<void(Exchange&)>;

    struct Route
    {
        Handler handler;
        bool needsSession = true;
    };

    // An exact path such as "/core/getfilelist".
    void add(const std::string& path, Handler handler, bool needsSession = true);
    // Every path that begins with prefix and has no exact route; the longest
    // prefix wins.
    void addPrefix(const std::string& prefix, Handler handler, bool needsSession = true);
    void remove(const std::string& pathOrPrefix);
    bool find(const std::string& path, Route& out) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_exact;
    std::map<std::string, Route> m_prefixes;
};

} // namespace FerryTest
