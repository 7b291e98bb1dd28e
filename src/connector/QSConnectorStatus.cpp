// Read-only queries about the server itself and the signed-in account.
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

// Sends one command to the server per method, over a session opened for that call, and hands the
// answer back through an out parameter. Four of the methods have a QSXmlHandler, set up for one
// record type, turn the answer into records, while getServerTs takes the body as plain text. The
// out parameter is assigned only once the answer has been taken in, so a return of false leaves
// the caller's value as it was. A Poco exception goes to RequestAbort::logFailure and becomes
// false; other exception types pass through to the caller.
bool QSConnector::getServerStatus(RecordList& status, bool requireLogin)
{
    Poco::Logger& logger = log();
    Poco::Stopwatch watch;
    watch.start();
    bool ok = false;
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        // Callers that pass requireLogin as false can ask for the status before any login;
        // otherwise the call ends here with no request sent.
        if (requireLogin && !m_loggedIn)
        {
            logger.error("getServerStatus : Not authenticated. Cannot get server status");
            return false;
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createGetMessage(request, VARMEL_GETSYSTEMSTATUS_COMMAND);
        // Set before sendRequest, which may have to connect first, so that the 90 seconds cover
        // connecting as well.
        session->setTimeout(Poco::Timespan(90, 0));
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        // The stream belongs to the session, so the session must stay alive until parsing is done.
        std::istream& in = session->receiveResponse(response);
        // Only 200 counts: a 204 or a 401 returns false without its body being parsed.
        if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
        {
            QSXmlHandler handler(STATUS_RECORD);
            parseAnswer(handler, in);
            status = handler.getParsedData();
            ok = true;
        }
        else
        {
            return false;
        }
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getServerStatus : Caught Exception " + e.displayText());
    }
    // Reached after success and after a caught exception, but not after the early returns above,
    // which leave no timing line.
    logger.information("getServerStatus : Elapsed time = " + elapsedSeconds(watch) + " secs");
    return ok;
}

// The return value says only whether the answer was usable; the comparison is in differentUser.
// With "anna" from the server and "bert" configured, it returns true and sets differentUser to
// true.
bool QSConnector::getAuthenticationInfo(bool& differentUser)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        QSXmlHandler handler(AUTHENTICATIONINFO_RECORD);
        getAndParse(*session, VARMEL_GETAUTHENTICATIONINFO_COMMAND, 20, false, handler);
        const RecordList records = handler.getParsedData();
        // Must come before front(), which is undefined on an empty list; with two or more records
        // it would be unclear which profile applies.
        if (records.size() != 1)
        {
            logger.error("Unexpected XML response for getauthenticationinfo. Record count other than 1!");
            handler.printParsedData();
            return false;
        }
        const Record& info = *records.front();
        auto it = info.find(PROFILE_KEY);
        // A record without the profile key is compared as empty text, so it differs from any
        // non-empty configured profile.
        const std::string serverProfile = it == info.end() ? std::string() : it->second;
        differentUser = serverProfile != configValue(PROFILE_KEY);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getAuthenticationInfo: Caught Exception " + e.displayText());
    }
    return false;
}

bool QSConnector::getRandomPassword(RecordList& records)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get random password");
        // Without a session the call ends before the command is sent, and records stays unchanged.
        if (!session)
            return false;
        logger.trace(serverAddressForLines() + VARMEL_GETRANDOMPASSWORD_COMMAND);
        QSXmlHandler handler(COMMAND_RECORD);
        getAndParse(*session, VARMEL_GETRANDOMPASSWORD_COMMAND, 120, true, handler);
        records = handler.getParsedData();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getRandomPassword" + e.displayText());
    }
    return false;
}

// An empty list with a return of true means the answer held no plugin records; a failed query
// returns false instead.
bool QSConnector::getInstalledPluginList(RecordList& plugins)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            openLoggedInSession("Not authenticated. Cannot get plugin list");
        if (!session)
            return false;
        logger.trace(serverAddressForLines() + VARMEL_GETPLUGINLAUNCHLIST_COMMAND);
        QSXmlHandler handler(PLUGIN_RECORD);
        getAndParse(*session, VARMEL_GETPLUGINLAUNCHLIST_COMMAND, 120, true, handler);
        plugins = handler.getParsedData();
        logger.trace(std::to_string(plugins.size()) + " records received ");
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getInstalledPluginList : Caught Exception " + e.displayText());
    }
    return false;
}

// Does not check m_loggedIn itself, unlike the queries that go through openLoggedInSession.
bool QSConnector::getServerTs(std::string& ts)
{
    Poco::Logger& logger = log();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createGetMessage(request, VARMEL_SERVERTS);
        session->setTimeout(Poco::Timespan(90, 0));
        logger.trace(serverAddressForLines() + VARMEL_SERVERTS);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
            return false;
        // Reached only with status 200, so the text of an error page never ends up in ts.
        ts = readAll(in);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getServerTs" + e.displayText());
    }
    return false;
}

} // namespace Quellstor
