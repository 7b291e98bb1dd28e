#pragma once
#include <string>

namespace Varmel {
namespace Sync {

// Makes sure the sync folder exists: an existing folder is left as it is; a
// missing one is created with its parents and restricted to its owner. False
// (logged) when it cannot be created. Only the folder path is used.
bool setupSyncDir(const std::string& folder, const std::string& unused, bool unusedFlag);

// Creates each missing folder of the path with mode 0700, so that a data
// folder made for the client is its owner's alone; existing folders are left
// as they are. True when the folder exists afterwards.
bool createPrivateDirectories(const std::string& path);

} // namespace Sync
} // namespace Varmel
