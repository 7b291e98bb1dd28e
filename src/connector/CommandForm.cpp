/*
 * Builds the description of one command request: the constructor takes the texts and values every
 * operation must give, and the chained methods each change one default and return the same object.
 * They write separate members, so their order does not matter.
 */
#include "connector/CommandForm.h"
#include <utility>

namespace Quellstor {

// Each form copies this into unexpectedLine when it is constructed, so a form with static lifetime
// in another source file must not be built before this string is.
const std::string CommandForm::UNEXPECTED_RECORDS = "Unexpected XML response. More than the expected records received!";

CommandForm::CommandForm(std::string endpoint_, int timeoutSeconds_, std::string notLoggedIn_,
                         std::string successLine_, std::string refusalLine_, std::string exceptionPrefix_)
    : endpoint(std::move(endpoint_)),
      timeoutSeconds(timeoutSeconds_),
      notLoggedIn(std::move(notLoggedIn_)),
      successLine(std::move(successLine_)),
      refusalLine(std::move(refusalLine_)),
      exceptionPrefix(std::move(exceptionPrefix_))
{
}

// Like the other chained methods, returns a reference to the form itself: a chain begun on a
// temporary must be copied into a variable, as a reference bound to its result would dangle.
CommandForm& CommandForm::http10()
{
    useHttp10 = true;
    return *this;
}

CommandForm& CommandForm::withoutFormType()
{
    formType = false;
    return *this;
}

CommandForm& CommandForm::tracing(RequestTrace how)
{
    requestTrace = how;
    return *this;
}

CommandForm& CommandForm::withoutStatusTrace()
{
    traceStatus = false;
    return *this;
}

CommandForm& CommandForm::answerTracedAs(const std::string& label)
{
    answerLabel = label;
    return *this;
}

CommandForm& CommandForm::keepsLastError()
{
    clearsLastError = false;
    return *this;
}

CommandForm& CommandForm::refusalAt(Poco::Message::Priority priority)
{
    refusalPriority = priority;
    return *this;
}

CommandForm& CommandForm::refusalKeepsLastError()
{
    refusalSetsLastError = false;
    return *this;
}

// Empties this form's own copy; the shared text stays as it is for other forms.
CommandForm& CommandForm::withoutUnexpectedLine()
{
    unexpectedLine.clear();
    return *this;
}

CommandForm& CommandForm::dumpingUnexpected()
{
    dumpUnexpected = true;
    return *this;
}

CommandForm& CommandForm::exceptionEndingWith(const std::string& suffix)
{
    exceptionSuffix = suffix;
    return *this;
}

CommandForm& CommandForm::safeToResend()
{
    resendable = true;
    return *this;
}

} // namespace Quellstor
