#include "scan/LeftOutItems.h"

#include <iterator>
#include <Poco/Logger.h>

namespace Varmel {
namespace Sync {

std::size_t LeftOutItems::name(const Items& items, bool complete, Poco::Logger& log)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t named = 0;
    for (const auto& item : items)
    {
        auto known = m_named.find(item.first);
        if (known != m_named.end() && known->second == item.second)
            continue;
        log.information("Not synced: " + item.first + " (" + item.second + ")");
        m_named[item.first] = item.second;
        ++named;
    }
    if (complete)
        for (auto it = m_named.begin(); it != m_named.end();)
            it = items.count(it->first) ? std::next(it) : m_named.erase(it);
    return named;
}

namespace LeftOutRule {

std::string badCharacter(char c)
{
    const std::string shown = c == '\r' || c == '\n' ? std::string("a line break") : "\"" + std::string(1, c) + "\"";
    return "the name holds " + shown + "; names with any of < > : \" / \\ | ? * or a line break are never synced";
}

std::string namePart(const std::string& part, const std::string& why)
{
    return "the name holds \"" + part + "\": " + why;
}

std::string ownOrTemporaryFile(const char* part)
{
    if (!part)
        return OWN_DATA_FILE;
    const std::string held(part);
    return namePart(held, held == ".tmp"        ? "taken for a temporary file"
                          : held == "Conflict_" ? "taken for a conflict copy"
                                                : "the program's own files");
}

std::string desktopFile(const std::string& part)
{
    return namePart(part, "shortcuts and desktop files are synced only when \"allowedfilelist\" holds their extension");
}

std::string skipRegex(const std::string& expression)
{
    return "the name matches \"skipregex\" (" + expression + ")";
}

std::string bannedExtension(const std::string& restrictions)
{
    return "the server refuses files of this extension (\"uploadrestrictions\": " + restrictions + ")";
}

std::string topLevel(const std::string& syncedFolders)
{
    return "it lies at the top level of the sync folder, where only " + syncedFolders +
           " are synced; move it into My Files";
}

std::string unicodeTwin(bool composed)
{
    return std::string("another item of this folder has the same name in another Unicode form (this one's letters "
                       "are ") +
           (composed ? "composed" : "decomposed") +
           "); the two would be one item on the server, so only the other one is synced: rename one of them";
}

const char* const LEADING_TILDE = "the name begins with \"~\" (lock and temporary files of editors)";
const char* const DOT_DOT = "the name holds \"..\" and \"disabledotdot\" is 1";
const char* const CACHE_NAME = "\".cache\" is the name of the client's download cache";
const char* const PART_FILE = "the name holds \".tmp.part\" (an unfinished download)";
const char* const WHITE_SPACE_AT_END = "the name begins or ends with a blank (or other white space)";
const char* const NOT_UTF8 = "the name is not valid UTF-8";
const char* const UNREADABLE = "its type and size could not be read; it is looked at again at the next scan";
const char* const CONTROL_CHARACTER = "the name holds a control, format or unassigned character";
const char* const OWN_DATA_FILE =
    "the name holds ini.db, profile.db, profile.vr, .varmeldb or rootlist.xml in some letter case (the program's "
    "own files)";
const char* const RESTRICTED_NAME = "the server refuses this name (\"uploadrestrictionsfilename\")";
const char* const PATH_TOO_LONG = "the path is longer than the server takes";
const char* const HIDDEN =
    "hidden (the name begins with \".\"); synced only when \"allowedfilelist\" holds \"*.*\" or its extension";
const char* const LINK = "a symbolic link; synced only when \"allowedfilelist\" holds \"*.*\" or its extension";
const char* const LINKED_FOLDER = "a symbolic link to a folder; linked folders are never entered, so nothing behind "
                                  "the link is synced, uploaded or changed";
const char* const DEAD_LINK = "a symbolic link that leads nowhere (what it names does not exist); nothing is synced "
                              "for it, and it is looked at again at the next scan";
const char* const IN_USE = "it cannot be opened for writing (in use by another program, or no write permission); "
                           "it is looked at again at the next scan";
const char* const READ_ONLY = "it is read-only and could not be made writable; it is looked at again at the next scan";

} // namespace LeftOutRule

} // namespace Sync
} // namespace Varmel
