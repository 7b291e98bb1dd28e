/*
 * Turns configuration text into selective-sync paths and offline jobs, and makes both databases
 * hold just that. The text is parsed and its schedules settled first; reconcileOfflineFolders then
 * compares the result with the stored jobs. A job is recognised by its two folders, while its
 * other fields only decide whether it is rewritten. Writes of single jobs go through
 * offlineStoreWrite, so one that fails does not keep the later entries from their turn.
 */
#include "app/ConsoleFolders.h"

#include <exception>
#include <Poco/Logger.h>

#include "app/Schedules.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

std::string pairText(const FOOfflineJobData& job)
{
    return job.localLinkPath + " <--> " + job.remotePath;
}

} // namespace

// The paths are compared as plain text: "/a" and "/a/" count as two pairings, so such an edit
// deletes one job and adds another.
bool sameOfflineFolders(const FOOfflineJobData& a, const FOOfflineJobData& b)
{
    return a.localLinkPath == b.localLinkPath && a.remotePath == b.remotePath;
}

// The last run and its duration are left out on purpose: a parsed entry has them empty, so
// comparing them would rewrite jobs that have run at every start.
bool sameOfflineJob(const FOOfflineJobData& a, const FOOfflineJobData& b)
{
    return sameOfflineFolders(a, b) && a.syncType == b.syncType && a.recurse == b.recurse &&
           a.schedule == b.schedule && a.remoteDelete == b.remoteDelete && a.sendEmail == b.sendEmail;
}

bool offlineStoreWrite(const char* what, const FOOfflineJobData& job, const std::function<bool()>& write)
{
    bool done = false;
    try
    {
        done = write();
    }
    catch (const std::exception& e)
    {
        Poco::Logger::get("Sync").error(std::string(what) + " " + pairText(job) + " : " + e.what());
        return false;
    }
    catch (...)
    {
        Poco::Logger::get("Sync").error(std::string(what) + " " + pairText(job) + " : unknown failure");
        return false;
    }
    if (!done)
        Poco::Logger::get("Sync").error(std::string(what) + " failed for " + pairText(job));
    return done;
}

std::vector<std::string> selectiveSyncPaths(const std::string& limitFolders, std::ostream& out)
{
    std::vector<std::string> paths;
    if (limitFolders.empty())
        return paths;
    for (const std::string& piece : Util::splitKeepingEmpty(limitFolders, '|'))
    {
        // "a||b" gives the two paths "a" and "b"; a text of separators alone gives none and counts
        // as no list.
        if (piece.empty())
            continue;
        out << "Using Selective Sync: " << piece << std::endl;
        paths.push_back(piece);
    }
    if (!paths.empty())
    {
        const std::string leftAlone = "Selective sync: only the folders above are synced; files at the top of My "
                                      "Files and in every other folder stay as they are, in the sync folder and on "
                                      "the server, and the log does not name them";
        out << leftAlone << std::endl;
        Poco::Logger::get("Sync").information(leftAlone);
    }
    return paths;
}

void applySelectiveSync(FSSyncDB& db, std::vector<std::string> paths)
{
    db.setConfigValue("APP", "LIMITSYNC", paths.empty() ? "0" : "1");
    // The old paths go first, since adding alone would leave folders that are no longer listed in
    // the sync.
    db.clearAllLimitPaths();
    if (!paths.empty())
        db.addLimitPaths(paths);
}

bool parseOfflineFolderEntry(const std::string& text, FOOfflineJobData& job, std::size_t fields)
{
    const std::vector<std::string> parts = Util::splitKeepingEmpty(text, '|');
    // The lower bound guards the fixed indexes 0 to 5 below; on a refusal the caller's job is left
    // untouched.
    if (parts.size() != fields || fields < 6)
        return false;
    job = FOOfflineJobData();
    job.localLinkPath = parts[0];
    job.remotePath = parts[1];
    job.syncType = Util::leadingInt(parts[2]);
    job.schedule = parts[3];
    // Only the exact text "1" switches a flag on; "true" or "yes" reads as off, deleting on the
    // server included.
    job.recurse = parts[4] == "1";
    job.remoteDelete = parts[5] == "1";
    job.lastRun.clear();
    job.lastRunTimeTaken.clear();
    job.sendEmail = fields > 6 && parts[6] == "1";
    return true;
}

std::string settleOfflineSchedule(const std::string& key, FOOfflineJobData& job)
{
    if (isOfflineSchedule(job.schedule))
        return std::string();
    // Built before the schedule is replaced, because it quotes the old one.
    const std::string line = "syncconconfig.xml: " + key + " (" + pairText(job) + ") has the schedule \"" +
                             job.schedule + "\", which is not one of " + offlineSchedulesText() +
                             "; it runs every 30 minutes instead";
    job.schedule = "30m";
    return line;
}

// Deletions come before additions because the store may refuse a second job of one local folder.
// With "/a <--> /x" stored and "/a <--> /y" wanted, the first pass removes the old pairing, and
// the second finds no match and adds the new one.
void reconcileOfflineFolders(FOOfflineDB& db, const std::vector<FOOfflineJobData>& wanted, std::ostream& out)
{
    std::vector<FOOfflineJobDataPtr> stored;
    db.getAllFOJobRecord(stored);
    for (const FOOfflineJobDataPtr& job : stored)
    {
        bool named = false;
        for (const FOOfflineJobData& entry : wanted)
            named = named || sameOfflineFolders(*job, entry);
        if (named)
            continue;
        // Only the pairing goes; "Deleting" alone reads as if the files went too.
        out << "Deleting Offline Folder: " << pairText(*job) << " (the pairing only; the files in both folders stay)"
            << std::endl;
        // With no entries wanted the loop only announces; the single call below does the deleting.
        if (!wanted.empty())
            offlineStoreWrite("Deleting offline folder", *job,
                              [&db, &job] { return db.FODeleteJobRecord(job.get()); });
    }
    if (wanted.empty())
    {
        // Also what no job owns any more: stray items and the activity log.
        db.deleteAllJobRecords();
        return;
    }

    stored.clear();
    db.getAllFOJobRecord(stored);
    for (const FOOfflineJobData& entry : wanted)
    {
        // Points into `stored`, which must not change while this loop runs. The search goes on
        // after a match by folders, as a later job may be equal in full and need no write.
        const FOOfflineJobDataPtr* match = nullptr;
        bool equal = false;
        for (const FOOfflineJobDataPtr& job : stored)
        {
            if (sameOfflineJob(*job, entry))
            {
                equal = true;
                break;
            }
            if (!match && sameOfflineFolders(*job, entry))
                match = &job;
        }
        if (equal)
            continue;
        FOOfflineJobData copy = entry;
        if (match)
        {
            out << "Updating Offline Folder: " << pairText(entry) << std::endl;
            offlineStoreWrite("Updating offline folder", entry, [&db, &copy] { return db.FOUpdateJobRecord(&copy); });
        }
        else
        {
            out << "Adding New Offline Folder: " << pairText(entry) << std::endl;
            offlineStoreWrite("Adding offline folder", entry, [&db, &copy] { return db.FOAddJobRecord(&copy); });
        }
    }
}

} // namespace Sync
} // namespace Varmel
