#pragma once
// The remote-management worker: its thread "Sync" ticks once a second and, at
// most every 300 seconds, sends the client's health report with a command
// poll, has the server acknowledge the pending commands and hands them to the
// controller; after a successful poll it refreshes the server status at most
// once an hour. It logs in once, when it is built, with a connector of its
// own, and keeps that connector (logged in or not) for its whole life.
#include <atomic>
#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include "app/AppClock.h"
#include "connector/QSConnector.h"

namespace Varmel {
namespace Sync {

class FSAppRunner;

class FSRMCWorker : public Poco::Runnable
{
public:
    static const long TICK_MS = 1000;
    // Whole seconds that must have passed (strictly more) between two polls
    // and between two server-status refreshes.
    static const long POLL_INTERVAL_S = 300;
    static const long STATUS_INTERVAL_S = 3600;

    // Logs in with the controller's settings record (logged on the root logger).
    FSRMCWorker(FSAppRunner* controller, AppClock& clock = AppClock::system());
    ~FSRMCWorker() override;
    FSRMCWorker(const FSRMCWorker&) = delete;
    FSRMCWorker& operator=(const FSRMCWorker&) = delete;

    // Starts the thread and returns once it runs. Always true.
    bool startup();
    // Asks the thread to stop, wakes it and joins it. A tick that is under
    // way finishes first. Always true.
    bool shutdown();
    // True while the thread waits for its next tick.
    bool isIdle() const { return m_idle.load(); }
    bool stopRequested() const { return m_stop.load(); }
    // Whether the login at construction succeeded.
    bool isAuthenticated() const { return m_authenticated; }

    void run() override;
    // One tick: a poll when the interval has passed, with its commands.
    void processTick();

    // The worker whose thread calls this; null on every other thread.
    static FSRMCWorker* current();

private:
    Poco::Timestamp now();

    Poco::Thread m_thread;
    Poco::Event m_ready;
    // Set by shutdown; ends the wait for the next tick.
    Poco::Event m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_idle{false};
    Poco::Timestamp m_lastCommandCheck;
    Poco::Timestamp m_lastStatusRefresh;
    FSAppRunner* m_controller;
    Quellstor::QSConnectorPtr m_connector;
    bool m_authenticated = false;
    AppClock& m_clock;
};

} // namespace Sync
} // namespace Varmel
