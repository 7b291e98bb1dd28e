#pragma once
// The user-interface events that the console program turns into lines of its
// own, since it has no one to ask: a delete approval that the workers wait
// for says how many deletions wait and how to let them through; a login the
// server refuses names the account and the way to log in again, once until a
// login is accepted.
#include <iosfwd>
#include <mutex>
#include <string>
#include "scan/ScanEventSink.h"

namespace Varmel {
namespace Sync {

// Writes one line and flushes it. A stream that refused a line (its output
// redirected to a file on a full disk) stays failed until told otherwise: each
// line tries again, so that the program is heard once there is room.
void writeConsoleLine(std::ostream& out, const std::string& line);

class ConsoleEventLines : public ScanEventSink
{
public:
    // Lines go to out, each flushed; `lock` is the one the program's own
    // lines are written under.
    ConsoleEventLines(std::ostream& out, std::mutex& lock);
    void uiPostEvent(int code, const std::string& text, int value, bool flag) override;

    // What the login-refused line says after naming the account: how to log
    // in again, with this installation's files and folders.
    void setLoginAdvice(const std::string& advice);

    // The line for a delete-approval request (event 6) with its text.
    static std::string approvalLine(const std::string& text);
    // The line for a refused login of the account.
    static std::string loginRefusedLine(const std::string& account, const std::string& advice);

private:
    std::ostream& m_out;
    std::mutex& m_lock;
    std::string m_loginAdvice;
    bool m_loginRefusalShown = false;
};

} // namespace Sync
} // namespace Varmel
