/*
 * Gathers figures from the controller, the sync database and the offline database and shapes them
 * into status texts and one XML document. The helpers at the top count activities and build small
 * pieces of text; the public queries combine them, and UpdateStatsForMainDash calls several of
 * these to fill its document from start to end. Whether the sync worker runs and whether an
 * offline manager exists decide between real figures and fixed texts such as "0 B, 0 files". No
 * result is kept between calls.
 */
#include "localweb/DashboardQueries.h"
#include <vector>
#include <Poco/Logger.h>
#include "core/Util.h"
#include "localweb/LocalWebController.h"
#include "offline/FOOfflineDB.h"
#include "scan/FSUtil.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

// Activity types, or the group -2: conflicts and errors (the sync database
// adds upload errors).
const int CONFLICTS_AND_ERRORS = -2;

// Loads the matching activities and counts them, so the cost grows with the number of entries. The
// type may also be the group CONFLICTS_AND_ERRORS.
int syncActivityCount(FSSyncDB& db, int type)
{
    std::vector<FSActivityPtr> list;
    db.activityCollectionGet(list, type);
    return static_cast<int>(list.size());
}

int offlineActivityCount(FOOfflineDB& db, int type)
{
    std::vector<FSActivityPtr> list;
    db.activityCollectionGet(list, "", type);
    return static_cast<int>(list.size());
}

