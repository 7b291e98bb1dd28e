// The server-status refresh, the client health report and the central
// management switch.
#include "app/FSAppRunner.h"

#include <map>
#include <vector>
#include <Poco/Environment.h>
#include <Poco/Logger.h>

#include "app/ClientConfig.h"
#include "app/HealthReport.h"
#include "app/LocalPathChecks.h"
#include "app/SettingsCrypto.h"
#include "core/DateTimeFormat.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflineFilesManager.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"
#include "worker/FSWorker.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// The activity groups the health check reads: the newest conflict, error and
// upload-error entries.
const int RECENT_ERRORS_GROUP = -2;

std::string totalsText(Poco::Int64 bytes, Poco::Int64 files)
{
    return Util::readableFileSize(static_cast<long>(bytes), 2) + ", " + std::to_string(files) + " files";
}

} // namespace

// Logs in with the stored account, then refreshes the cookies, the status copy and, when full is
// set, the stored server settings. False means a definite refusal: second factor, bad login or
// device code. A missing connection, a session timeout or a failed status request returns true, so
// true does not prove that anything was refreshed.
bool FSAppRunner::updateServerStatus(bool full)
{
    Poco::Logger& root = Poco::Logger::root();
    RecordList settings = getSettings();
    const Record& account = *settings.front();
    bool loggedIn = false;
    Quellstor::QSConnectorPtr connector = Quellstor::initializeConnectionToServer(settings, loggedIn, true);

    auto loginMode = account.find(Quellstor::LOGINMODE_KEY);
    // Only login mode "2" registers here, and only until it has succeeded once; after a failure
    // the next call tries again.
    if (loginMode != account.end() && loginMode->second == "2" && !m_registeredForRMC)
    {
        if (connector && connector->registerRMCClient())
        {
            m_registeredForRMC = true;
        }
        else
        {
            m_registeredForRMC = false;
            // Treats a failed registration as not logged in, so the call leaves through the branch
            // below without new cookies or status.
            loggedIn = false;
            root.error("Failed to register client for RMC management");
        }
    }

    root.trace("Getting Server Status");
    // No connection says nothing about the account, so the earlier cookies and status stay.
    if (!connector)
        return true;

    if (!loggedIn)
    {
        // The first match wins: a server that wants a second factor is reported as such even if it
        // also flags a bad login.
        const char* refusal = nullptr;
        if (connector->is2FARequired())
            refusal = "is2FA Required";
        else if (connector->isBadLogin())
            refusal = "Bad Login";
        else if (connector->isDevAuthCodeRequired() || connector->isDevAuthInvalidCode())
            refusal = "Invalid Auth Code Required";
        if (refusal)
        {
            root.error(refusal);
            Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
            // Drops the cookies of the earlier session, so getPackedCookies no longer hands them
            // out.
            m_packedCookies.clear();
            return false;
        }
        // An expired session is not a refusal: the cookies go and event 8 is posted, but the
        // result stays true.
        if (connector->isDevAuthSessionTimeout())
        {
            root.error("Device Auth Code Session Timeout");
            uiPostEvent(8, "", 0, false);
            Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
            m_packedCookies.clear();
        }
        return true;
    }

    root.trace("Authentication OK");
    {
        // Packed before the lock is taken, so readers wait only for the assignment.
        const std::string cookies = packCookies(connector);
        Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
        m_packedCookies = cookies;
    }

    RecordList status;
    if (!connector->getServerStatus(status, true))
        return true;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
        m_serverStatus = status;
        uiPostEvent(16, "", 0, false);
    }
    // A call that is not full ends with the copy in memory; the store, the API level and the date
    // format stay as they were.
    if (!full || status.empty() || !status.front() || !m_syncDB)
        return true;

    const Record& first = *status.front();
    auto present = [&first](const std::string& key) { return first.find(key) != first.end(); };
    auto value = [&first](const std::string& key) {
        auto it = first.find(key);
        return it == first.end() ? std::string() : it->second;
    };
    // Presence decides here, not content: an empty value is stored, so the server can lift a
    // restriction, while an absent key leaves the stored one alone.
    for (const std::string& key : {Quellstor::DISABLE_MYFILES_KEY, Quellstor::UPLOAD_RESTRICTIONS,
                                   Quellstor::UPLOAD_RESTRICTIONS_FILENAMES, Quellstor::DISABLEDOTDOT})
        if (present(key))
            m_syncDB->setConfigValue("config", key, value(key));
    // Here an empty value is ignored, so a folder name stored earlier is not blanked.
    for (const std::string& key :
         {Quellstor::NETWORKFOLDER_NAME_KEY, Quellstor::TEAMFOLDER_NAME_KEY, Quellstor::TEAMFOLDER_ACCOUNT_KEY})
    {
        if (value(key).empty())
            continue;
        // The two folder names become folders below the sync root.
        if (key != Quellstor::TEAMFOLDER_ACCOUNT_KEY && !acceptedFolderName(key, value(key)))
            continue;
        m_syncDB->setConfigValue("config", key, value(key));
    }

    // The default format is used only when the specific key is absent; one that is present but
    // empty is still taken. Date and time are chosen independently.
    const std::string datePart =
        present(Quellstor::DATE_FORMAT) ? value(Quellstor::DATE_FORMAT) : value("defaultdateformat");
    const std::string timePart =
        present(Quellstor::TIME_FORMAT) ? value(Quellstor::TIME_FORMAT) : value("defaulttimeformat");
    const std::string displayFormat = getPocoDateTimeFormat(datePart, timePart);
    Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
    // An empty or missing API level keeps the previous one, whereas the date format is replaced
    // each time.
    if (!value(Quellstor::API_LEVEL_KEY).empty())
        m_apiLevel = value(Quellstor::API_LEVEL_KEY);
    m_dateTimeFormat = displayFormat;
    return true;
}

