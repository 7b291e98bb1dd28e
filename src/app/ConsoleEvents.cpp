/*
 * Turns the events a worker posts into sentences for a person at a terminal, and writes the few
 * that matter there. An event enters through uiPostEvent, which offers it to two helpers first,
 * drops what the terminal does not show, and then takes the lock and picks the text builder for
 * the code. The output stream, the login advice and the remembered login trouble are used under
 * one mutex handed in by the owner. That remembered trouble keeps repeated login failures down to
 * one line. Some lines go to the root logger as well.
 */
#include "app/ConsoleEvents.h"

#include <ostream>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>

#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// The user is asked to approve a mass deletion; the text says how many wait.
const int DELETE_APPROVAL_EVENT = 6;

// Only 1 takes the singular, so 0 gives "0 seconds"; `unit` must be a word whose plural just adds
// "s".
std::string counted(int n, const char* unit)
{
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

} // namespace

// Clearing the error flags first lets this line through after an earlier write failed; a stream
// left in a failed state would drop all later output. std::endl flushes, so the line shows at
// once. No lock is taken here: the event methods below call it with the mutex held.
void writeConsoleLine(std::ostream& out, const std::string& line)
{
    out.clear();
    out << line << std::endl;
}

// The stream and the mutex are kept by reference and must outlive this object. The mutex comes
// from outside so that other writers to the same terminal can share it. An empty `now` is replaced
// by the system clock; a given one lets the caller fix the time that the retry texts are reckoned
// from.
ConsoleEventLines::ConsoleEventLines(std::ostream& out, std::mutex& lock, std::function<Poco::Timestamp()> now)
    : m_out(out), m_lock(lock), m_now(now ? std::move(now) : [] { return Poco::Timestamp(); })
{
}

// Takes the lock because a worker may be reading the advice for a refused login at the same
// moment. Lines already written do not change.
void ConsoleEventLines::setLoginAdvice(const std::string& advice)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_loginAdvice = advice;
}

// `text` is the subject of the sentence and runs on into "and are not sent", so it has to be a
// plural phrase without a full stop, such as "12 deleted items wait for approval".
std::string ConsoleEventLines::approvalLine(const std::string& text)
{
    const std::string waiting = text.empty() ? std::string("deleted or emptied items wait for approval") : text;
    return "Delete approval needed: " + waiting +
           " and are not sent to the server; other changes are. To send them, set \"skipdeleteapproval\" to 1 "
           "(type bool) in syncclientconfig.xml and restart; to keep the files, put them back into the sync folder.";
}

// `retry` is a finished sentence from retryText. The advice is set off by a space only when there
// is some, so the line never ends in a blank.
std::string ConsoleEventLines::loginRefusedLine(const std::string& account, const std::string& retry,
                                                const std::string& advice)
{
    return "Login refused: the server refused the account \"" + account +
           "\" or its password; nothing is synced until it logs in again. " + retry +
           (advice.empty() ? "" : " " + advice);
}

// An empty cause still gives a readable bracket: "(no usable answer)".
std::string ConsoleEventLines::serverAwayLine(const std::string& address, const std::string& cause,
                                              const std::string& retry)
{
    return "Server not reachable: " + address + " (" + (cause.empty() ? std::string("no usable answer") : cause) +
           "); nothing is synced until it answers. " + retry;
}

std::string ConsoleEventLines::loginBackLine(const std::string& address)
{
    return "Logged in to the server at " + address + " again; syncing resumes.";
}

// `meant` is a sample of a well-formed path and may be empty, which drops the whole bracket. The
// full stop is added last, so it ends the line in both forms.
std::string ConsoleEventLines::chosenFolderLeftOutLine(const std::string& entry, const std::string& meant)
{
    std::string line = "Selective sync: " + entry + " in limitfolders is not a folder on the server, left out";
    if (!meant.empty())
        line += " (a server path begins with \"/\" and the account's folder, such as " + meant + ")";
    return line + ".";
}

std::string ConsoleEventLines::noChosenFolderLine(const std::string& list, const std::string& retry)
{
    return "Selective sync: nothing is synced, as no entry of limitfolders (" + list +
           ") names a folder on the server; mend the list in syncconconfig.xml and restart. " + retry;
}

