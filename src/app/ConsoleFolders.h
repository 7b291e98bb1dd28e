#pragma once
// The selective-sync list and the offline folders of "syncconconfig.xml",
// which replace what the two databases hold at every start.
#include <ostream>
#include <string>
#include <vector>

#include "offline/FOOfflineJobData.h"

namespace Varmel {
namespace Sync {

class FSSyncDB;
class FOOfflineDB;

// The non-empty "|"-separated pieces of "limitfolders", in order; each is
// announced as "Using Selective Sync: " + piece.
std::vector<std::string> selectiveSyncPaths(const std::string& limitFolders, std::ostream& out);

// Stores the list: "LIMITSYNC" (section "APP") "1" with exactly these paths,
// or "0" and no paths for an empty list.
void applySelectiveSync(FSSyncDB& db, std::vector<std::string> paths);

// One offline-folder entry: local folder | server folder | sync type |
// schedule | recurse | delete on server. False unless there are exactly six
// fields (empty ones count).
bool parseOfflineFolderEntry(const std::string& text, FOOfflineJobData& job);

// Makes the stored jobs match the wanted ones: deletes (with their items) the
// jobs no entry names by both folders, rewrites those whose other fields
// differ, adds the entries no stored job had; an empty list deletes every
// job, item and activity entry. Each change is announced on `out`.
void reconcileOfflineFolders(FOOfflineDB& db, const std::vector<FOOfflineJobData>& wanted, std::ostream& out);

} // namespace Sync
} // namespace Varmel
