// The shape shared by the operations that post one request and judge the
// single "command" record of the answer (CommandForm describes each one).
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

// Two of the styles leave the body out, None and UrlEndpoint; the others write it exactly as it is
// sent. A form whose body holds a secret must therefore use one of those two.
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

Poco::Net::HTTPRequest QSConnector::commandRequest(const CommandForm& form) const
{
    Poco::Net::HTTPRequest request(form.useHttp10 ? Poco::Net::HTTPMessage::HTTP_1_0
                                                  : Poco::Net::HTTPMessage::HTTP_1_1);
    createPostMessage(request, form.endpoint);
    return request;
}

// With an empty answerLabel the parser reads straight from the connection. With a label the body
// is first collected in memory, because the stream can be read only once and both the trace and
// the parser need the text.
void QSConnector::readCommandAnswer(const CommandForm& form, Poco::Net::HTTPResponse& response, std::istream& in,
                                    QSXmlHandler& handler)
{
    if (form.traceStatus)
        log().trace(statusLine(response));
    if (form.answerLabel.empty())
    {
        parseAnswer(handler, in);
        return;
    }
    const std::string data = readAll(in);
    log().trace(form.answerLabel + data);
    std::istringstream whole(data);
    parseAnswer(handler, whole);
}

// Used on a session the caller owns. Unlike runCommand it does not ask for m_loggedIn, so the
// steps that lead to a login can use it, and it does not call traceCommand. The response is the
// caller's object too, which lets do2FAVerification read the cookies afterwards.
void QSConnector::sendCommand(Poco::Net::HTTPClientSession& session, const CommandForm& form, const std::string& body,
                              QSXmlHandler& handler, Poco::Net::HTTPResponse& response)
{
    Poco::Net::HTTPRequest request = commandRequest(form);
    if (form.timeoutSeconds > 0)
        session.setTimeout(Poco::Timespan(form.timeoutSeconds, 0));
    if (form.formType)
    {
        sendForm(session, request, body);
    }
    else
    {
        // The length has to be set before sendRequest, which writes the headers.
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        std::ostream& out = session.sendRequest(request);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    readCommandAnswer(form, response, session.receiveResponse(response), handler);
}

// Returns true only for a single record that reports success. The optional refusal is filled when
// the server gave a proper answer and declined; after a missing login, an unexpected answer or an
// exception it is left untouched, so the caller should start with an empty one.
bool QSConnector::runCommand(const CommandForm& form, const std::string& body, CommandAnswer* refusal)
{
    Poco::Logger& logger = log();
    if (form.clearsLastError)
        m_lastError.clear();
    try
    {
        // A connector that keeps its connection (one thread uses it) sends
        // its commands on it too.
        if (!m_loggedIn)
        {
            logger.error(form.notLoggedIn);
            return false;
        }
        traceCommand(form, body);
        QSXmlHandler handler(COMMAND_RECORD);
        Poco::Net::HTTPRequest request = commandRequest(form);
        // The handler lives outside the callback, so the records parsed there are still available
        // once the exchange is over. Resend::Safe belongs to commands whose form declares that a
        // repeat does no harm.
        exchangeOn(request, &body, form.formType, form.resendable ? Resend::Safe : Resend::Never,
                   form.timeoutSeconds,
                   [&](Poco::Net::HTTPResponse& response, std::istream& in) {
                       readCommandAnswer(form, response, in, handler);
                   },
                   std::function<void()>());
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
        // The priority is tested first so that the text is not built for nothing; it comes from
        // the form, so a command whose refusal is ordinary can log it at a lower level.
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
