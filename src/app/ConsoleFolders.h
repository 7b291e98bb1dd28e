#pragma once
// The selective-sync list and the offline folders of "syncconconfig.xml",
// which replace what the two databases hold at every start.
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "offline/FOOfflineJobData.h"

namespace Varmel {
namespace Sync {

class FSSyncDB;
class FOOfflineDB;

// The non-empty "|"-separated pieces of "limitfolders", in order; each is
// announced as "Using Selective Sync: " + piece, and a list that is not empty
// is followed by one line (also logged) on what it leaves alone: the scan
// passes over everything outside the listed folders without naming it.
std::vector<std::string> selectiveSyncPaths(const std::string& limitFolders, std::ostream& out);

// Stores the list: "LIMITSYNC" (section "APP") "1" with exactly these paths,
// or "0" and no paths for an empty list.
void applySelectiveSync(FSSyncDB& db, std::vector<std::string> paths);

// One offline-folder entry: local folder | server folder | sync type |
// schedule | recurse | delete on server, and in a pushed configuration (seven
// fields) | send e-mail. False unless there are exactly `fields` fields
// (empty ones count).
bool parseOfflineFolderEntry(const std::string& text, FOOfflineJobData& job, std::size_t fields = 6);

// An offline folder whose schedule the scheduler does not know
// (isOfflineSchedule) would run once and then wait 1,000 hours: it runs every
// 30 minutes instead, the shortest interval there is, so that no folder is
// left behind longer than its owner asked. The answer is the line that says
// so, naming the entry `key` and the schedules there are; empty for a known one.
std::string settleOfflineSchedule(const std::string& key, FOOfflineJobData& job);

// Two jobs of the same local and server folder; the same job besides in its
// type, schedule, recursion, delete-on-server and send-e-mail too.
bool sameOfflineFolders(const FOOfflineJobData& a, const FOOfflineJobData& b);
bool sameOfflineJob(const FOOfflineJobData& a, const FOOfflineJobData& b);

// Runs one write of the offline job store: a write that refuses or throws
// (a second job of one local folder, say) is logged with `what` and the two
// folders and answers false; the caller goes on with the next entry.
bool offlineStoreWrite(const char* what, const FOOfflineJobData& job, const std::function<bool()>& write);

// Makes the stored jobs match the wanted ones: deletes (with their items) the
// jobs no entry names by both folders, rewrites those whose other fields
// differ, adds the entries no stored job had; an empty list deletes every
// job, item and activity entry. Each change is announced on `out`, a
// deleted job with the note that its files stay.
void reconcileOfflineFolders(FOOfflineDB& db, const std::vector<FOOfflineJobData>& wanted, std::ostream& out);

} // namespace Sync
} // namespace Varmel
