#pragma once
// What sets one operation apart that posts a request and judges the single
// "command" record of its answer: endpoint, time-out, protocol, how the
// request and answer are traced, and the texts and last-error rule of each
// outcome. QSConnector::runCommand carries the shape out once for all of them.
#include <string>
#include <Poco/Message.h>

namespace Quellstor {

struct CommandForm
{
    enum class RequestTrace
    {
        None,
        AddressEndpointBody,        // server address and endpoint, one blank, the body
        AddressEndpointThenBody,    // server address and endpoint; the body on a line of its own
        UrlEndpointThenBody,        // configured "url" and endpoint; the body on a line of its own
        UrlEndpoint                 // configured "url" and endpoint only
    };

    static const std::string UNEXPECTED_RECORDS;

    // The columns every operation fills in; the rest starts as the remote
    // file operations have it: the request traced on one line, the answer's
    // status traced, the last error cleared first, no or several records
    // reported as unexpected, a refusal logged at error priority and kept as
    // the last error. An empty refusal line writes no line.
    CommandForm(std::string endpoint, int timeoutSeconds, std::string notLoggedIn, std::string successLine,
                std::string refusalLine, std::string exceptionPrefix);

    CommandForm& http10();
    // The body goes out without the form content type.
    CommandForm& withoutFormType();
    CommandForm& tracing(RequestTrace how);
    CommandForm& withoutStatusTrace();
    // The answer is read whole and traced after the label before it is parsed.
    CommandForm& answerTracedAs(const std::string& label);
    CommandForm& keepsLastError();
    CommandForm& refusalAt(Poco::Message::Priority priority);
    CommandForm& refusalKeepsLastError();
    CommandForm& withoutUnexpectedLine();
    CommandForm& dumpingUnexpected();
    CommandForm& exceptionEndingWith(const std::string& suffix);
    // A question, which may go once more on a new connection when the kept
    // one it went out on was closed before any answer came (see
    // QSConnector::Resend); a command is never sent twice by default.
    CommandForm& safeToResend();

    std::string endpoint;
    int timeoutSeconds;             // 0: the session's default
    std::string notLoggedIn;
    std::string successLine;        // trace priority
    std::string refusalLine;        // followed by " result=R message: M"
    std::string exceptionPrefix;    // before the exception's display text
    std::string exceptionSuffix;

    bool useHttp10 = false;
    bool formType = true;
    RequestTrace requestTrace = RequestTrace::AddressEndpointBody;
    bool traceStatus = true;
    std::string answerLabel;
    bool clearsLastError = true;
    Poco::Message::Priority refusalPriority = Poco::Message::PRIO_ERROR;
    bool refusalSetsLastError = true;
    std::string unexpectedLine = UNEXPECTED_RECORDS;
    bool dumpUnexpected = false;
    bool resendable = false;
};

} // namespace Quellstor
