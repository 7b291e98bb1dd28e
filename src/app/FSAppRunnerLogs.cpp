// Log upload on the administrator's request: a time-stamped copy of the
// client log, then one of the document add-in's log, each made beside its
// source, uploaded in chunks into the requested server folder and deleted.
// The source files are never changed.
#include "app/FSAppRunner.h"

#include <exception>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Environment.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include "connector/QSConnector.h"
#include "core/QuellstorDefs.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// Connects to the server with the stored settings and sends two log files over that one
// connection. If the login fails, the reason is logged and no copy is made. Each log has its own
// try block, so an exception with the first is logged and the second still gets its turn.
// uploadCopy and removeQuietly hold the steps that both logs share.
const char* const STAMP_FORMAT = "%Y-%m-%d_%H-%M-%S";
// This is 20 * 1024 * 1024, handed to the connector as the size of one upload piece.
const long LOG_PIECE_SIZE = 20971520;

bool uploadCopy(Quellstor::QSConnector& connector, const std::string& serverPath, const std::string& copy)
{
    std::string error;
    // The upload call requires a cancel event, but nothing here sets it, so sendLogs offers no way
    // to stop a transfer.
    Poco::Event cancel(Poco::Event::EVENT_MANUALRESET);
    return connector.chunkedUploadFile(serverPath, copy, error, cancel, "explorer", LOG_PIECE_SIZE, "", "");
}

void removeQuietly(const std::string& path)
{
    // Callers run this inside their own try blocks. An exception let out here would reach their
    // handlers and be logged as a failure to send, even after a good upload.
    try
    {
        Poco::File(path).remove();
    }
    catch (...)
    {
        // A copy left behind is only a spare file beside the log.
    }
}

} // namespace

bool FSAppRunner::sendLogs(const std::string& serverPath)
{
    Poco::Logger& root = Poco::Logger::root();
    RecordList settings = getSettings();
    // Expects at least one settings record, because front() is not defined for an empty list. The
    // profile becomes part of both copies' names.
    const std::string profile = (*settings.front())[Quellstor::PROFILE_KEY];
    bool loggedIn = false;
    Quellstor::QSConnectorPtr connector = Quellstor::initializeConnectionToServer(settings, loggedIn, true);
    root.trace("Sending Server Logs to " + serverPath);
    if (!connector)
        return false;
    if (!loggedIn)
    {
        if (connector->is2FARequired())
        {
            root.error("is2FA Required");
        }
        else if (connector->isBadLogin())
        {
            root.error("Bad Login");
        }
        else if (connector->isDevAuthCodeRequired() || connector->isDevAuthInvalidCode())
        {
            root.error("Invalid Auth Code Required");
        }
        else if (connector->isDevAuthSessionTimeout())
        {
            root.error("Device Auth Code Session Timeout");
            // Of the login failures, only the session timeout is also posted to the user
            // interface; the others are just logged.
            uiPostEvent(8, "", 0, false);
        }
        return false;
    }

    // Read once, so both copies are stamped with the same moment however long the first upload
    // takes.
    const Poco::LocalDateTime now = m_services.clock->localNow();
    try
    {
        const std::string log = m_dataPath + "/syncclient.log";
        if (!Poco::File(log).exists())
            return false;
        const std::string copy =
            m_dataPath + "/Sync_" + profile + "_" + Poco::DateTimeFormatter::format(now, STAMP_FORMAT) + ".log";
        // The upload reads this copy, so lines added to the live log meanwhile do not change the
        // file during the transfer.
        Poco::File(log).copyTo(copy);
        root.trace("Uploading Sync Log File... ");
        if (uploadCopy(*connector, serverPath, copy))
            root.trace("Uploading Sync Log File OK ");
        removeQuietly(copy);
    }
    catch (...)
    {
        root.error("Exception sending logs to server requested via RMC commmand");
    }

    try
    {
        // Poco throws if APPDATA is not set. The handler below logs that, and the second log is
        // skipped.
        const std::string folder = Poco::Environment::get("APPDATA") + "/Velto/data";
        const std::string log = folder + "/Veltoaddin.log";
        if (!Poco::File(log).exists())
        {
            root.error("sendLogs File " + log + " not found!");
            return false;
        }
        // This stamp is in UTC, while the first copy uses local time. At 14:30:05 in a zone two
        // hours ahead of UTC, the names end in _14-30-05.log and _12-30-05.log.
        const std::string copy =
            folder + "/VeltoAddin_" + profile + "_" + Poco::DateTimeFormatter::format(now.utc(), STAMP_FORMAT) + ".log";
        root.information("sendLogs Sending Velto logs  " + copy + " ==> " + serverPath);
        Poco::File(log).copyTo(copy);
        if (uploadCopy(*connector, serverPath, copy))
            root.information("sendLogs Uploaded " + copy + " successfully! ");
        else
            root.error("sendLogs Attempt to upload " + copy + " failed! ");
        removeQuietly(copy);
    }
    catch (const Poco::Exception& e)
    {
        // Poco::Exception derives from std::exception, so its handler must stand first; otherwise
        // the general one would catch it and the fuller displayText() would be lost.
        root.error("sendLogs Exception :  " + e.displayText());
    }
    catch (const std::exception& e)
    {
        root.error(std::string("sendLogs Exception :  ") + e.what());
    }
    catch (...)
    {
        root.error("sendLogs Unknown Exception! ");
    }
    return false;
}

} // namespace Sync
} // namespace Varmel