// Expects a path relative to the sync root with "/" between its parts: "My Files" is called a sync
// folder, "My Files/Plans" a synced folder.
std::string ConsoleEventLines::linkedFolderLine(const std::string& localPath)
{
    // A sync folder is a top-level folder of the sync root ("My Files").
    const bool syncFolder = localPath.find('/') == std::string::npos;
    return std::string(syncFolder ? "The sync folder \"" : "The synced folder \"") + localPath +
           "\" is a link now, not a folder: nothing behind it is synced. Changes made on the server below it wait "
           "and arrive once a real folder is back in its place; what that folder lacks then comes back from the "
           "server, nothing is deleted there.";
}

std::string ConsoleEventLines::answersDisagreeLine(const std::string& localPath)
{
    return "The change to \"" + localPath +
           "\" waits: the server's answers about this file disagree (it names a version of it that its list of "
           "changes does not bring, also when asked again), so the change is not sent over that version. The file "
           "here stays as it is and goes up once the answers agree. To send it now, save a copy under another name "
           "in the sync folder; the server's administrator can check the file on the server.";
}

// Uses the same "/" test as linkedFolderLine, so that a folder gets the same name in the line that
// reports the link and in the one that ends it. Change both together.
std::string ConsoleEventLines::folderBackLine(const std::string& localPath)
{
    const bool syncFolder = localPath.find('/') == std::string::npos;
    return std::string(syncFolder ? "The sync folder \"" : "The synced folder \"") + localPath +
           "\" is a real folder again, no longer a link: it syncs as before.";
}

std::string ConsoleEventLines::chosenFolderFoundLine(const std::string& entry)
{
    return "Selective sync: " + entry + " in limitfolders is a folder on the server now and is synced.";
}

// `how` completes the sentence and gets its full stop here, so it should come without one.
std::string ConsoleEventLines::approvalEndedLine(const std::string& how)
{
    return "Delete approval no longer needed: " + how + ".";
}

// The quoted "Delete approval needed" is the opening of approvalLine, which the user is to look
// for on the screen; a change of wording there has to be made here too. `restWaits` selects
// between a removal held for approval and one that goes ahead.
std::string ConsoleEventLines::folderComesBackLine(const std::string& localPath, int items, bool restWaits)
{
    return "The folder \"" + localPath + "\", removed or renamed here, comes back: another machine saved " +
           counted(items, "item") + " into it on the server meanwhile. What it saved is kept and comes here; " +
           (restWaits ? "the removal of the rest of what the folder held waits for delete approval (see \"Delete "
                        "approval needed\")."
                      : "the rest of what the folder held is removed.") +
           " Remove the folder again once you have looked at what came back, if it is not wanted.";
}

// Builds the line in two parts: a common opening that names the copy, then the reason chosen by
// `why`. The shared advice is added only where the copy holds the other side's text. Where the
// copy holds the user's own file or folder, that advice would tell them to delete their own work,
// so those cases carry their own ending.
std::string ConsoleEventLines::conflictCopyLine(const std::string& copyPath, const std::string& itemPath, int why)
{
    const std::string::size_type slash = itemPath.rfind('/');
    // The bare name serves the advice on renaming: for "My Files/a.txt" the copy is to be renamed
    // to "a.txt". A path without "/" is used whole.
    const std::string name = slash == std::string::npos ? itemPath : itemPath.substr(slash + 1);
    const std::string item = "\"" + itemPath + "\"";
    const std::string copy = "Conflict copy \"" + copyPath + "\" made: ";
    // Where the server's version went into the copy and the local file stays.
    const std::string choice = " Your file stays as it is and is not sent while the copy lies beside it. To keep "
                               "yours, delete the copy (the file is then sent); to keep the server's, rename the "
                               "copy to \"" + name + "\".";
    switch (why)
    {
    case NEVER_SYNCED_HERE:
        return copy + "a file " + item + " that was never synced stood here when the server's file of that name " +
               "arrived, and the server's version is in the copy." + choice;
    case UPLOADS_CROSSED:
        return copy + "another machine saved " + item + " at about the time this one sent it, and its upload " +
               "landed after this one's; the other machine's text is in the copy." + choice;
    case LOCAL_FILE_READ_ONLY:
        return copy + item + " cannot be written here, so the server's newer version is in the copy." + choice;
    case NAME_SPELT_OTHERWISE:
        return copy + "a file here spells the name " + item + " otherwise (in upper or lower case, say), and " +
               "the server's version is in the copy." + choice;
    // Here the roles are swapped: the server's version stands at the old path and the user's edit
    // is in the copy, so the shared advice must stay out.
    case EDIT_OF_READ_ONLY_ITEM:
        return copy + item + " is read-only on the server, so your edit cannot be sent: the server's version " +
               "is back in place and your edit is in the copy. A copy is never sent; to have the edit on the " +
               "server, save it under a name without \"Conflict_\" in a folder you may write to.";
    case LOCAL_FILE_IN_THE_WAY:
        return copy + "the server holds a folder " + item + " where this file stood: the folder takes its " +
               "place, and your file is the copy. A copy is never sent; to sync the file, rename it to a name " +
               "without \"Conflict_\".";
    case LOCAL_FOLDER_IN_THE_WAY:
        return copy + "the server holds a file " + item + " where this folder stood: the file takes its place, " +
               "and your folder is kept under the copy's name and synced under it (it goes to the server so). " +
               "Rename or remove it as you like.";
    // Also takes any code not listed above, so an unknown reason reads as an ordinary change on
    // both sides.
    default:
        return copy + item + " changed here since the last sync and on the server too; the server's version " +
               "is in the copy." + choice;
    }
}

