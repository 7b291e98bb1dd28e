/*
 * Describes extension requests as rows of a table: each row is built by the constructor, refined
 * by chained calls that return the same row, and later looked up by its function name through
 * find.
 */
#include "connector/ExtensionForm.h"
#include <stdexcept>
#include <utility>

namespace Quellstor {

ExtensionForm::ExtensionForm(std::string function_, std::string endpoint_, int timeoutSeconds_,
                             std::vector<ExtensionField> fields_, std::string record_, std::string notLoggedIn_)
    : function(std::move(function_)),
      endpoint(std::move(endpoint_)),
      timeoutSeconds(timeoutSeconds_),
      fields(std::move(fields_)),
      record(std::move(record_)),
      notLoggedIn(std::move(notLoggedIn_))
{
}

ExtensionForm& ExtensionForm::http10()
{
    useHttp10 = true;
    return *this;
}

ExtensionForm& ExtensionForm::withoutLoginTest()
{
    loginTest = false;
    return *this;
}

ExtensionForm& ExtensionForm::exceptionLineWithoutName()
{
    exceptionNamed = false;
    return *this;
}

ExtensionForm& ExtensionForm::requestLineAs(RequestLine line, Poco::Message::Priority priority)
{
    requestLine = line;
    requestLinePriority = priority;
    return *this;
}

ExtensionForm& ExtensionForm::tracingStatus()
{
    traceStatus = true;
    return *this;
}

ExtensionForm& ExtensionForm::loggingAnswer(const std::string& label, Poco::Message::Priority priority)
{
    answerLogLabel = label;
    answerLogPriority = priority;
    return *this;
}

// Sets the flag together with all its texts, so a row marked as timed has them from the same call;
// a second call replaces the whole set.
ExtensionForm& ExtensionForm::timed(const std::string& noLoginError_, const std::string& failureError_,
                                    const std::string& elapsedSubject_, bool elapsedOnFailure_)
{
    isTimed = true;
    noLoginError = noLoginError_;
    failureError = failureError_;
    elapsedSubject = elapsedSubject_;
    elapsedOnFailure = elapsedOnFailure_;
    return *this;
}

// The verdict is copied into the row, and hasVerdict tells a row that was given one from a row
// that merely holds the member's initial value.
ExtensionForm& ExtensionForm::judgedBy(const ExtensionVerdict& verdict_, const std::string& successTrace_)
{
    hasVerdict = true;
    verdict = verdict_;
    successTrace = successTrace_;
    return *this;
}

// Compares names exactly and returns the first match, so a later duplicate is never reached. The
// reference points into the table, which must outlive it and not be reallocated; an unknown name
// throws instead of yielding a default row.
const ExtensionForm& ExtensionForm::find(const std::vector<ExtensionForm>& table, const std::string& function)
{
    for (const ExtensionForm& row : table)
        if (row.function == function)
            return row;
    throw std::logic_error("no request row for " + function);
}

} // namespace Quellstor
