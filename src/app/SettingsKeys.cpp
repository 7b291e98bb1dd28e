#include "app/SettingsKeys.h"

#include <algorithm>
#include <functional>
#include <Poco/String.h>

#include "app/ClientConfig.h"
#include "core/Util.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const CLIENT_FILE = "syncclientconfig.xml";
const char* const CONSOLE_FILE = "syncconconfig.xml";
const std::string OFFLINE_ENTRY = "offline_folder_";
const std::string OFFLINE_COUNT = "offline_folder_count";

// Every key of "syncclientconfig.xml" that the program reads or writes: the
// console, the controller, the bandwidth schedule, the configuration
// documents and the loopback service for desktop companions.
const std::vector<std::string>& clientKeys()
{
    static const std::vector<std::string> keys = {
        "syncclientlocation", "syncfolderlocation", "loglevel", "ssllevel", "sslkeypassphrase", "sslverify",
        "httpproxyhost", "httpproxyport", "httpproxyuser", "httpproxypassword", "httpproxypasswordsalt",
        "syncfrequency", "maxthreads", "removeunshared", "skipregex", "skipinusecheck", "skipnewfolders",
        "skipdeleteapproval", "deleteapprovalpct", "checkmodtime", "checkcrc", "checkcrcdocs",
        "skipdownloadsforadvancedchecks", "totalsecswithoutscan", "ignorefilechangenotifications",
        "checklockedbeforeupload", "movetorecyclebin", "usenewrenamelogic", "alwaysresolveconflictwith",
        "excludepaths", "scanremotebeforebackup", "backuprestrictions", "backupsizelimit", "allowedfilelist",
        "skippedfilesnotification", "advancedoffline", "disablenotifications", "showallerrornotifications",
        "showlocks", "officehelperlockonedit", "officehelperdisabled", "usewhiteprogressicon", "language", "ipcport",
        "allowcentralmgmt", "dbquickcheck", "globalbwforupload", "globalbwfordownload", "altbwforupload",
        "altbwfordownload", "altbwfromtime", "altbwtotime", "altbwschedule_dayofweek", "interopsalt", "interopiv",
        "interopword"};
    return keys;
}

// The keys of "syncconconfig.xml" besides its offline entries.
const std::vector<std::string>& consoleKeys()
{
    static const std::vector<std::string> keys = {"url", "account", "password", "limitfolders", OFFLINE_COUNT};
    return keys;
}

// A file may hold thousands of entries the program does not read: the first
// are named one by one, the rest counted in one line.
const std::size_t NAMED_KEYS = 10;

bool holds(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// N of "offline_folder_" + N in the form the console writes N (decimal, no
// leading zero); -1 for any other key.
long offlineEntryNumber(const std::string& key)
{
    if (key.compare(0, OFFLINE_ENTRY.size(), OFFLINE_ENTRY) != 0)
        return -1;
    const std::string digits = key.substr(OFFLINE_ENTRY.size());
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0') ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stol(digits);
}

// Characters to insert, delete or replace to turn a into b.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "is not a setting of this program and is ignored", with the known key the
// entry most likely meant when one is a slip of the pen away.
std::string unknownKey(const std::string& file, const std::string& key, const std::vector<std::string>& known)
{
    std::string line = file + ": \"" + shownKey(key) + "\" is not a setting of this program and is ignored";
    const std::string typed = Poco::toLower(key);
    std::size_t best = 3;
    std::string nearest;
    for (const std::string& candidate : known)
    {
        // Lengths this far apart are never a slip of the pen.
        const std::size_t apart = typed.size() > candidate.size() ? typed.size() - candidate.size()
                                                                  : candidate.size() - typed.size();
        if (apart >= best)
            continue;
        const std::size_t distance = editDistance(typed, candidate);
        if (distance < best && distance * 3 <= typed.size())
        {
            best = distance;
            nearest = candidate;
        }
    }
    if (!nearest.empty())
        line += "; did you mean \"" + nearest + "\"?";
    return line;
}

// The lines of the entries a file holds in vain: the first NAMED_KEYS one
// by one (each made only when it is shown), then one line with the count.
class IgnoredKeys
{
public:
    explicit IgnoredKeys(const char* file) : m_file(file) {}

    void add(const std::function<std::string()>& line)
    {
        if (m_lines.size() < NAMED_KEYS)
            m_lines.push_back(line());
        else
            ++m_more;
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> all = m_lines;
        if (m_more > 0)
            all.push_back(m_file + ": " + std::to_string(m_more) + " more " + (m_more == 1 ? "entry is" : "entries are") +
                          " ignored as well");
        return all;
    }

private:
    std::string m_file;
    std::vector<std::string> m_lines;
    std::size_t m_more = 0;
};

} // namespace

