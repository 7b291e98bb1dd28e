// Remote-management commands: the remote-management worker's place in the
// start and stop of the workers, the poll that runs before a start, and the
// commands a poll hands back.
#include "app/FSAppRunner.h"

#include <algorithm>
#include <Poco/Logger.h>

#include "app/ClientConfig.h"
#include "app/ConfigDocument.h"
#include "app/FSRMCWorker.h"
#include "app/GuardedCall.h"
#include "app/ServerChecks.h"
#include "connector/QSConnector.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

// A missing key reads as an empty text, so callers cannot tell the two apart.
std::string field(const Record& record, const std::string& key)
{
    auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

// The pushed document as the log may show it: its records, secrets masked.
std::string maskedDocument(const std::string& xml)
{
    std::string text;
    for (const RecordPtr& record : parseXml(xml, "ferrylink"))
    {
        if (!record)
            continue;
        text += "{ ";
        for (const std::string& line : maskedRecordLines(*record))
            text += line + "; ";
        text += "}";
    }
    return text;
}

} // namespace

// Carries out the commands in the order received. A wipe or a block ends the run with false and
// fills in the message; commands after it are not carried out. Otherwise the result is true and
// the message is left untouched.
bool FSAppRunner::processRMC(const RecordList& records, std::string& message)
{
    Poco::Logger& log = syncLog();
    for (const RecordPtr& entry : records)
    {
        // A null entry becomes an empty record, so the lookups below need no null checks.
        const Record record = entry ? *entry : Record();
        const std::string code = field(record, Quellstor::RMC_COMMAND_ID_KEY);
        if (code == Quellstor::RMC_WIPE_AND_ABORT_LOGIN_KEY)
        {
            processLoginBlockedAndWipe();
            message = "Admin has blocked and issued remote wipe of this client. Login disallowed";
            uiPostEvent(7, "", 0, false);
            tellUser(message);
            return false;
        }
        if (code == Quellstor::RMC_LOGIN_BLOCKED_KEY)
        {
            processLoginBlocked();
            message = "Admin has blocked this client from logging in. Login disallowed";
            uiPostEvent(7, "", 0, false);
            tellUser(message);
            return false;
        }
        if (code == Quellstor::RMC_DISPLAY_MESSAGE_KEY)
        {
            uiPostEvent(4, field(record, Quellstor::MESSAGE_KEY), 2, false);
            tellUser("Message from your administrator: " + field(record, Quellstor::MESSAGE_KEY));
        }
        else if (code == Quellstor::RMC_SEND_LOGS)
        {
            sendLogs(field(record, Quellstor::RMC_PAYLOAD_KEY));
        }
        else if (code == Quellstor::RMC_APPLY_CONFIG)
        {
            const std::string payload = field(record, Quellstor::RMC_PAYLOAD_KEY);
            // An invalid document skips this command only; the loop goes on with the next one.
            if (!isRMCXMLValid(payload))
                continue;
            if (m_allowCentralMgmt)
            {
                // The document may carry the password and the client id: the
                // log gets its records masked, never the text itself.
                log.trace("Apply RMC Config: " + maskedDocument(payload));
                loadConfigFromXML(payload);
            }
            else
            {
                log.error("Ignoring RMC APPLY CONFIG because Central Management is disabled: 0");
                uiPostEvent(4, "Failed setting remote policy because central management is disabled", 2, false);
            }
        }
        else if (code == Quellstor::RMC_MOBILE_HIDEOPENWITH_KEY)
        {
            log.trace("Ignoring RMC Command Received.." + code);
        }
        else
        {
            log.error("Unknown RMC Command Received.." + code);
        }
    }
    return true;
}

// The notice callback is optional; without one the line is dropped and the posted events are all
// that is left.
void FSAppRunner::tellUser(const std::string& line)
{
    if (m_services.userNotice)
        m_services.userNotice(line);
}

