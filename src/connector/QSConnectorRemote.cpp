// Remote management: registration as a managed client, the command poll with
// the client's health status, and the acknowledgement of received commands.
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Stopwatch.h>
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"

namespace Quellstor {

// Three requests make up remote management: registering this client, polling for commands and
// acknowledging them. Each opens its own session, posts a form body and parses the answer into
// records; this helper does the posting and parsing for registration and acknowledgement, which
// judge the result from the records alone. The poll does these steps itself because it also needs
// the HTTP status. Poll and acknowledgement require a login, registration tests for none. The
// health status set through setRmcClientAckPayload is kept in members and travels with the next
// poll.
void QSConnector::postAndParseWhole(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                                    const std::string& body, QSXmlHandler& handler)
{
    sendForm(session, request, body);
    Poco::Net::HTTPResponse response;
    // The answer is read to its end into a string first, so the parser works on memory and not on
    // the open connection.
    std::istringstream answer(readAll(session.receiveResponse(response)));
    parseAnswer(handler, answer);
}

// Nothing is sent here: getRmcCommands reads both members. They are not cleared after a poll, so
// the same status is reported again until it is replaced.
void QSConnector::setRmcClientAckPayload(std::string status, std::string message)
{
    m_rmcClientStatus = std::move(status);
    m_rmcClientStatusMessage = std::move(message);
}

bool QSConnector::registerRMCClient()
{
    Poco::Logger& logger = log();
    // The last error and the login flags are reset first, so that a value left by an earlier call
    // is not taken for the outcome of this one.
    m_lastError.clear();
    m_twoFARequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        Poco::Stopwatch watch;
        watch.start();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_REGISTER_RMC_COMMAND);
        // Timespan takes seconds and microseconds, so this is 20 seconds; the poll and the
        // acknowledgement allow 120.
        session->setTimeout(Poco::Timespan(20, 0));
        // remoteClientFields is joined on without a separator, so its text has to bring its own
        // leading "&".
        const std::string body = "userid=" + encode(configValue(PROFILE_KEY)) + remoteClientFields();
        QSXmlHandler handler(COMMAND_RECORD);
        postAndParseWhole(*session, request, body, handler);
        const RecordList records = handler.getParsedData();
        if (logger.debug())
            logger.debug("registerRMCClient : Elapsed time = " + elapsedSeconds(watch) + " secs");
        const CommandAnswer answer = judgeCommand(records);
        if (answer.succeeded())
            return true;
        // A single record that is no success is a refusal, and its message becomes the last error.
        // Any other answer is only logged and dumped by the lines below, which set no last error.
        if (answer.single())
        {
            logger.error("Command failed. " + refusalText(answer));
            m_lastError = answer.message;
            return false;
        }
        logger.error("Unexpected XML response for registerrmcclient. More than the expected records received!");
        handler.printParsedData();
    }
    catch (const Poco::Exception& e)
    {
        recordFailure(e);
    }
    return false;
}

bool QSConnector::getRmcCommands(RecordList& commands)
{
    Poco::Logger& logger = log();
    if (!m_loggedIn)
    {
        logger.error("getRmcCommands : Not authenticated. Cannot get rmc status");
        m_lastError = "Not logged in";
        return false;
    }
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_GET_RMC_COMMANDS);
        session->setTimeout(Poco::Timespan(120, 0));
        // An empty status replaces the message as well: status "" with message "Disk full" is
        // reported as "0" and "No Issues Found". The defaults are stored in the members, so they
        // also serve later polls.
        if (m_rmcClientStatus.empty())
        {
            m_rmcClientStatus = "0";
            m_rmcClientStatusMessage = "No Issues Found";
        }
        // Status and message are free text and get encoded; the client id is taken from the
        // configuration as it stands.
        const std::string body = "remote_client_id=" + configValue(RMC_CLIENT_ID) + "&remote_client_status=" +
                                 encode(m_rmcClientStatus) + "&remote_client_status_message=" +
                                 encode(m_rmcClientStatusMessage);
        QSXmlHandler handler(RMC_COMMAND_RECORD);
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        std::istringstream answer(readAll(session->receiveResponse(response)));
        parseAnswer(handler, answer);
        const int status = static_cast<int>(response.getStatus());
        // A refused poll (a session the server dropped answers 401) holds no
        // command either, but it is no "nothing to do": the caller must log
        // in again, or no command would ever arrive.
        if (status != Poco::Net::HTTPResponse::HTTP_OK)
        {
            m_lastError = "The server refused the command poll (HTTP status " + std::to_string(status) + ")";
            logger.error("getRmcCommands : " + m_lastError);
            return false;
        }
        // The caller's list is replaced only after a poll with status 200. An empty list together
        // with true means that there is nothing to do.
        commands = handler.getParsedData();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "getRmcCommands : Caught Exception " + e.displayText());
        m_lastError = e.displayText();
        m_lastErrorClass = Varmel::Util::readableTypeName(e.className());
    }
    return false;
}

bool QSConnector::ackRmcCommands(const RecordList& commands)
{
    // Nothing to acknowledge counts as success and sends no request. The test comes before the
    // login test, so it holds without a login too.
    if (commands.empty())
        return true;
    Poco::Logger& logger = log();
    if (!m_loggedIn)
    {
        logger.error("ackRmcCommands : Not authenticated. Cannot acknowledge rmc commands");
        m_lastError = "Not logged in";
        return false;
    }
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_ACK_RMC_COMMANDS);
        session->setTimeout(Poco::Timespan(120, 0));
        std::string ids;
        // The separator is added before a record is checked, so a null record or one without an id
        // leaves an empty place: ids 4, none and 9 give "4##9".
        for (std::size_t i = 0; i < commands.size(); ++i)
        {
            if (i > 0)
                ids += "#";
            if (!commands[i])
                continue;
            auto it = commands[i]->find(RMC_COMMAND_RID_KEY);
            if (it != commands[i]->end())
                ids += it->second;
        }
        const std::string body = "command_rids=" + ids + "&remote_client_id=" + configValue(RMC_CLIENT_ID);
        QSXmlHandler handler(COMMAND_RECORD);
        postAndParseWhole(*session, request, body, handler);
        const RecordList records = handler.getParsedData();
        const CommandAnswer answer = judgeCommand(records);
        if (answer.succeeded())
            return true;
        if (answer.single())
        {
            logger.error("ackRmcCommands: Rmc Command ack failed. " + refusalText(answer));
            m_lastError = answer.message;
            return false;
        }
        logger.error("Unexpected XML response. More than the expected records received!");
        // Set here because the answer holds no single record whose message could serve as the
        // error.
        m_lastError = "Unexpected answer to the acknowledgement of the commands";
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "ackRmcCommands : Caught Exception " + e.displayText());
        m_lastError = e.displayText();
        m_lastErrorClass = Varmel::Util::readableTypeName(e.className());
    }
    return false;
}

bool QSConnector::getAndAckRmcCommands(RecordList& commands)
{
    if (!getRmcCommands(commands))
        return false;
    // False can mean a failed poll or a failed acknowledgement. In the second case commands
    // already holds the fetched records, so the caller cannot take false as proof of an empty
    // list.
    return ackRmcCommands(commands);
}

} // namespace Quellstor
