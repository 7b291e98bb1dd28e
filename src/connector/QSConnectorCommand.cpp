// The shape shared by the operations that post one request and judge the
// single "command" record of the answer (CommandForm describes each one).
#include <limits>
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include "connector/CommandForm.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

std::string QSConnector::refusalText(const CommandAnswer& answer)
{
    return " result=" + answer.result + " message: " + answer.message;
}

void QSConnector::traceCommand(const CommandForm& form, const std::string& body)
{
    Poco::Logger& logger = log();
    switch (form.requestTrace)
    {
    case CommandForm::RequestTrace::None:
        break;
    case CommandForm::RequestTrace::AddressEndpointBody:
        logger.trace(serverAddressForLines() + form.endpoint + " " + body);
        break;
    case CommandForm::RequestTrace::AddressEndpointThenBody:
        logger.trace(serverAddressForLines() + form.endpoint);
        logger.trace(body);
        break;
    case CommandForm::RequestTrace::UrlEndpointThenBody:
        logger.trace(Varmel::Util::addressWithoutUser(configValue(URL_KEY)) + form.endpoint);
        logger.trace(body);
        break;
    case CommandForm::RequestTrace::UrlEndpoint:
        logger.trace(Varmel::Util::addressWithoutUser(configValue(URL_KEY)) + form.endpoint);
        break;
    }
}

void QSConnector::sendCommand(Poco::Net::HTTPClientSession& session, const CommandForm& form, const std::string& body,
                              QSXmlHandler& handler, Poco::Net::HTTPResponse& response)
{
    Poco::Net::HTTPRequest request(form.useHttp10 ? Poco::Net::HTTPMessage::HTTP_1_0
                                                  : Poco::Net::HTTPMessage::HTTP_1_1);
    createPostMessage(request, form.endpoint);
    if (form.timeoutSeconds > 0)
        session.setTimeout(Poco::Timespan(form.timeoutSeconds, 0));
    if (form.formType)
    {
        sendForm(session, request, body);
    }
    else
    {
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        std::ostream& out = session.sendRequest(request);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    std::istream& in = session.receiveResponse(response);
    if (form.traceStatus)
        log().trace(statusLine(response));
    if (form.answerLabel.empty())
    {
        parseAnswer(handler, in);
    }
    else
    {
        const std::string data = readAll(in);
        log().trace(form.answerLabel + data);
        std::istringstream whole(data);
        parseAnswer(handler, whole);
    }
    // On a connection kept for the next request, whatever the parser left
    // of the answer goes, within the answer's announced length; a connection
    // with anything left to read is never used again (see transferSession).
    if (session.getKeepAlive())
        in.ignore(std::numeric_limits<std::streamsize>::max());
}

bool QSConnector::runCommand(const CommandForm& form, const std::string& body, CommandAnswer* refusal)
{
    Poco::Logger& logger = log();
    if (form.clearsLastError)
        m_lastError.clear();
    try
    {
        // A connector that keeps its transfers' connection (one thread uses
        // it) keeps it for its commands too; not being logged in is told the
        // usual way.
        const bool keep = m_keepTransferConnection && m_loggedIn && !form.useHttp10;
        std::unique_ptr<Poco::Net::HTTPClientSession> session =
            keep ? transferSession() : openLoggedInSession(form.notLoggedIn);
        if (!session)
            return false;
        if (keep)
            session->setKeepAlive(true);
        traceCommand(form, body);
        QSXmlHandler handler(COMMAND_RECORD);
        Poco::Net::HTTPResponse response;
        sendCommand(*session, form, body, handler, response);
        if (keep)
            keepForNextTransfer(session, response, true);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            if (!form.unexpectedLine.empty())
                logger.error(form.unexpectedLine);
            if (form.dumpUnexpected)
                handler.printParsedData();
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace(form.successLine);
            return true;
        }
        if (form.refusalSetsLastError)
            m_lastError = answer.message;
        if (!form.refusalLine.empty() && logger.is(form.refusalPriority))
            logger.log(Poco::Message(logger.name(), form.refusalLine + refusalText(answer), form.refusalPriority));
        if (refusal)
            *refusal = answer;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, form.exceptionPrefix + e.displayText() + form.exceptionSuffix);
    }
    return false;
}

} // namespace Quellstor
