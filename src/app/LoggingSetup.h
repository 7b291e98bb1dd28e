#pragma once
// Where the client's log lines go: a rotating "syncclient.log" in the data
// folder, one line per message in the form
// "03-03-21 14:05:09:042 [7] :I: text", at the priority the level word names.
#include <string>
#include <vector>

namespace Varmel {
namespace Sync {

inline const std::string LOG_FILE_NAME = "syncclient.log";
inline const std::string LOG_PATTERN = "%m-%d-%y %H:%M:%S:%i [%I] :%q: %t";
inline const std::string LOG_STARTUP_LINE = "***********FERRY LINK CLIENT LOG STARTUP **********";

// "fatal" 1 ... "trace" 8; any other word, the empty one included, is 8.
int logPriorityFor(const std::string& level);
// The eight words above, "fatal" first.
const std::vector<std::string>& logLevelWords();

// Sends every logger's lines to <dataPath>/syncclient.log (rotated at 10 MB,
// archives purged after 7 days or beyond 10) at the level's priority, and
// logs the start-up line. The log file is kept readable by its owner only.
// An existing log file that cannot be written leaves logging as it was.
// Never throws, and neither does a line written later: one the disk refuses
// is dropped and counted, and the log says how many once it can again.
void setupLogging(const std::string& dataPath, const std::string& level);

} // namespace Sync
} // namespace Varmel