std::string shownKey(const std::string& key)
{
    const std::size_t MOST = 60;
    std::string shown;
    std::size_t cut = key.size();
    if (cut > MOST)
    {
        // Never in the middle of a character.
        cut = MOST;
        while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80)
            --cut;
    }
    for (std::size_t i = 0; i < cut; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        // A line break or other control character would split or bend the line.
        shown += (c < 0x20 || c == 0x7F) ? '?' : key[i];
    }
    if (cut < key.size())
        shown += "... (" + std::to_string(key.size()) + " bytes)";
    return shown;
}

std::vector<std::string> clientFileWarnings(ClientConfig& client)
{
    IgnoredKeys ignored(CLIENT_FILE);
    Data::VariantRow row = client.row();
    for (const std::string* key = row.getFirstIndex(); key; key = row.getNextIndex())
    {
        if (holds(clientKeys(), *key))
            continue;
        const std::string& name = *key;
        if (holds(consoleKeys(), name) || offlineEntryNumber(name) >= 0)
            ignored.add([&name] {
                return std::string(CLIENT_FILE) + ": \"" + shownKey(name) + "\" is ignored here: it is a setting of " +
                       CONSOLE_FILE + " beside the program";
            });
        else
            ignored.add([&name] { return unknownKey(CLIENT_FILE, name, clientKeys()); });
    }
    return ignored.lines();
}

std::vector<std::string> consoleFileWarnings(ClientConfig& console)
{
    int count = 0;
    const bool counted = console.has(OFFLINE_COUNT);
    // An unreadable count ends the start with its own line.
    const bool countKnown = !counted || console.getInt(OFFLINE_COUNT, count);
    std::vector<std::string> known = consoleKeys();
    for (int i = 1; i <= count && i <= 1000; ++i)
        known.push_back(OFFLINE_ENTRY + std::to_string(i));

    IgnoredKeys ignored(CONSOLE_FILE);
    const std::string file = std::string(CONSOLE_FILE) + ": \"";
    Data::VariantRow row = console.row();
    for (const std::string* key = row.getFirstIndex(); key; key = row.getNextIndex())
    {
        const std::string& name = *key;
        const long entry = offlineEntryNumber(name);
        if (entry >= 0)
        {
            if (countKnown && (entry < 1 || entry > count))
                ignored.add([&] {
                    return file + shownKey(name) + "\" is ignored: " +
                           (counted ? OFFLINE_COUNT + " is " + std::to_string(count) : "there is no " + OFFLINE_COUNT);
                });
            continue;
        }
        if (holds(consoleKeys(), name))
            continue;
        if (holds(clientKeys(), name))
            ignored.add([&] {
                return file + shownKey(name) + "\" is ignored here: it is a setting of " + CLIENT_FILE +
                       " in the home folder";
            });
        else
            ignored.add([&] { return unknownKey(CONSOLE_FILE, name, known); });
    }
    std::vector<std::string> lines = ignored.lines();

    // An empty list is no list at all: every folder is synced.
    std::string limitFolders;
    if (console.has("limitfolders") && console.getString("limitfolders", limitFolders))
    {
        const std::vector<std::string> pieces = Util::splitKeepingEmpty(limitFolders, '|');
        const bool named = std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) { return !p.empty(); });
        if (limitFolders.empty())
            lines.push_back(file + "limitfolders\" has no value, so every folder is synced");
        else if (!named)
            lines.push_back(file + "limitfolders\" names no folder, so every folder is synced");
    }
    return lines;
}

} // namespace Sync
} // namespace Varmel