// Polls once and carries out whatever the server hands back before returning. The local conditions
// come first, so a client that fails one of them makes no connection. The result tells whether a
// configuration was among the commands, not whether there were commands at all.
bool FSAppRunner::IsRMCSet()
{
    RecordList settings = getSettings();
    ClientConfig config;
    bool allowed = false;
    if (!config.read(getConfigFilePath()) || !config.getBool("allowcentralmgmt", allowed) || !allowed)
        return false;
    // Nothing can be pending for a client without an account.
    const Record& account = *settings.front();
    if (field(account, Quellstor::URL_KEY).empty() || field(account, Quellstor::PROFILE_KEY).empty())
        return false;
    if (!remoteManagementAllowed(field(account, Quellstor::URL_KEY)))
        return false;

    bool loggedIn = false;
    Quellstor::QSConnectorPtr connector = Quellstor::initializeConnectionToServer(settings, loggedIn, true);
    if (!connector || !loggedIn)
        return false;
    std::string status, report;
    getRMCHealthStatus(status, report);
    // The health report has to be on the connector before the next call, which fetches and
    // acknowledges in one go.
    connector->setRmcClientAckPayload(status, report);
    RecordList commands;
    if (!connector->getAndAckRmcCommands(commands))
    {
        connector->getLastError();
        return false;
    }
    if (commands.empty())
        return false;
    std::string message;
    processRMC(commands, message);
    // Goes by the command id alone, whatever processRMC made of the command.
    return std::any_of(commands.begin(), commands.end(), [](const RecordPtr& command) {
        return command && field(*command, Quellstor::RMC_COMMAND_ID_KEY) == Quellstor::RMC_APPLY_CONFIG;
    });
}

// Warns when the refused address differs from the last one warned about, so repeated polls do not
// fill the log. Refusing A, A, B, A in turn gives three warnings. The mutex guards that remembered
// address.
bool FSAppRunner::remoteManagementAllowed(const std::string& url)
{
    if (isRemoteManagementAddress(url))
        return true;
    Poco::FastMutex::ScopedLock lock(m_rmcRefusedMutex);
    if (m_rmcRefusedUrl != url)
    {
        m_rmcRefusedUrl = url;
        syncLog().warning("Remote management is off for " + Util::addressWithoutUser(url) +
                          ": commands are taken only from an https server or over http from this machine");
    }
    return false;
}

bool FSAppRunner::runPendingRemoteCommands()
{
    m_rmcSet = false;
    // Runs on whichever thread starts the workers; nothing it meets may end
    // that start.
    bool applied = false;
    // If the poll throws, applied keeps its initial false and the start goes on.
    guardedCall(syncLog(), "IsRMCSet", [this, &applied] { applied = IsRMCSet(); });
    return applied;
}

void FSAppRunner::startRemoteManagement()
{
    // Asked before the lock below is taken: getRMCWorker locks the same mutex, and a Poco
    // FastMutex is not recursive.
    if (getRMCWorker())
        return;
    std::shared_ptr<FSRMCWorker> worker(new FSRMCWorker(this, *m_services.rmcClock));
    {
        Poco::FastMutex::ScopedLock lock(m_workersMutex);
        m_rmcWorker = worker;
    }
    // Started after the member is set and the lock released, so code on the new thread can already
    // find the worker through getRMCWorker without waiting for this call.
    worker->startup();
}

void FSAppRunner::stopRemoteManagement()
{
    std::shared_ptr<FSRMCWorker> worker;
    {
        Poco::FastMutex::ScopedLock lock(m_workersMutex);
        // The worker's own thread cannot stop (and join) itself.
        if (!m_rmcWorker || m_rmcWorker.get() == FSRMCWorker::current())
            return;
        // Taken out of the member under the lock but shut down outside it. Waiting for the thread
        // with the mutex held could deadlock if that thread asks for the worker. The local pointer
        // keeps the object alive until the shutdown returns.
        worker.swap(m_rmcWorker);
    }
    worker->shutdown();
}

// Returns a shared copy, so the worker stays valid for the caller even if stopRemoteManagement
// empties the member meanwhile. Null means no worker is set.
std::shared_ptr<FSRMCWorker> FSAppRunner::getRMCWorker()
{
    Poco::FastMutex::ScopedLock lock(m_workersMutex);
    return m_rmcWorker;
}

} // namespace Sync
} // namespace Varmel
