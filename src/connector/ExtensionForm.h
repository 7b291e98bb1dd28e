#pragma once
// One row of a request family: everything that sets one further request of
// the connector apart from the others (endpoint, time-out, form fields, record
// name, log and error texts). ExtensionRequest carries a row out.
//
// Texts may hold "{0}".."{9}" for the request's arguments and "{e}" for the
// display text of the exception that ended it.
#include <cstddef>
#include <string>
#include <vector>
#include <Poco/Message.h>
#include "connector/FormBody.h"

namespace Quellstor {

// One form field: its name (with its own "&"), the argument that supplies the
// value, and how the value is written.
struct ExtensionField
{
    std::string name;
    std::size_t arg;
    FormBody::Coding coding;
};

inline ExtensionField encoded(const std::string& name, std::size_t arg)
{
    return ExtensionField{name, arg, FormBody::Coding::Encoded};
}

inline ExtensionField unchanged(const std::string& name, std::size_t arg)
{
    return ExtensionField{name, arg, FormBody::Coding::Unchanged};
}

// How a request that changes something judges its answer: exactly one record
// whose result element is "1" is a success; one record with another result is
// a refusal whose reason becomes the error text; no record or several leave the
// error text alone.
struct ExtensionVerdict
{
    std::string resultKey;
    std::string reasonKey;
    bool refusalResult;     // what a refusal returns
    bool unclearResult;     // what no record or several return
    bool elapsedOnSuccess;  // elapsed-time line after a success
    bool elapsedOtherwise;  // elapsed-time line after a refusal or an unclear answer
    bool setsLastError;     // a refusal's reason also becomes the connector's last error
};

struct ExtensionForm
{
    enum class RequestLine
    {
        Body,           // server address, endpoint, one blank and the body (no blank without a body)
        AddressOnly,    // server address and endpoint
        ConfiguredUrl   // the configured "url" and the endpoint
    };

    // The columns every row fills in. An empty record name hands the answer
    // back as raw text; a time-out of 0 keeps the session's default.
    ExtensionForm(std::string function, std::string endpoint, int timeoutSeconds, std::vector<ExtensionField> fields,
                  std::string record, std::string notLoggedIn);

    // Departures from the common sequence.
    ExtensionForm& http10();
    ExtensionForm& withoutLoginTest();
    ExtensionForm& exceptionLineWithoutName();
    ExtensionForm& requestLineAs(RequestLine line, Poco::Message::Priority priority = Poco::Message::PRIO_TRACE);
    ExtensionForm& tracingStatus();
    // The answer is read whole and logged as function, label and text (secret
    // elements hidden) before it is parsed.
    ExtensionForm& loggingAnswer(const std::string& label, Poco::Message::Priority priority);
    // A timed request: stopwatch, error texts and an elapsed-time line made of
    // the function, " : ", the subject and " Elapsed time = ...".
    ExtensionForm& timed(const std::string& noLoginError, const std::string& failureError,
                         const std::string& elapsedSubject, bool elapsedOnFailure = true);
    ExtensionForm& judgedBy(const ExtensionVerdict& verdict, const std::string& successTrace);

    // The row of that function; a missing row is a programming error.
    static const ExtensionForm& find(const std::vector<ExtensionForm>& table, const std::string& function);

    std::string function;
    std::string endpoint;
    int timeoutSeconds;
    std::vector<ExtensionField> fields;
    std::string record;
    std::string notLoggedIn;

    bool useHttp10 = false;
    bool loginTest = true;
    bool exceptionNamed = true;
    RequestLine requestLine = RequestLine::Body;
    Poco::Message::Priority requestLinePriority = Poco::Message::PRIO_TRACE;
    bool traceStatus = false;
    std::string answerLogLabel;
    Poco::Message::Priority answerLogPriority = Poco::Message::PRIO_TRACE;

    bool isTimed = false;
    std::string noLoginError;
    std::string failureError;
    std::string elapsedSubject;
    bool elapsedOnFailure = false;

    bool hasVerdict = false;
    ExtensionVerdict verdict{};
    std::string successTrace;
};

} // namespace Quellstor