// Copies the records themselves and not just the pointers, so a caller can change its list without
// touching the shared one. A null entry becomes an empty record, which keeps count and positions.
RecordList FSAppRunner::getServerStatus()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
    RecordList copy;
    for (const RecordPtr& record : m_serverStatus)
        copy.push_back(RecordPtr(new Record(record ? *record : Record())));
    return copy;
}

// Fills status and report, and returns false only when no account is set up. The checks run in
// order and a later one overwrites an earlier one: with recent errors ("1") and selective sync
// without folders, the result is "2" with the selective sync text.
bool FSAppRunner::getRMCHealthStatus(std::string& status, std::string& report)
{
    status = "0";
    report.clear();
    std::string statusText;
    std::map<std::string, std::string> entries;

    RecordList settings = getSettings();
    Record& account = *settings.front();
    if (account[Quellstor::URL_KEY].empty() || account[Quellstor::PROFILE_KEY].empty())
    {
        status = "2";
        entries["attr:Status"] = "WARNING: Account not logged in";
        report = dumpHealthData(entries);
        return false;
    }
    const bool syncEnabled = account["disablesync"] != "1";
    const bool myFilesDisabled = account[Quellstor::DISABLE_MYFILES_KEY] == "1";

    // Taken once and held to the end, so the worker and manager outlive the report even if the
    // runner lets go of them meanwhile.
    boost::shared_ptr<FSWorker> worker = getSyncWorker();
    boost::shared_ptr<FOOfflineFilesManager> manager = getOfflineFilesManager();
    const bool workerRuns = worker && worker->isRunning();
    bool recentErrors = false;
    if (workerRuns && m_syncDB)
    {
        std::vector<FSActivityPtr> recent;
        m_syncDB->activityCollectionGet(recent, RECENT_ERRORS_GROUP);
        recentErrors = !recent.empty();
    }
    if (manager && m_offlineDB)
    {
        std::vector<FSActivityPtr> recent;
        m_offlineDB->activityCollectionGet(recent, getSyncFolder(), RECENT_ERRORS_GROUP);
        // Joined with the result of the sync store, so a clean offline list does not hide errors
        // found there.
        recentErrors = recentErrors || !recent.empty();
    }
    if (recentErrors)
    {
        status = "1";
        statusText = "Recent sync errors detected";
    }

    entries["Realtime:"] =
        workerRuns && m_syncDB ? totalsText(m_syncDB->getTotalFSSize(), m_syncDB->getTotalFSFiles()) : "0 B, 0 files";
    int files = 0;
    Poco::Int64 bytes = 0;
    entries["Offline:"] = "0 B, 0 files";
    entries["Backup:"] = "0 B, 0 files";
    if (manager && m_offlineDB)
    {
        m_offlineDB->getAllOfflineFOJobRecordStats(files, bytes);
        entries["Offline:"] = totalsText(bytes, files);
        // Reset so the offline totals cannot carry over into the backup line.
        files = 0;
        bytes = 0;
        m_offlineDB->getAllBackupFOJobRecordStats(files, bytes);
        entries["Backup:"] = totalsText(bytes, files);
    }

    std::string selected;
    if (syncEnabled)
    {
        if (m_syncDB && m_syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1")
        {
            std::vector<std::string> paths;
            m_syncDB->getLimitPaths(paths);
            if (paths.empty())
            {
                status = "2";
                statusText = "WARNING: Selective Sync is enabled but no folders have been selected";
            }
            // Each path is followed by a bar, the last one too: A and B give "A|B|".
            for (const std::string& path : paths)
                selected += path + "|";
        }
    }
    else
    {
        // Replaces the text about recent errors, if any. The check for selected folders is
        // skipped, as it has no effect while sync is off.
        status = "1";
        statusText = "WARNING: Sync is disabled, nothing will be synced";
    }

    std::string offlineFolders, backupFolders;
    std::vector<FOOfflineJobDataPtr> jobs;
    if (m_offlineDB)
        m_offlineDB->getAllFOJobRecord(jobs);
    for (const FOOfflineJobDataPtr& job : jobs)
    {
        // Network folders are listed by remote path and backups by local path. Null entries and
        // jobs of another type are passed over.
        if (job && job->syncType == FOOfflineJobData::SyncNetworkFolder)
            offlineFolders += job->remotePath + "|";
        else if (job && job->syncType == FOOfflineJobData::SyncBackup)
            backupFolders += job->localLinkPath + "|";
    }

    const bool timeActive = configValue("timeactivecontrolsset", "") == "1";
    // One copy serves the three bandwidth entries, so they describe the same settings even if
    // these change meanwhile.
    const BandwidthControlParams bandwidth = getBandwidthParams();

    // Folder paths and texts can contain characters such as an ampersand that have a meaning in
    // XML, so they are encoded before they enter the report.
    entries["attr:Status"] = encodeXmlText(statusText);
    entries["attr:accountloggedin"] = "1";
    entries["Sync:"] = syncEnabled ? "Enabled" : "Disabled";
    // The entry describes the disabling itself: "Enabled" means that My Files is switched off.
    entries["attr:disablemyfiles"] = myFilesDisabled ? "Enabled" : "Disabled";
    entries["Remote Management:"] = m_allowCentralMgmt ? "Enabled" : "Disabled";
    entries["Velto:"] = settingCopy(m_officeHelperDisabled) ? "Disabled" : "Enabled";
    entries["Velto Lock On Edit:"] = settingCopy(m_officeHelperLockOnEdit) ? "Enabled" : "Disabled";
    entries["Selected Folders:"] = encodeXmlText(selected);
    entries["Offline Folders:"] = encodeXmlText(offlineFolders);
    entries["Backup Folders:"] = encodeXmlText(backupFolders);
    entries["Mac Address:"] = Poco::Environment::nodeId();
    entries["Time Active Controls:"] = timeActive ? "Enabled" : "Disabled";
    if (timeActive)
        entries["Time Active Schedule:"] = activeScheduleText(configValue("activesyncschedule", ""));
    entries["Bandwidth Limits (Global)"] = globalLimitText(bandwidth);
    entries["Bandwidth Limits (Alternative)"] = alternativeLimitText(bandwidth);
    // The schedule entry is left out when both alternative limits are -1, since there is then
    // nothing to schedule.
    if (bandwidth.altUploadLimit != -1 || bandwidth.altDownloadLimit != -1)
        entries["Alternative Bandwidth Limits Schedule"] = alternativeScheduleText(bandwidth);

    report = dumpHealthData(entries);
    return true;
}

void FSAppRunner::allowRemoteMgmt(bool allow)
{
    // The file is changed before the member, so if the update throws, the member keeps its old
    // value. The health report reads the member, isRemoteMgmtAllowed the file.
    updateClientConfig([&](ClientConfig& config) { config.row()["allowcentralmgmt"] = Data::VariantField(allow); });
    m_allowCentralMgmt = allow;
}

bool FSAppRunner::isRemoteMgmtAllowed()
{
    // Reads the file afresh on each call. An unreadable file or a missing key counts as not
    // allowed.
    ClientConfig config;
    if (!config.read(getConfigFilePath()))
        return false;
    return config.boolOr("allowcentralmgmt", false);
}

} // namespace Sync
} // namespace Varmel
