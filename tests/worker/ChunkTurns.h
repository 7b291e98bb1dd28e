#pragma once
// Holds the answers to the pieces of chunked uploads at the test server, so
// that a test sets the order in which two clients' pieces take turns.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/TestServer.h"

namespace FerryTest {

// Holds the answer to every piece of an upload, once the server has taken
// the piece in, until the test lets the session that sent it go on. Sessions
// are numbered in the order of their first piece.
class ChunkTurns
{
public:
    explicit ChunkTurns(FerryTest::TestServer& server) : m_server(server), m_state(std::make_shared<State>())
    {
        if (!server.handlers().find("/upload", m_original))
            return;
        std::shared_ptr<State> state = m_state;
        const FerryTest::HandlerRegistry::Route original = m_original;
        server.handlers().add(
            "/upload",
            [state, original](FerryTest::Exchange& exchange) {
                const std::string session = exchange.sessionToken();
                const std::string offset = exchange.query().get("offset");
                exchange.setAnswerWait([state, session, offset] { state->wait(session, offset); });
                original.handler(exchange);
            },
            original.needsSession);
    }
    ~ChunkTurns()
    {
        open();
        m_server.handlers().add("/upload", m_original.handler, m_original.needsSession);
    }
    ChunkTurns(const ChunkTurns&) = delete;
    ChunkTurns& operator=(const ChunkTurns&) = delete;

    // Until an answer of that session is held; `meanwhile` runs while waiting
    // (to refill a limiter) and ends the wait when it answers true.
    bool waitHeld(int who, const std::function<bool()>& meanwhile)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock<std::mutex> lock(m_state->mutex);
        while (!m_state->heldOf(who) && std::chrono::steady_clock::now() < deadline)
        {
            lock.unlock();
            const bool over = meanwhile();
            lock.lock();
            if (over)
                break;
            m_state->changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return m_state->heldOf(who);
    }
    // Whether an answer of a session other than that one is held.
    bool heldOtherThan(int who)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (int other = 0; other < static_cast<int>(m_state->order.size()); ++other)
            if (other != who && m_state->heldOf(other))
                return true;
        return false;
    }
    // Sessions that sent a piece so far.
    int sessions()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return static_cast<int>(m_state->order.size());
    }
    // The offset of the piece whose answer is held for that session.
    std::string heldOffset(int who)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return who < static_cast<int>(m_state->order.size())
                   ? m_state->heldOffset[m_state->order[static_cast<std::size_t>(who)]]
                   : std::string();
    }
    // Lets the answer held for that session go.
    void pass(int who)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (who < static_cast<int>(m_state->order.size()))
            ++m_state->passes[m_state->order[static_cast<std::size_t>(who)]];
        m_state->changed.notify_all();
    }
    // Holds nothing from now on.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> order;
        std::map<std::string, int> held;
        std::map<std::string, int> passes;
        std::map<std::string, std::string> heldOffset;
        bool open = false;

        void wait(const std::string& session, const std::string& offset)
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (std::find(order.begin(), order.end(), session) == order.end())
                order.push_back(session);
            heldOffset[session] = offset;
            ++held[session];
            changed.notify_all();
            changed.wait(lock, [&] { return open || passes[session] > 0; });
            if (!open)
                --passes[session];
            --held[session];
            changed.notify_all();
        }
        bool heldOf(int who)
        {
            if (who >= static_cast<int>(order.size()))
                return false;
            const std::string& session = order[static_cast<std::size_t>(who)];
            // One let go is no longer held, though its thread may not have run yet.
            return held[session] > passes[session];
        }
    };

    FerryTest::TestServer& m_server;
    FerryTest::HandlerRegistry::Route m_original;
    std::shared_ptr<State> m_state;
};

} // namespace FerryTest
