#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
// and no answer yet (the request is handled once released). Or, with
// Hold::Answer, once its answer is made and before it leaves: what the
// answer tells is fixed, and a test lets another side write meanwhile, which
// the client learns of only later. With holdAt 0 nothing is held and
// seen() counts the requests as they come.
class RequestGate
{
public:
    enum class Hold
    {
        Request,
        Answer
    };

    RequestGate(TestServer& server, const std::vector<std::string>& paths, int holdAt, Hold hold = Hold::Request)
        : m_server(server), m_state(std::make_shared<State>(holdAt))
    {
        for (const std::string& path : paths)
        {
            HandlerRegistry::Route original;
            if (!server.handlers().find(path, original))
                continue;
            m_routes.emplace_back(path, original);
            // The handler keeps the state alive: a server thread that took
            // it just before the gate went (a request of a killed client
            // still being read) passes through once it runs.
            std::shared_ptr<State> state = m_state;
            server.handlers().add(
                path,
                [state, original, hold](Exchange& exchange) {
                    if (hold == Hold::Request)
                        state->pass(exchange.path());
                    else
                        exchange.setAnswerWait([state, &exchange] { state->pass(exchange.path()); });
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
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->inside == 0; });
    }
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // Until the request to hold came, `over` said so or the time ran out.
    bool waitHeld(std::chrono::milliseconds limit, const std::function<bool()>& over)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_state->mutex);
        while (!m_state->held && std::chrono::steady_clock::now() < deadline)
        {
            if (over())
                return m_state->held;
            m_state->changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return m_state->held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }
    // Until no further request passed for `quiet` (at most `limit`): the
    // requests sent beside the held one (a group of removals) are through.
    void waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(m_state->mutex);
        for (;;)
        {
            const int count = m_state->count;
            const auto until = std::min(deadline, std::chrono::steady_clock::now() + quiet);
            m_state->changed.wait_until(lock, until, [&] { return m_state->count != count; });
            if (m_state->count == count || std::chrono::steady_clock::now() >= deadline)
                return;
        }
    }
    int seen()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->count;
    }
    std::string heldPath()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->heldPath;
    }

private:
    struct State
    {
        explicit State(int at) : holdAt(at) {}
        void pass(const std::string& path)
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            if (++count == holdAt && !released)
            {
                held = true;
                heldPath = path;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            --inside;
            changed.notify_all();
        }

        const int holdAt;
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        int inside = 0;
        bool held = false;
        bool released = false;
        std::string heldPath;
    };

    TestServer& m_server;
    std::vector<std::pair<std::string, HandlerRegistry::Route>> m_routes;
    std::shared_ptr<State> m_state;
};

} // namespace FerryTest
