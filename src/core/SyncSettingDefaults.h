#pragma once
// The values that the sync engine's keys of the settings record take when the
// client configuration leaves them out. The controller starts with them, so
// the engine runs under them unless the user changes them.
#include <string>
#include "core/RecordList.h"

namespace Varmel {
namespace Defs {

// Key to default text; flags are "1" and "0".
inline const Record& syncEngineDefaults()
{
    static const Record defaults = {
        // A same-size edit is told by its modification time alone.
        {"checkmodtime", "0"},
        {"checkcrc", "0"},
        {"checkcrcfordocs", "0"},
        {"skipdownloadsforadvancedchecks", "0"},
        {"maxthreads", "5"},
        {"skipinusecheck", "0"},
        {"skipnewfolders", "1"},
        {"skipdeleteapproval", "0"},
        {"deleteapprovalpct", "10"},
        {"removeunshared", "0"},
        {"usenewrenamelogic", "0"},
        {"movetorecyclebin", "1"},
        {"ignorefilechangenotifications", "0"},
        {"skippedfilesnotification", "0"},
        {"checklockedbeforeupload", "0"},
        {"skipregex", ""},
        {"allowedfilelist", ""},
        {"excludepaths", ""},
        {"totalsecswithoutscan", ""},
    };
    return defaults;
}

// Seconds between two polls of the server while "syncfrequency" is not set.
constexpr int DEFAULT_SYNC_FREQUENCY_SECONDS = 120;
// With no other trigger a scan runs at least this often while
// "totalsecswithoutscan" is not set (or is -1).
constexpr long long DEFAULT_SECONDS_WITHOUT_SCAN = 36000;

inline const std::string& syncEngineDefault(const std::string& key)
{
    return syncEngineDefaults().at(key);
}

inline bool syncEngineDefaultFlag(const std::string& key)
{
    return syncEngineDefault(key) == "1";
}

} // namespace Defs
} // namespace Varmel
