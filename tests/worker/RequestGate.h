#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/TestServer.h"

namespace FerryTest {

// Holds the n-th request to any of the given paths until released, and says
// when it came: a test kills a client at that point, with the request sent
// and no answer yet (the request is handled once released). With holdAt 0
// nothing is held and seen() counts the requests as they come.
class RequestGate
{
public:
    RequestGate(TestServer& server, const std::vector<std::string>& paths, int holdAt)
        : m_server(server), m_holdAt(holdAt)
    {
        for (const std::string& path : paths)
        {
            HandlerRegistry::Route original;
            if (!server.handlers().find(path, original))
                continue;
            m_routes.emplace_back(path, original);
            server.handlers().add(
                path,
                [this, original](Exchange& exchange) {
                    pass(exchange.path());
                    original.handler(exchange);
                },
                original.needsSession);
        }
    }
    ~RequestGate()
    {
        release();
        for (const auto& route : m_routes)
            m_server.handlers().add(route.first, route.second.handler, route.second.needsSession);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inside == 0; });
    }
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // Until the request to hold came, `over` said so or the time ran out.
    bool waitHeld(std::chrono::milliseconds limit, const std::function<bool()>& over)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_held && std::chrono::steady_clock::now() < deadline)
        {
            if (over())
                return m_held;
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return m_held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    std::string heldPath()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heldPath;
    }

private:
    void pass(const std::string& path)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_inside;
        if (++m_count == m_holdAt && !m_released)
        {
            m_held = true;
            m_heldPath = path;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        --m_inside;
        m_changed.notify_all();
    }

    TestServer& m_server;
    const int m_holdAt;
    std::vector<std::pair<std::string, HandlerRegistry::Route>> m_routes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    int m_inside = 0;
    bool m_held = false;
    bool m_released = false;
    std::string m_heldPath;
};

} // namespace FerryTest
