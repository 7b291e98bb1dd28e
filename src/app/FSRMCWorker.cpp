#include "app/FSRMCWorker.h"

#include <algorithm>
#include <Poco/DateTime.h>
#include <Poco/Logger.h>

#include "app/FSAppRunner.h"
#include "app/GuardedCall.h"
#include "connector/RequestAbort.h"
#include "core/QuellstorDefs.h"
#include "core/Quietly.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

thread_local FSRMCWorker* t_current = nullptr;

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

// Far enough in the past that the first tick polls and the first successful
// poll refreshes the server status.
Poco::Timestamp longAgo()
{
    return Poco::DateTime(2006, 5, 5).timestamp();
}

long wholeSecondsBetween(const Poco::Timestamp& earlier, const Poco::Timestamp& later)
{
    return static_cast<long>((later - earlier) / Poco::Timestamp::resolution());
}

bool hasText(const Record& record, const std::string& key)
{
    auto it = record.find(key);
    return it != record.end() && !it->second.empty();
}

} // namespace

FSRMCWorker::FSRMCWorker(FSAppRunner* controller, AppClock& clock)
    : m_thread("Sync"), m_ready(Poco::Event::EVENT_AUTORESET), m_wake(Poco::Event::EVENT_AUTORESET),
      m_lastCommandCheck(longAgo()), m_lastStatusRefresh(longAgo()), m_controller(controller), m_clock(clock)
{
    bool loggedIn = false;
    m_connector = Quellstor::initializeConnectionToServer(m_controller->getSettings(), loggedIn, true);
    if (!m_connector)
    {
        Poco::Logger::root().error("Failed to initialize server connection");
        return;
    }
    if (loggedIn)
    {
        m_authenticated = true;
        Poco::Logger::root().trace("FSRMCWorker : Authenticated OK");
        return;
    }
    reportLoginFailure(true);
}

void FSRMCWorker::reportLoginFailure(bool postEvents)
{
    Poco::Logger& root = Poco::Logger::root();
    Quellstor::QSConnector& connector = *m_connector;
    if (connector.is2FARequired() || connector.isBadLogin() || connector.isDevAuthCodeRequired() ||
        connector.isDevAuthInvalidCode())
    {
        root.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
        if (postEvents)
        {
            uiPostEvent(4, "Login Failed, relogin", 2, false);
            uiPostEvent(7, "", 0, false);
        }
    }
    else if (connector.isDevAuthSessionTimeout())
    {
        root.error("Device Auth Code Session Timeout");
        if (postEvents)
        {
            uiPostEvent(4, "Device Session Timedout, relogin", 2, false);
            uiPostEvent(8, "", 0, false);
        }
    }
    else
    {
        const std::string error = connector.getLastError();
        root.error("Authenticated Failed" + (error.empty() ? std::string() : ": " + error));
    }
}

bool FSRMCWorker::logInAgain()
{
    if (stopping())
        return false;
    const bool wasAuthenticated = m_authenticated;
    m_connector->Authenticate(true, true);
    if (m_connector->isAuthenticated())
    {
        m_authenticated = true;
        m_pause = POLL_INTERVAL_S;
        Poco::Logger::root().trace("FSRMCWorker : Authenticated OK");
        return true;
    }
    m_authenticated = false;
    reportLoginFailure(wasAuthenticated);
    m_pause = std::min(2 * m_pause, MAX_PAUSE_S);
    syncLog().error("RMC Check Error. Message: the login failed; next attempt in more than " +
                    std::to_string(m_pause) + " s");
    return false;
}

FSRMCWorker::~FSRMCWorker()
{
    // The controller stops the thread first; this covers a worker that is
    // dropped without it, and joins a thread that is still leaving run().
    m_stop = true;
    m_wake.set();
    m_threadJoin.join();
}

bool FSRMCWorker::startup()
{
    syncLog().trace("Startup FSRMCWorker Thread");
    m_threadJoin.start(*this);
    m_ready.wait();
    return true;
}

bool FSRMCWorker::shutdown()
{
    // A line that cannot be logged never keeps the thread from stopping.
    Util::quietly([] { syncLog().trace("Shutdown FSRMCWorker Thread"); });
    m_stop = true;
    m_wake.set();
    // The thread never joins itself; it ends after the tick it is in.
    m_threadJoin.join();
    Util::quietly([] { syncLog().trace("FSRMCWorker Thread exited"); });
    return true;
}

FSRMCWorker* FSRMCWorker::current()
{
    return t_current;
}

Poco::Timestamp FSRMCWorker::now()
{
    return m_clock.localNow().timestamp();
}

void FSRMCWorker::run()
{
    t_current = this;
    m_ready.set();
    while (!m_stop)
    {
        m_idle = true;
        m_clock.sleep(m_wake, TICK_MS);
        m_idle = false;
        if (m_stop)
            break;
        guardedCall(syncLog(), "run", [this] { processTick(); });
    }
    t_current = nullptr;
}

bool FSRMCWorker::stopping() const
{
    return m_stop || Quellstor::RequestAbort::aborted();
}

bool FSRMCWorker::pollCommands(RecordList& commands)
{
    if (m_connector->getAndAckRmcCommands(commands))
        return true;
    const std::string cause = m_connector->getLastError();
    if (stopping())
        return false;
    syncLog().error("RMC Check Error. Message: " + (cause.empty() ? std::string("the poll failed") : cause));
    return false;
}

void FSRMCWorker::processTick()
{
    const Poco::Timestamp started = now();
    if (wholeSecondsBetween(m_lastCommandCheck, started) <= m_pause)
        return;
    m_lastCommandCheck = started;

    RecordList settings = m_controller->getSettings();
    const Record& account = *settings.front();
    if (!hasText(account, Quellstor::URL_KEY) || !hasText(account, Quellstor::PROFILE_KEY))
        return;
    if (!hasText(account, Quellstor::PASSWORD_KEY) && !hasText(account, Quellstor::DEV_AUTH_CODE_KEY) &&
        !hasText(account, Quellstor::SSO_COOKIE_KEY))
        return;
    if (!m_connector)
        return;
    if (!m_controller->remoteManagementAllowed(account.at(Quellstor::URL_KEY)))
        return;
    // Not logged in since the worker was built (the server was down, say):
    // every poll would be refused until a new login.
    if (!m_connector->isAuthenticated() && !logInAgain())
        return;

    Poco::Logger& log = syncLog();
    log.trace(" **** RMC CHECK **** ");
    std::string status, report;
    m_controller->getRMCHealthStatus(status, report);
    log.trace(" -------------------------------------------");
    log.trace("RMC Health: " + status);
    log.trace("RMC Payload: " + report);
    log.trace(" -------------------------------------------");
    m_connector->setRmcClientAckPayload(status, report);

    // The server holds the acknowledgement before any command runs, so a
    // command that fails is not delivered again. A failed poll is most often
    // a session the server dropped: one new login, then the poll once more.
    RecordList commands;
    if (!pollCommands(commands) && (stopping() || !logInAgain() || !pollCommands(commands)))
        return;
    std::string message;
    m_controller->processRMC(commands, message);

    const Poco::Timestamp done = now();
    if (wholeSecondsBetween(m_lastStatusRefresh, done) > STATUS_INTERVAL_S)
    {
        m_lastStatusRefresh = done;
        m_controller->updateServerStatus(false);
    }
}

} // namespace Sync
} // namespace Varmel
