#include "app/ConsoleEvents.h"

#include <ostream>
#include <Poco/Logger.h>

#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// The user is asked to approve a mass deletion; the text says how many wait.
const int DELETE_APPROVAL_EVENT = 6;

} // namespace

void writeConsoleLine(std::ostream& out, const std::string& line)
{
    out.clear();
    out << line << std::endl;
}

ConsoleEventLines::ConsoleEventLines(std::ostream& out, std::mutex& lock) : m_out(out), m_lock(lock)
{
}

void ConsoleEventLines::setLoginAdvice(const std::string& advice)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_loginAdvice = advice;
}

std::string ConsoleEventLines::approvalLine(const std::string& text)
{
    const std::string waiting = text.empty() ? std::string("deleted or emptied items wait for approval") : text;
    return "Delete approval needed: " + waiting +
           " and are not sent to the server; other changes are. To send them, set \"skipdeleteapproval\" to 1 "
           "(type bool) in syncclientconfig.xml and restart; to keep the files, put them back into the sync folder.";
}

std::string ConsoleEventLines::loginRefusedLine(const std::string& account, const std::string& advice)
{
    return "Login refused: the server refused the account \"" + account +
           "\" or its password; nothing is synced until it logs in again." + (advice.empty() ? "" : " " + advice);
}

void ConsoleEventLines::uiPostEvent(int code, const std::string& text, int changes, bool)
{
    // Every scan and transfer event comes here: only the few the terminal
    // shows wait for its lock. A request about no change holds nothing back
    // and is not worth a line.
    if (code != LOGIN_ACCEPTED_EVENT && code != LOGIN_REFUSED_EVENT && (code != DELETE_APPROVAL_EVENT || changes <= 0))
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (code == LOGIN_ACCEPTED_EVENT)
    {
        m_loginRefusalShown = false;
        return;
    }
    if (code == LOGIN_REFUSED_EVENT)
    {
        // Every worker that logs in meets the same refusal, at every retry.
        if (m_loginRefusalShown)
            return;
        m_loginRefusalShown = true;
        // The log says the same, beside the connector's own refusal lines.
        const std::string line = loginRefusedLine(text, m_loginAdvice);
        writeConsoleLine(m_out, line);
        Poco::Logger::root().warning(line);
        return;
    }
    writeConsoleLine(m_out, approvalLine(text));
}

} // namespace Sync
} // namespace Varmel
