#pragma once
// The remote-management worker: its thread "Sync" ticks once a second and, at
// most every 300 seconds, sends the client's health report with a command
// poll, has the server acknowledge the pending commands and hands them to the
// controller; after a successful poll it refreshes the server status at most
// once an hour. It logs in when it is built, with a connector of its own.
// A poll that fails (a session the server dropped is refused with 401) is
// logged with its cause and followed at once by a new login and a second
// poll; a connector that is not logged in (the server was down when the
// worker was built) logs in before it polls. While the server refuses the
// login the pause between attempts doubles, from 300 s up to an hour.
#include <atomic>
#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include "app/AppClock.h"
#include "connector/QSConnector.h"
#include "core/ThreadJoin.h"

namespace Varmel {
namespace Sync {

class FSAppRunner;

class FSRMCWorker : public Poco::Runnable
{
public:
    static constexpr long TICK_MS = 1000;
    // Whole seconds that must have passed (strictly more) between two polls
    // and between two server-status refreshes.
    static constexpr long POLL_INTERVAL_S = 300;
    static constexpr long STATUS_INTERVAL_S = 3600;
    // The longest pause while logins are refused.
    static constexpr long MAX_PAUSE_S = 3600;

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
    // Whether the last login succeeded.
    bool isAuthenticated() const { return m_authenticated; }
    // Whole seconds that must pass (strictly more) before the next attempt.
    long pauseSeconds() const { return m_pause; }

    void run() override;
    // One tick: a poll when the interval has passed, with its commands.
    void processTick();

    // The worker whose thread calls this; null on every other thread.
    static FSRMCWorker* current();

private:
    Poco::Timestamp now();
    // A new login on the worker's connector; a refusal lengthens the pause.
    bool logInAgain();
    // Logs a login that failed as its kind asks; the events a window would
    // show go out only for the first of a row of refusals.
    void reportLoginFailure(bool postEvents);
    // One command poll with its acknowledgement; false (logged) when it failed.
    bool pollCommands(RecordList& commands);
    // Whether this worker or the program is stopping: a request the stop cut
    // short did not fail, and no login follows it.
    bool stopping() const;

    Poco::Thread m_thread;
    ThreadJoin m_threadJoin{m_thread};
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
    long m_pause = POLL_INTERVAL_S;
    AppClock& m_clock;
};

} // namespace Sync
} // namespace Varmel
