#pragma once
// Holds the server's answer to the download of one file until the test lets
// it go, so that a test can change the local side while that download is
// under way, without waiting for any time to pass.
#include <memory>
#include <string>
#include <gtest/gtest.h>
#include <Poco/Event.h>
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/TestServer.h"

namespace FerryTest {

class HeldDownload
{
public:
    // Generous: only a test that fails waits this long.
    static const long LIMIT_MS = 120000;

    HeldDownload(TestServer& server, const std::string& fileName) : m_server(server), m_state(new State)
    {
        EXPECT_TRUE(server.handlers().find(PATH, m_state->original));
        // The handler keeps the state alive: a request may still be in it
        // when the test is done with the hold.
        std::shared_ptr<State> state = m_state;
        server.handlers().add(
            PATH,
            [state, fileName](Exchange& ex) {
                if (ex.query().get("filename") == fileName)
                {
                    state->arrived.set();
                    state->released.tryWait(LIMIT_MS);
                }
                state->original.handler(ex);
            },
            m_state->original.needsSession);
    }
    ~HeldDownload()
    {
        m_state->released.set();
        m_server.handlers().add(PATH, m_state->original.handler, m_state->original.needsSession);
    }
    HeldDownload(const HeldDownload&) = delete;
    HeldDownload& operator=(const HeldDownload&) = delete;

    // Whether the download of the file reached the server and waits there.
    bool arrived() { return m_state->arrived.tryWait(LIMIT_MS); }
    // Lets it (and every later one of the file) through.
    void release() { m_state->released.set(); }

private:
    static constexpr const char* PATH = "/core/downloadfile";
    struct State
    {
        HandlerRegistry::Route original;
        Poco::Event arrived{Poco::Event::EVENT_MANUALRESET};
        Poco::Event released{Poco::Event::EVENT_MANUALRESET};
    };
    TestServer& m_server;
    std::shared_ptr<State> m_state;
};

} // namespace FerryTest