std::string element(const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string element(const std::string& name, long long value)
{
    return element(name, std::to_string(value));
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

std::string sizeAndFiles(Poco::Int64 bytes, long long files)
{
    return Util::readableFileSize(static_cast<long>(bytes), 2) + ", " + std::to_string(files) + " files";
}

// Looks only at the first record. "present" tells a missing field from one that is there but
// empty, since both give an empty string; an empty list or a null first record counts as missing.
std::string firstValue(const RecordList& records, const std::string& key, bool& present)
{
    present = false;
    if (records.empty() || !records.front())
        return std::string();
    auto it = records.front()->find(key);
    if (it == records.front()->end())
        return std::string();
    present = true;
    return it->second;
}

} // namespace

std::string DashboardQueries::getSyncStatus()
{
    std::string status;
    // Without a worker status the answer is "Idle" at once, and the offline files manager is not
    // asked.
    if (!m_controller.getWorkerSyncStatus(status))
        return "Idle";
    if (status == "Idle" && m_controller.isOfflineFilesManagerActive())
        return "Syncing Offline Files";
    return status;
}

std::string DashboardQueries::getSyncStatusForUI()
{
    std::string status;
    // Here too a missing worker status settles both halves: "Other" reads "Idle" whatever the
    // offline files manager is doing.
    if (!m_controller.getWorkerSyncStatus(status))
        return "Cloud:Idle:Other:Idle";
    return "Cloud:" + status + ":Other:" + (m_controller.isOfflineFilesManagerActive() ? "Syncing" : "Idle");
}

int DashboardQueries::getErrorCountForMainDash(const std::string& kind)
{
    if (kind == "rt")
        return syncActivityCount(m_syncDB, CONFLICTS_AND_ERRORS);
    // The two databases keep separate activity lists, so the total is a plain sum: 2 entries in
    // the sync database and 3 in the offline one give 5.
    if (kind == "all")
        return syncActivityCount(m_syncDB, CONFLICTS_AND_ERRORS) +
               offlineActivityCount(m_offlineDB, CONFLICTS_AND_ERRORS);
    return 0;
}

int DashboardQueries::getConflictFilesCountForMainDash()
{
    return syncActivityCount(m_syncDB, FSActivity::TypeConflict) +
           offlineActivityCount(m_offlineDB, FSActivity::TypeConflict);
}

int DashboardQueries::getRealtimeIgnoredFiles()
{
    if (!m_controller.isSyncWorkerRunning())
        return 0;
    return syncActivityCount(m_syncDB, FSActivity::TypeSkippedLocal);
}

// The order of the tests is the priority, because only one message is shown. Disabled sync hides
// the warning about an empty folder selection, and either of them hides the notice of a new
// version. An empty string means there is nothing to say.
std::string DashboardQueries::homeSubStatus(bool syncDisabled, bool limitSync, std::size_t limitPaths)
{
    if (syncDisabled)
        return "WARNING: Sync is disabled, nothing will be synced";
    if (limitSync && limitPaths == 0)
        return "WARNING: Selective Sync is enabled but no folders have been selected";
    if (m_controller.isNewVersionAvailable())
        return "New Version is available, Click on the Help tab to start the update.";
    return std::string();
}

// Gives three texts: the return value for network folders, backupStats for backups and totalSize
// for both together. In the two early exits totalSize is cleared, so a value left by the caller
// does not survive.
std::string DashboardQueries::offlineStats(bool syncEnabled, std::string& backupStats, std::string& totalSize)
{
    if (!syncEnabled)
    {
        backupStats = "DISABLED";
        totalSize.clear();
        return "DISABLED";
    }
    if (!m_controller.hasOfflineFilesManager())
    {
        backupStats = "0 B, 0 files";
        totalSize.clear();
        return "0 B, 0 files";
    }
    int networkFiles = 0, backupFiles = 0;
    Poco::Int64 networkBytes = 0, backupBytes = 0;
    m_offlineDB.getAllOfflineFOJobRecordStats(networkFiles, networkBytes);
    m_offlineDB.getAllBackupFOJobRecordStats(backupFiles, backupBytes);
    backupStats = sizeAndFiles(backupBytes, backupFiles);
    totalSize = Util::readableFileSize(static_cast<long>(networkBytes + backupBytes), 2);
    // In advanced mode the returned text covers backups too. With 3 network files and 2 backup
    // files it says 5 files instead of 3, while backupStats says 2 in both modes.
    if (m_controller.advancedOfflineSync())
        return sizeAndFiles(networkBytes + backupBytes, networkFiles + backupFiles);
    return sizeAndFiles(networkBytes, networkFiles);
}

std::string DashboardQueries::UpdateStatsForMainDash()
{
    Poco::Logger::get("root").information("UpdateStatsForMainDash");
    // One reading of the settings serves "disablesync", "disablemyfiles" and "profile", so these
    // three agree with each other within a document.
    const RecordList settings = m_controller.getSettings();
    const bool syncDisabled = settingText(settings, "disablesync") == "1";
    const bool myFilesDisabled = settingText(settings, "disablemyfiles") == "1";

    int nwIgnored = 0, backupIgnored = 0;
    m_offlineDB.getFOJobIgnoredStats_NWFolders("", nwIgnored);
    m_offlineDB.getFOJobIgnoredStats_BackupFolders("", backupIgnored);

    std::string doc = "<resp><stats>";
    doc += element("totalerrors", getErrorCountForMainDash("all"));
    doc += element("errorsinrealtime", getErrorCountForMainDash("rt"));
    doc += element("errorsinnwfolders", m_offlineDB.getAllErrorCountForNWFolders());
    doc += element("errorsinbackupfolders", m_offlineDB.getAllErrorCountForBackupFolders());
    doc += element("errorsinadvoffline", m_offlineDB.getAllErrorCountForAdvOfflineFolders());
    doc += element("realtimeignored", getRealtimeIgnoredFiles());
    doc += element("nwignored", nwIgnored);
    doc += element("backupignored", backupIgnored);
    doc += element("ignored", settingText(settings, "profile"));

    const RecordList serverStatus = m_controller.getServerStatus();
    bool hosted = false;
    // Without a server status the document has no "quota" element at all, and hosted stays false,
    // so the network folder details are shown.
    if (!serverStatus.empty())
    {
        std::string quota = "--";
        bool hasUsage = false, hasLimit = false;
        const std::string usage = firstValue(serverStatus, "storageusage", hasUsage);
        const std::string limit = firstValue(serverStatus, "sizelimit", hasLimit);
        // The quota stays "--" unless both figures are there and "disablemyfiles" is not set. A
        // usage of "2 GB" with a limit of "10 GB" reads "Using 2 GB of 10 GB available"; a limit
        // of "0 B" reads "Using 2 GB of Unlimited Storage".
        if (!myFilesDisabled && hasUsage && hasLimit)
            quota = "Using " + usage + " of " + (limit == "0 B" ? "Unlimited Storage" : limit + " available");
        doc += element("quota", quota);
        bool hasMode = false;
        hosted = firstValue(serverStatus, "cloudmode", hasMode) == "HOSTED_CLOUD";
    }

    // Three cases: "DISABLED" when sync is switched off, zero figures when it is on but no worker
    // runs, and the database totals otherwise.
    std::string realtimeStats = "DISABLED";
    if (!syncDisabled)
        realtimeStats = m_controller.isSyncWorkerRunning()
                            ? sizeAndFiles(m_syncDB.getTotalFSSize(), m_syncDB.getTotalFSFiles())
                            : "0 B, 0 files";
    std::string backupStats, totalSize;
    const std::string scheduledStats = offlineStats(!syncDisabled, backupStats, totalSize);
    doc += element("realtimestats", realtimeStats);
    doc += element("backupstats", backupStats);
    doc += element("scheduledstats", scheduledStats);
    doc += element("homemainstatus", syncDisabled ? "Sync is Disabled" : "Sync is On");
    doc += element("syncenabled", flag(!syncDisabled));
    doc += element("totalnwbksize", totalSize);

    const bool timeActive = settingText(m_controller.getTimeActiveSettings(), "timeactivecontrolsset") == "1";
    const bool editOnly = m_controller.IsDocumentEditOnlyModeSelected();
    // The message appears only outside the active schedule, whereas "tacenabled" below leaves the
    // schedule out. Edit-only mode turns both flags off.
    doc += element("showtacmessage", flag(timeActive && !editOnly && !m_controller.isScheduleActive()));
    doc += element("conflictpresent", flag(getConflictFilesCountForMainDash() > 0));
    doc += element("tacenabled", flag(timeActive && !editOnly));

    const bool limitSync = m_syncDB.getConfigValue("APP", "LIMITSYNC", "0") == "1";
    std::vector<std::string> limitPaths;
    m_syncDB.getLimitPaths(limitPaths);
    // The number of chosen paths matters here only while LIMITSYNC is "1"; then zero paths bring
    // up the selective sync warning.
    doc += element("homesubstatus", homeSubStatus(syncDisabled, limitSync, limitPaths.size()));
    doc += element("realtimesyncstatslabel",
                   limitSync ? std::to_string(limitPaths.size()) + " folders selected" : "Syncing Everything");

    std::vector<FOOfflineJobDataPtr> jobs;
    m_offlineDB.getAllFOJobRecord(jobs);
    int networkJobs = 0, backupJobs = 0;
    for (const FOOfflineJobDataPtr& job : jobs)
    {
        if (!job)
            continue;
        if (job->syncType == FOOfflineJobData::SyncBackup)
            ++backupJobs;
        else if (job->syncType == FOOfflineJobData::SyncNetworkFolder ||
                 job->syncType == FOOfflineJobData::SyncDownloadOnly)
            ++networkJobs;
    }
    // Follows the same rule as offlineStats, so that label and size cover the same jobs: 2 network
    // and 3 backup jobs show 5 network folders in advanced mode and 2 otherwise. The backup label
    // says 3 either way.
    const int shownNetwork = m_controller.advancedOfflineSync() ? networkJobs + backupJobs : networkJobs;
    doc += element("networkfolderslabel", std::to_string(shownNetwork) + " folders selected");
    doc += element("backupfolderslabel", std::to_string(backupJobs) + " folders selected");
    doc += element("shownetworkfolderdetails", flag(!hosted));
    // -1 in both directions gives "0"; another value in just one of them is enough for "1".
    doc += element("bwstats", flag(m_controller.getUploadBW() != -1 || m_controller.getDownloadBW() != -1));
    doc += "</stats></resp>";
    return doc;
}

} // namespace Sync
} // namespace Varmel
