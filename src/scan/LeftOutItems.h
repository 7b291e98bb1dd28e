#pragma once
// The items the sync leaves out, each with the rule that leaves it out. The
// log names every one of them once, at information priority: a trace line
// alone leaves a user who logs less believing the file is synced, and a scan
// every few seconds would repeat the same lines. An item is named again only
// after a pass that saw the whole tree found it synced (or left out by
// another rule).
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace Poco { class Logger; }

namespace Varmel {
namespace Sync {

class LeftOutItems
{
public:
    // Path below the sync root to the rule that leaves the item out.
    typedef std::map<std::string, std::string> Items;

    // Writes "Not synced: " + path + " (" + rule + ")" for every item not
    // named yet under its rule. After a pass that saw the whole tree
    // (complete) the items it no longer holds are forgotten; a pass cut short
    // forgets nothing.
    // Returns how many it named.
    std::size_t name(const Items& items, bool complete, Poco::Logger& log);

private:
    std::mutex m_mutex;
    Items m_named;
};

// The rules in the words of the log; the README lists the same.
namespace LeftOutRule {

std::string badCharacter(char c);
std::string namePart(const std::string& part, const std::string& why);
// A file whose name holds ".tmp", "Conflict_", "varmel.db" or "sync.ico"
// (nullptr: one of the program's data file names).
std::string ownOrTemporaryFile(const char* part);
// A file whose name holds ".lnk", "Thumbs.db" or "desktop.ini".
std::string desktopFile(const std::string& part);
std::string skipRegex(const std::string& expression);
std::string bannedExtension(const std::string& restrictions);
std::string topLevel(const std::string& syncedFolders);
// An item whose name another item of its folder has in another Unicode form;
// composed: this one's name is in composed form (NFC).
std::string unicodeTwin(bool composed);

extern const char* const LEADING_TILDE;
extern const char* const DOT_DOT;
extern const char* const CACHE_NAME;
extern const char* const PART_FILE;
extern const char* const WHITE_SPACE_AT_END;
extern const char* const NOT_UTF8;
extern const char* const UNREADABLE;
extern const char* const CONTROL_CHARACTER;
extern const char* const OWN_DATA_FILE;
extern const char* const RESTRICTED_NAME;
extern const char* const PATH_TOO_LONG;
extern const char* const HIDDEN;
extern const char* const LINK;
extern const char* const LINKED_FOLDER;
extern const char* const DEAD_LINK;
extern const char* const IN_USE;
extern const char* const READ_ONLY;

} // namespace LeftOutRule

} // namespace Sync
} // namespace Varmel
