/*
 * Collects the settings of one command request in a single object: mandatory values come through
 * the constructor, and chained calls then adjust single members. Nothing is checked or sent here.
 */
#include "connector/CommandSpec.h"
#include <utility>

namespace Quellstor {

const std::string CommandSpec::UNEXPECTED_RECORDS = "Unexpected XML response. More than the expected records received!";

// The strings are taken by value and moved into the members, so a caller's temporary is not copied
// again.
CommandSpec::CommandSpec(std::string endpoint_, int timeoutSeconds_, std::string notLoggedIn_,
                         std::string successLine_, std::string refusalLine_, std::string exceptionPrefix_)
    : endpoint(std::move(endpoint_)),
      timeoutSeconds(timeoutSeconds_),
      notLoggedIn(std::move(notLoggedIn_)),
      successLine(std::move(successLine_)),
      refusalLine(std::move(refusalLine_)),
      exceptionPrefix(std::move(exceptionPrefix_))
{
}

// The switches work one way: no method here turns one back, so a spec shared as a starting point
// should be copied before it is adjusted.
CommandSpec& CommandSpec::http10()
{
    useHttp10 = true;
    return *this;
}

CommandSpec& CommandSpec::withoutFormType()
{
    formType = false;
    return *this;
}

// A second call replaces the first choice; the ways of tracing do not add up.
CommandSpec& CommandSpec::tracing(RequestTrace how)
{
    requestTrace = how;
    return *this;
}

CommandSpec& CommandSpec::withoutStatusTrace()
{
    traceStatus = false;
    return *this;
}

CommandSpec& CommandSpec::answerTracedAs(const std::string& label)
{
    answerLabel = label;
    return *this;
}

CommandSpec& CommandSpec::keepsLastError()
{
    clearsLastError = false;
    return *this;
}

CommandSpec& CommandSpec::refusalAt(Poco::Message::Priority priority)
{
    refusalPriority = priority;
    return *this;
}

CommandSpec& CommandSpec::refusalKeepsLastError()
{
    refusalSetsLastError = false;
    return *this;
}

// Works on this spec's member alone and leaves UNEXPECTED_RECORDS untouched for the others.
CommandSpec& CommandSpec::withoutUnexpectedLine()
{
    unexpectedLine.clear();
    return *this;
}

CommandSpec& CommandSpec::dumpingUnexpected()
{
    dumpUnexpected = true;
    return *this;
}

CommandSpec& CommandSpec::exceptionEndingWith(const std::string& suffix)
{
    exceptionSuffix = suffix;
    return *this;
}

} // namespace Quellstor