// `usualMs` is text and not a number because the event carries it inside its string, and "?"
// stands in when it is absent.
std::string ConsoleEventLines::looksStallLine(const std::string& folder, int lastMs, const std::string& usualMs)
{
    return "Removals from \"" + folder + "\" go with a slow answer: the server's list of changes took " +
           std::to_string(lastMs) + " ms to arrive three times in a row, where up to " + usualMs +
           " ms is usual on this link. A file another machine saves there while such an answer is on its way can "
           "be removed with them; they go on so while the answers stay slow.";
}

std::string ConsoleEventLines::lookFailedLine(const std::string& folder)
{
    return "Removals from \"" + folder +
           "\" wait: the server's list of changes there could not be read to see what they would take with them. "
           "Nothing is removed meanwhile; they go at a later pass that can read it.";
}

// `sends` goes into "was sent N times" as it is, with no singular form, so the wording suits
// counts from 2 up.
std::string ConsoleEventLines::sendsNotStoredLine(const std::string& localPath, int sends)
{
    return "\"" + localPath + "\" was sent " + std::to_string(sends) +
           " times, and each time the server stored other bytes than were sent (another machine's upload of the same "
           "file at the same moment, say): it is sent no more over them. The file here stays as it is and the "
           "server's version comes down beside it as a conflict copy; keep the one you want (delete the copy to "
           "send this file again).";
}

// The sample is quoted as it was received, so that an administrator can recognise the form the
// server uses.
std::string ConsoleEventLines::checksumUnreadableLine(const std::string& sample)
{
    return "The server names its files' checksums in a form this client cannot read (\"" + sample +
           "\"): where two machines save one file at the same moment, only the server's checksum tells their "
           "texts apart (of one size and second, or sent in pieces), so one of them may be taken for the other "
           "and lost. Ask the server's administrator for checksums as a decimal CRC-32 or a hexadecimal MD5.";
}

std::string ConsoleEventLines::checksumOtherwiseLine(const std::string& address)
{
    return "The server at " + address +
           " names other bytes in its checksums than the files it holds, as this client reckons them: an upload "
           "sent in pieces (a file over 20 MiB, or any file under an upload limit) is taken as stored as it was "
           "sent, unchecked, and two machines sending one such file at the same moment may leave a file on the "
           "server made of both. Ask the server's administrator to check the server's checksums.";
}

// `seconds` is the wait before the next try and goes through waitText: 90 reads "in about 90
// seconds", 600 "in about 10 minutes".
std::string ConsoleEventLines::uploadCutLine(const std::string& localPath, int seconds)
{
    return "The upload of \"" + localPath +
           "\" keeps being cut off by the server: it refuses a later piece after taking in the ones before, as "
           "it does when another machine sends the same file at the same time, and each start of one upload cuts "
           "the other. This client now waits longer before each new try (the next in about " + waitText(seconds) +
           "), so that one of them lands; the other text then comes down beside its author's file as a conflict "
           "copy. Nothing needs doing unless it goes on.";
}

// Picks the unit so that the number stays short: up to 99 seconds in seconds, then minutes up to
// 99, then hours with any minutes left over. Expects no negative value; retryText sorts those out
// first.
std::string ConsoleEventLines::waitText(int seconds)
{
    if (seconds < 100)
        return counted(seconds, "second");
    // Adding 30 rounds to the nearest minute: 100 seconds give 130 / 60 = 2 minutes, while 5969
    // give 99 minutes and 5970 give 100, which moves on to hours.
    const int minutes = (seconds + 30) / 60;
    if (minutes < 100)
        return counted(minutes, "minute");
    // 100 minutes become "1 hour 40 minutes"; an even 120 become "2 hours" with no "0 minutes"
    // behind.
    const int rest = minutes % 60;
    return counted(minutes / 60, "hour") + (rest == 0 ? "" : " " + counted(rest, "minute"));
}

