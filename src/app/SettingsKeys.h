#pragma once
// The keys of the two settings files, and the lines that name an entry the
// program would pass over without a word: a misspelt key, a key written into
// the other file, an offline entry the count leaves out, a selective-sync
// list that names no folder. Each line begins with the file's name; past the
// first ten entries named one by one, one line counts the others.
#include <string>
#include <vector>

namespace Varmel {
namespace Sync {

class ClientConfig;

// A key as a line names it: cut to a readable length (with its size in bytes
// behind it) and with control characters shown as "?".
std::string shownKey(const std::string& key);

// "syncclientconfig.xml" in the home folder: every key that it holds and
// that no reader or writer of the program uses.
std::vector<std::string> clientFileWarnings(ClientConfig& client);

// "syncconconfig.xml" beside the program: keys it does not hold, entries
// "offline_folder_" + N outside 1 to "offline_folder_count", and a
// "limitfolders" without a folder. An unreadable count is left to the start,
// which ends on it.
std::vector<std::string> consoleFileWarnings(ClientConfig& console);

} // namespace Sync
} // namespace Varmel
