// The shape shared by the operations that post one request and judge the
// single "command" record of the answer (CommandSpec describes each one).
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include "connector/CommandSpec.h"
#include "connector/QSConnector.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

std::string QSConnector::refusalText(const CommandAnswer& answer)
{
    return " result=" + answer.result + " message: " + answer.message;
}

void QSConnector::traceCommand(const CommandSpec& spec, const std::string& body)
{
    Poco::Logger& logger = log();
    switch (spec.requestTrace)
    {
    case CommandSpec::RequestTrace::None:
        break;
    case CommandSpec::RequestTrace::AddressEndpointBody:
        logger.trace(getServerURI() + spec.endpoint + " " + body);
        break;
    case CommandSpec::RequestTrace::AddressEndpointThenBody:
        logger.trace(getServerURI() + spec.endpoint);
        logger.trace(body);
        break;
    case CommandSpec::RequestTrace::UrlEndpointThenBody:
        logger.trace(configValue(URL_KEY) + spec.endpoint);
        logger.trace(body);
        break;
    case CommandSpec::RequestTrace::UrlEndpoint:
        logger.trace(configValue(URL_KEY) + spec.endpoint);
        break;
    }
}

void QSConnector::sendCommand(Poco::Net::HTTPClientSession& session, const CommandSpec& spec, const std::string& body,
                              QSXmlHandler& handler, Poco::Net::HTTPResponse& response)
{
    Poco::Net::HTTPRequest request(spec.useHttp10 ? Poco::Net::HTTPMessage::HTTP_1_0
                                                  : Poco::Net::HTTPMessage::HTTP_1_1);
    createPostMessage(request, spec.endpoint);
    if (spec.timeoutSeconds > 0)
        session.setTimeout(Poco::Timespan(spec.timeoutSeconds, 0));
    if (spec.formType)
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
    if (spec.traceStatus)
        log().trace(statusLine(response));
    if (spec.answerLabel.empty())
    {
        parseAnswer(handler, in);
        return;
    }
    const std::string data = readAll(in);
    log().trace(spec.answerLabel + data);
    std::istringstream whole(data);
    parseAnswer(handler, whole);
}

bool QSConnector::runCommand(const CommandSpec& spec, const std::string& body, CommandAnswer* refusal)
{
    Poco::Logger& logger = log();
    if (spec.clearsLastError)
        m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openLoggedInSession(spec.notLoggedIn);
        if (!session)
            return false;
        traceCommand(spec, body);
        QSXmlHandler handler(COMMAND_RECORD);
        Poco::Net::HTTPResponse response;
        sendCommand(*session, spec, body, handler, response);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            if (!spec.unexpectedLine.empty())
                logger.error(spec.unexpectedLine);
            if (spec.dumpUnexpected)
                handler.printParsedData();
            return false;
        }
        if (answer.succeeded())
        {
            logger.trace(spec.successLine);
            return true;
        }
        if (spec.refusalSetsLastError)
            m_lastError = answer.message;
        if (!spec.refusalLine.empty() && logger.is(spec.refusalPriority))
            logger.log(Poco::Message(logger.name(), spec.refusalLine + refusalText(answer), spec.refusalPriority));
        if (refusal)
            *refusal = answer;
    }
    catch (const Poco::Exception& e)
    {
        logger.error(spec.exceptionPrefix + e.displayText() + spec.exceptionSuffix);
    }
    return false;
}

} // namespace Quellstor