// A negative wait means that no further try is planned. Otherwise the seconds are scaled to the
// timestamp's microseconds (90 becomes 90000000), added to `now` and shown in the machine's local
// time. `now` is passed in, so the same input gives the same clock time.
std::string ConsoleEventLines::retryText(int seconds, const Poco::Timestamp& now)
{
    if (seconds < 0)
        return "The program tries again when it is restarted.";
    // The lines carry no time of their own and stay on screen: the clock
    // time says when the try comes, the wait how long that was.
    const Poco::LocalDateTime at(Poco::DateTime(now + static_cast<Poco::Timestamp::TimeDiff>(seconds) *
                                                          Poco::Timestamp::resolution()));
    return "Next try about " + Poco::DateTimeFormatter::format(at, "%H:%M") + " (in " + waitText(seconds) +
           "); a restart of the program tries at once.";
}

// Runs with the mutex already held and must not take it again. Recording the trouble here is what
// makes uiPostEvent pass over the next failure of the same sort.
void ConsoleEventLines::loginFailed(LoginTrouble trouble, const std::string& line)
{
    m_loginTrouble = trouble;
    writeConsoleLine(m_out, line);
    // The log says the same, beside the connector's own lines of every try.
    Poco::Logger::root().warning(line);
}

// Answers true when the code was one of its own, which ends the handling in uiPostEvent. It takes
// the mutex itself, so calling it with the mutex held would lock up. The text is built before
// locking, to keep the terminal's lock short.
bool ConsoleEventLines::conditionCleared(int code, const std::string& text)
{
    std::string line;
    if (code == FOLDER_BACK_EVENT)
        line = folderBackLine(text);
    else if (code == CHOSEN_FOLDER_FOUND_EVENT)
        line = chosenFolderFoundLine(text);
    else if (code == DELETE_APPROVAL_ENDED_EVENT)
        line = approvalEndedLine(text);
    else
        return false;
    // Each is posted once, when its condition clears.
    std::lock_guard<std::mutex> lock(m_lock);
    writeConsoleLine(m_out, line);
    return true;
}

// Works like conditionCleared: it claims its own codes, takes the mutex itself and must be called
// without it. `value` is used only as the number of sends.
bool ConsoleEventLines::uploadsUnchecked(int code, const std::string& text, int value)
{
    std::string line;
    if (code == SENDS_NOT_STORED_EVENT)
        line = sendsNotStoredLine(text, value);
    else if (code == CHECKSUM_UNREADABLE_EVENT)
        line = checksumUnreadableLine(text);
    else if (code == CHECKSUM_OTHERWISE_EVENT)
        line = checksumOtherwiseLine(text);
    else
        return false;
    // The worker posts each once: per file when it happens, per run for the
    // server's checksum.
    std::lock_guard<std::mutex> lock(m_lock);
    writeConsoleLine(m_out, line);
    return true;
}

