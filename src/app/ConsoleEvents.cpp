#include "app/ConsoleEvents.h"

#include <ostream>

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

std::string ConsoleEventLines::approvalLine(const std::string& text)
{
    const std::string waiting = text.empty() ? std::string("deleted or emptied items wait for approval") : text;
    return "Delete approval needed: " + waiting +
           " and are not sent to the server; other changes are. To send them, set \"skipdeleteapproval\" to 1 "
           "(type bool) in syncclientconfig.xml and restart; to keep the files, put them back into the sync folder.";
}

void ConsoleEventLines::uiPostEvent(int code, const std::string& text, int changes, bool)
{
    // A request about no change holds nothing back and is not worth a line.
    if (code != DELETE_APPROVAL_EVENT || changes <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    writeConsoleLine(m_out, approvalLine(text));
}

} // namespace Sync
} // namespace Varmel
