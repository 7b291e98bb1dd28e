#pragma once
// The user-interface events that the console program turns into lines of its
// own, since it has no one to ask: a delete approval that the workers wait
// for says how many deletions wait and how to let them through; a login the
// server refuses names the account and the way to log in again, and a server
// that cannot be reached names its address and the cause, each with when the
// next try comes, once until a login is accepted, which is said too; a
// selective-sync entry that names no folder of the server is named, and a list
// that names none says that nothing is synced; a synced folder that is a link
// now is named, with what that means for its changes; a change that waits
// because the server's answers about its file disagree is named, with what
// the user can do; a folder removed here that comes back because another
// machine saved into it is named, with how many items came back; a conflict
// copy is named with why it was made and what the user can do; removals
// that go with a slow look at the server, or wait as it cannot be read, are
// named with their sync folder, once until looks come as usual; an upload
// the server keeps cutting off is named, with what happens to it; a file
// whose uploads the server kept storing with other bytes than were sent is
// named, with what became of it; a server checksum the client cannot use (a
// form it cannot read, or one that never named bytes as the client reckons
// them) is said once, with what it means for two machines saving one file
// at the same moment. Each of
// these conditions that clears is said once too: a linked folder that is a
// real folder again, a selective-sync entry that names a folder of the server
// now, a delete approval no longer needed.
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <Poco/Timestamp.h>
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
    // lines are written under. `now` gives the time the next try is counted
    // from (empty: the system clock).
    ConsoleEventLines(std::ostream& out, std::mutex& lock, std::function<Poco::Timestamp()> now = {});
    void uiPostEvent(int code, const std::string& text, int value, bool flag) override;

    // What the login-refused line says after naming the account: how to log
    // in again, with this installation's files and folders.
    void setLoginAdvice(const std::string& advice);

    // The line for a delete-approval request (event 6) with its text.
    static std::string approvalLine(const std::string& text);
    // The line for a refused login of the account; `retry` says when the next try comes.
    static std::string loginRefusedLine(const std::string& account, const std::string& retry,
                                        const std::string& advice);
    // The line for a login that found no working server at the address.
    static std::string serverAwayLine(const std::string& address, const std::string& cause, const std::string& retry);
    // The line for the login that ends either.
    static std::string loginBackLine(const std::string& address);
    // The line for a selective-sync entry that names no folder of the
    // server; `meant` is the path an entry without a leading "/" may have
    // meant (empty for one with it).
    static std::string chosenFolderLeftOutLine(const std::string& entry, const std::string& meant);
    // The line for a selective-sync list of which no entry names a folder of
    // the server (entries separated by "|"); `retry` says when the worker asks again.
    static std::string noChosenFolderLine(const std::string& list, const std::string& retry);
    // The line for a synced folder, or a sync folder, that is a link now
    // (its path below the sync root).
    static std::string linkedFolderLine(const std::string& localPath);
    // The line for a change that waits because the server's answers about
    // its file disagree (its path below the sync root).
    static std::string answersDisagreeLine(const std::string& localPath);
    // The line for a folder told as a link that is a real folder again.
    static std::string folderBackLine(const std::string& localPath);
    // The line for a selective-sync entry told as left out that names a
    // folder of the server now.
    static std::string chosenFolderFoundLine(const std::string& entry);
    // The line for a delete-approval request that is over; `how` says why.
    static std::string approvalEndedLine(const std::string& how);
    // The line for a folder removed here that comes back because another
    // machine saved `items` items into it (its path below the sync root);
    // restWaits: the removal of the rest of it waits for delete approval.
    static std::string folderComesBackLine(const std::string& localPath, int items, bool restWaits = false);
    // The line for a conflict copy made for an item, both paths below the
    // sync root; `why` is a ConflictCopyReason.
    static std::string conflictCopyLine(const std::string& copyPath, const std::string& itemPath, int why);
    // The line for removals of a sync folder (its local name) that go with a
    // look whose answer took lastMs, where usualMs is what a look may take.
    static std::string looksStallLine(const std::string& folder, int lastMs, const std::string& usualMs);
    // The line for removals of a sync folder that wait as the look before
    // them could not be read.
    static std::string lookFailedLine(const std::string& folder);
    // The line for a file sent `sends` times in pieces that the server stored
    // with other bytes each time (its path below the sync root).
    static std::string sendsNotStoredLine(const std::string& localPath, int sends);
    // The line for a server whose checksum answers are in a form the client
    // cannot read; `sample` is one of them.
    static std::string checksumUnreadableLine(const std::string& sample);
    // The line for the server at `address` whose checksums name other bytes
    // than the files it holds, as the client reckons them.
    static std::string checksumOtherwiseLine(const std::string& address);
    // The line for an upload in pieces that the server keeps cutting off
    // (its path below the sync root); `seconds` until the next try.
    static std::string uploadCutLine(const std::string& localPath, int seconds);
    // When the next try comes, `seconds` after `now`, or that only a restart
    // tries again (seconds < 0).
    static std::string retryText(int seconds, const Poco::Timestamp& now);
    // A wait in the unit that fits it: "4 seconds", "8 minutes", "2 hours 5 minutes".
    static std::string waitText(int seconds);

private:
    enum class LoginTrouble
    {
        None,
        Refused,
        ServerAway
    };

    // Prints the line of a condition told before that has cleared; false
    // for any other event.
    bool conditionCleared(int code, const std::string& text);
    // Prints the line of an upload the server kept storing otherwise, or of
    // a server checksum the client cannot use; false for any other event.
    bool uploadsUnchecked(int code, const std::string& text, int value);
    // Prints the line of a login failure unless it is the one already shown.
    void loginFailed(LoginTrouble trouble, const std::string& line);

    std::ostream& m_out;
    std::mutex& m_lock;
    std::function<Poco::Timestamp()> m_now;
    std::string m_loginAdvice;
    LoginTrouble m_loginTrouble = LoginTrouble::None;
};

} // namespace Sync
} // namespace Varmel