// The meaning of `text`, `value` and `flag` depends on the code: `value` may be seconds,
// milliseconds, a count or a conflict reason. A new code shown from here needs an entry in the
// filter and a branch of its own. Without the first it is dropped; without the second it ends up
// as a delete approval line.
void ConsoleEventLines::uiPostEvent(int code, const std::string& text, int value, bool flag)
{
    if (conditionCleared(code, text) || uploadsUnchecked(code, text, value))
        return;
    // Every scan and transfer event comes here: only the few the terminal
    // shows wait for its lock. A request about no change holds nothing back
    // and is not worth a line.
    if (code != LOGIN_ACCEPTED_EVENT && code != LOGIN_REFUSED_EVENT && code != SERVER_UNREACHABLE_EVENT &&
        code != CHOSEN_FOLDER_LEFT_OUT_EVENT && code != NO_CHOSEN_FOLDER_EVENT && code != LINKED_FOLDER_EVENT &&
        code != ANSWERS_DISAGREE_EVENT && code != FOLDER_COMES_BACK_EVENT && code != CONFLICT_COPY_EVENT &&
        code != LOOKS_STALL_EVENT && code != LOOK_FAILED_EVENT && code != UPLOAD_CUT_EVENT &&
        (code != DELETE_APPROVAL_EVENT || value <= 0))
        return;
    // Held to the end of the method, so a line and the change to the login trouble belong
    // together, and two workers cannot both report the same failure as new.
    std::lock_guard<std::mutex> lock(m_lock);
    // Posted once per copy; the log says it too, beside the worker's lines.
    if (code == CONFLICT_COPY_EVENT)
    {
        // Two texts travel in one string, divided by the first line break: "copy path", break,
        // "item path". Without a break the whole text is the copy's path and the item stays empty.
        const std::size_t cut = text.find('\n');
        const std::string item = cut == std::string::npos ? std::string() : text.substr(cut + 1);
        const std::string line = conflictCopyLine(text.substr(0, cut), item, value);
        writeConsoleLine(m_out, line);
        Poco::Logger::root().information(line);
        return;
    }
    // Posted once per folder removed here, the topmost.
    if (code == FOLDER_COMES_BACK_EVENT)
    {
        writeConsoleLine(m_out, folderComesBackLine(text, value, flag));
        return;
    }
    // Posted once per file until its change goes or another version comes.
    if (code == ANSWERS_DISAGREE_EVENT)
    {
        writeConsoleLine(m_out, answersDisagreeLine(text));
        return;
    }
    // Posted once until the looks of the sync folder come as usual again.
    if (code == LOOKS_STALL_EVENT)
    {
        // The folder comes before the break and the usual time after it, while the last answer's
        // time arrives in `value`.
        const std::size_t cut = text.find('\n');
        writeConsoleLine(m_out, looksStallLine(text.substr(0, cut), value,
                                               cut == std::string::npos ? std::string("?") : text.substr(cut + 1)));
        return;
    }
    if (code == LOOK_FAILED_EVENT)
    {
        writeConsoleLine(m_out, lookFailedLine(text));
        return;
    }
    // Posted once per file until its upload lands or another version comes.
    if (code == UPLOAD_CUT_EVENT)
    {
        const std::string line = uploadCutLine(text, value);
        writeConsoleLine(m_out, line);
        Poco::Logger::root().warning(line);
        return;
    }
    // Posted once, when the folder is found to be a link.
    if (code == LINKED_FOLDER_EVENT)
    {
        writeConsoleLine(m_out, linkedFolderLine(text));
        return;
    }
    // The worker posts each of these once, until the server's answer changes.
    if (code == CHOSEN_FOLDER_LEFT_OUT_EVENT)
    {
        // The entry from limitfolders comes before the break, the sample path after it; without a
        // break the line goes out without its sample.
        const std::size_t cut = text.find('\n');
        writeConsoleLine(m_out, chosenFolderLeftOutLine(text.substr(0, cut),
                                                        cut == std::string::npos ? std::string() : text.substr(cut + 1)));
        return;
    }
    if (code == NO_CHOSEN_FOLDER_EVENT)
    {
        // `value` is the wait in seconds, or negative when only a restart will try again.
        const std::string line = noChosenFolderLine(text, retryText(value, m_now()));
        writeConsoleLine(m_out, line);
        Poco::Logger::root().warning(line);
        return;
    }
    // Every worker that logs in meets the same failure, at every retry: one
    // line for it until a login is accepted again.
    if (code == LOGIN_ACCEPTED_EVENT)
    {
        // A first login that works, or one more, is not news.
        if (m_loginTrouble == LoginTrouble::None)
            return;
        // Back to None, so that the next failure of either sort is reported afresh.
        m_loginTrouble = LoginTrouble::None;
        const std::string line = loginBackLine(text);
        writeConsoleLine(m_out, line);
        Poco::Logger::root().information(line);
        return;
    }
    if (code == LOGIN_REFUSED_EVENT)
    {
        // Only a repeat of the same trouble is silent. A refusal after an unreachable server is
        // written, as the user has something else to do about it. The retry time shown is
        // therefore that of the first refusal, not of later ones.
        if (m_loginTrouble != LoginTrouble::Refused)
            loginFailed(LoginTrouble::Refused, loginRefusedLine(text, retryText(value, m_now()), m_loginAdvice));
        return;
    }
    if (code == SERVER_UNREACHABLE_EVENT)
    {
        if (m_loginTrouble == LoginTrouble::ServerAway)
            return;
        // The address comes before the break and the cause after it; serverAwayLine has its own
        // wording for an empty cause.
        const std::size_t cut = text.find('\n');
        const std::string cause = cut == std::string::npos ? std::string() : text.substr(cut + 1);
        loginFailed(LoginTrouble::ServerAway, serverAwayLine(text.substr(0, cut), cause, retryText(value, m_now())));
        return;
    }
    // Only a delete approval event with a positive `value` gets this far: the filter let no other
    // code through that has not returned above.
    writeConsoleLine(m_out, approvalLine(text));
}

} // namespace Sync
} // namespace Varmel
