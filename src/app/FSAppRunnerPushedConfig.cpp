// A configuration pushed by the administrator through remote management:
// who controls which areas, the selective-sync list, the offline folders, the
// client settings of "syncclientconfig.xml", the time-active schedule and the
// bandwidth limits, then one restart of the workers when anything but the
// bandwidth changed.
//
// A pushed value that does not read as its key's form (a bandwidth number, a
// time of day, a schedule) is refused on its own with an error line; the rest
// of the document applies. A pushed offline folder must be an ordinary folder
// of the user's own: a job there uploads what it holds and writes into it, so
// a hidden folder (keys, start-up entries) or one that holds the client's own
// folders is refused.
#include "app/FSAppRunner.h"

#include <algorithm>
#include <functional>
#include <vector>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include "app/ClientConfig.h"
#include "app/ConfigDocument.h"
#include "app/ConsoleFolders.h"
#include "app/GuardedCall.h"
#include "app/LifecycleLock.h"
#include "app/LocalPathChecks.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "store/FSSyncDB.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

using Number = ClientConfig::TextValue;

// Shared by applyConfig, which posts it after a restart, and by the bandwidth step, which posts it
// without one.
const char* const APPLIED_REMOTELY =
    "New configuration has been applied remotely, a restart of the app is recommended to apply all changes!";

Poco::Logger& root()
{
    return Poco::Logger::root();
}

// Null means the key is absent, which callers treat differently from a key that is present with an
// empty text. The pointer leads into the record, so it must not be used after the record is gone.
const std::string* pushed(const Record& record, const std::string& key)
{
    auto it = record.find(key);
    return it == record.end() ? nullptr : &it->second;
}

// An absent key counts the same as any text other than "1": false.
bool pushedFlag(const Record& record, const std::string& key)
{
    const std::string* text = pushed(record, key);
    return text && *text == "1";
}

void settingChange(const std::string& key, const std::string& value)
{
    root().trace(" SETTING CHANGE: " + key + " " + value);
}

// Only logs. Keeping the current value, or leaving the step, is up to the caller.
void refused(const std::string& key, const std::string& text, const std::string& form)
{
    root().error(" #### ==== Refusing pushed " + key + " (" + form + "): " + text);
}

// The pushed number in its plain form; empty, with the refusal logged, when
// the text is no value of its kind.
std::string pushedNumber(const std::string& key, const std::string& text, Number kind)
{
    // The emptiness of the result is the only sign of refusal, so callers test for it before they
    // convert the number or store the text.
    std::string number = ClientConfig::numberText(kind, text);
    if (number.empty())
        refused(key, text, ClientConfig::describe(kind));
    return number;
}

// Touches the 26 ASCII capitals only, so the result does not depend on the locale and the bytes of
// multi-byte characters stay as they are. For example 'D' is 68, and 68 - 65 + 97 gives 100, which
// is 'd'.
std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Runs one step of an application; whatever it throws is logged and ends that
// step only, so the later steps and the restart still happen.
void guardedStep(const char* step, const std::function<void()>& body)
{
    // The step name goes into the log label, so a failure in the last step is reported under
    // "applyConfig bandwidth : ".
    guardedCall(root(), std::string("applyConfig ") + step + " : ", body);
}

// Tells whether the user, not the administrator, owns this kind of job. It is asked in both
// directions: a stored job it covers is not deleted for being absent from the push, and a pushed
// entry it covers is not added or updated. Sync types other than the three named here belong to
// the administrator whatever the flags say.
bool protectedJob(const FOOfflineJobData& job, bool userBackups, bool userNetworkFolders)
{
    if (job.syncType == FOOfflineJobData::SyncBackup)
        return userBackups;
    if (job.syncType == FOOfflineJobData::SyncNetworkFolder || job.syncType == FOOfflineJobData::SyncDownloadOnly)
        return userNetworkFolders;
    return false;
}

std::string pairText(const FOOfflineJobData& job)
{
    return job.localLinkPath + " <--> " + job.remotePath;
}

} // namespace

// Logs the masked records before applying them, so the log shows what arrived even when a later
// step fails. A null record leaves just its header line. The result of applyConfig is dropped
// here.
void FSAppRunner::loadConfigFromXML(const std::string& xml)
{
    const RecordList records = parseXml(xml, "ferrylink");
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        root().information("==== RECORD " + std::to_string(i) + " =====================");
        if (records[i])
            for (const std::string& line : maskedRecordLines(*records[i]))
                root().information(line);
    }
    root().information("===================================");
    applyConfig(records);
}

// Applies the first record only; further records are ignored. False means there was no first
// record to apply. A refused value or a failed step still ends in true, so the result does not
// tell whether everything took effect.
bool FSAppRunner::applyConfig(const RecordList& records)
{
    root().trace(" ==== APPLY CONFIG STARTING ==== ");
    if (records.empty() || !records.front())
    {
        root().error(" #### ==== Empty Configuration provided");
        return false;
    }
    const Record& record = *records.front();

    // Stays empty unless the account has both an address and a profile. The folder steps hand it
    // to expandPath for the pushed paths.
    std::string profile;
    {
        RecordList settings = getSettings();
        Record& account = *settings.front();
        if (!account[Quellstor::URL_KEY].empty() && !account[Quellstor::PROFILE_KEY].empty())
            profile = account[Quellstor::PROFILE_KEY];
    }

    // Collects the outcome of the steps by reference, so a change made before a step throws still
    // leads to the restart. Several changed settings cost one restart, not one each.
    bool restart = false;
    // Set before the steps because they read these members: the first two decide in protectedJob
    // which offline jobs are off limits, the third decides whether the pushed folder list is
    // looked at. A document without one of the keys sets its member to false and so takes that
    // area from the user.
    m_userControlsBackups = pushedFlag(record, "allowuserconfigforbackup");
    m_userControlsNetworkFolders = pushedFlag(record, "allowuserconfigfornwfolders");
    m_userControlsSelectiveSync = pushedFlag(record, "allowuserconfigforlimitsync");

    if (m_syncDB && !m_userControlsSelectiveSync)
        guardedStep("selective sync", [&] { applyPushedSelectiveSync(record, profile, restart); });
    if (m_offlineDB)
        guardedStep("offline folders", [&] { applyPushedOfflineFolders(record, profile, restart); });
    guardedStep("client settings", [&] { applyPushedClientSettings(record, restart); });
    if (m_syncDB)
        guardedStep("time-active schedule", [&] { applyPushedTimeActive(record, restart); });
    // Gets no restart flag: this step saves its values and posts its own events, so a push that
    // changes nothing but bandwidth leaves the workers running.
    guardedStep("bandwidth", [&] { applyPushedBandwidth(record); });

    if (restart)
    {
        guardedStep("restart", [&] {
            // The lock is held across both calls, so the stop and the start form one unit. If it
            // is not obtained, the workers are left as they are.
            LifecycleLock lifecycle(m_lifecycleMutex);
            if (lifecycle.held())
            {
                shutdownLocked(false);
                startupLocked(false);
            }
        });
        uiPostEvent(18, "", 0, false);
        uiPostEvent(16, "", 0, false);
        uiPostEvent(4, APPLIED_REMOTELY, 2, false);
    }
    root().trace(" ==== APPLY CONFIG COMPLETE ==== ");
    return true;
}

// The presence of "limitfolders" selects the mode. Absent means the whole tree is synced; present,
// even as an empty text, means selective sync with the listed folders. A change of mode also
// removes the synced data, while a change of the list alone replaces only the paths. Called only
// when the user does not control selective sync, and it needs m_syncDB.
void FSAppRunner::applyPushedSelectiveSync(const Record& record, const std::string& profile, bool& restart)
{
    FSSyncDB& db = *m_syncDB;
    const std::string stored = db.getConfigValue("APP", "LIMITSYNC", "0");
    const std::string* limitFolders = pushed(record, "limitfolders");
    if (!limitFolders)
    {
        // The stored mode defaults to "0", so a client that never had a mode written counts as not
        // selective, and nothing is removed or restarted for it.
        if (stored != "0")
        {
            root().trace(" #### ==== Removing Selective Sync");
            db.setConfigValue("APP", "LIMITSYNC", "0");
            removeAllSyncedData();
            db.clearAllLimitPaths();
            restart = true;
        }
        return;
    }

    if (stored != "1")
    {
        root().trace(" #### ==== Changing to Selective Sync");
        db.setConfigValue("APP", "LIMITSYNC", "1");
        removeAllSyncedData();
        restart = true;
    }
    std::vector<std::string> paths;
    // Empty pieces are dropped, so "A||B|" gives two paths, A and B. The paths are expanded here
    // because the stored list they are compared with holds expanded ones.
    if (!limitFolders->empty())
        for (const std::string& piece : Util::splitKeepingEmpty(*limitFolders, '|'))
            if (!piece.empty())
                paths.push_back(expandPath(piece, profile));
    std::vector<std::string> current;
    db.getLimitPaths(current);

    bool equal = paths.size() == current.size();
    if (equal)
    {
        for (const std::string& path : paths)
        {
            if (std::find(current.begin(), current.end(), path) == current.end())
            {
                root().trace(" #### ==== Selective Sync Not Found in existing config: " + path);
                equal = false;
                break;
            }
        }
    }
    if (!equal)
    {
        root().trace(" #### ==== Applying New Paths to Selective Sync");
        // The list is replaced as a whole: clearing first makes sure that a folder left out of the
        // push does not linger beside the new ones.
        db.clearAllLimitPaths();
        db.addLimitPaths(paths);
        restart = true;
    }
}

// Works in three passes: read and check the complete pushed list, delete the stored jobs it no
// longer names, then add or update the rest. Nothing is written during the first pass, so leaving
// it early needs no undoing. It needs m_offlineDB.
void FSAppRunner::applyPushedOfflineFolders(const Record& record, const std::string& profile, bool& restart)
{
    FOOfflineDB& db = *m_offlineDB;
    int count = 0;
    if (const std::string* text = pushed(record, "offline_folder_count"))
    {
        if (!Poco::NumberParser::tryParse(*text, count, ','))
        {
            root().error(" #### ==== Invalid Offline_folder_count value:  Selective Sync" + *text);
            count = 0;
        }
    }

    // A missing, malformed or refused entry leaves every stored job as it
    // is: reconciling against part of the list would delete the others.
    std::vector<FOOfflineJobData> wanted;
    // Entries are numbered from 1: a count of 2 reads "offline_folder_1" and "offline_folder_2". A
    // count of 0 skips the loop and leaves the wanted list empty.
    for (int n = 1; n <= count; ++n)
    {
        const std::string key = "offline_folder_" + std::to_string(n);
        const std::string* text = pushed(record, key);
        if (!text)
        {
            root().error("#### ====  ERROR: Missing Offline Folder Entry : " + key);
            return;
        }
        FOOfflineJobData job;
        if (!parseOfflineFolderEntry(*text, job, 7))
        {
            root().error("#### ====  ERROR: BAD Number of Params with Offline Folder Entry: " + *text);
            return;
        }
        // Expanded before the check, so that isPushableOfflineFolder judges the very path that
        // will be stored, and the comparisons with stored jobs below see the same form.
        job.localLinkPath = expandPath(job.localLinkPath, profile);
        job.remotePath = expandPath(job.remotePath, profile);
        std::string why;
        if (!isPushableOfflineFolder(job.localLinkPath, Util::getUserHomePath(), getSyncFolder(), m_dataPath, why))
        {
            root().error("#### ====  ERROR: Refusing Offline Folder Entry (local folder " + why + "): " + *text);
            return;
        }
        wanted.push_back(job);
    }

    std::vector<FOOfflineJobDataPtr> stored;
    db.getAllFOJobRecord(stored);
    if (wanted.empty() && stored.empty())
        return;
    // With nothing wanted and neither kind of job in the user's hands, no job needs to be spared,
    // so the records go in one call. If the user controls either kind, the loop below has to pick
    // job by job.
    if (wanted.empty() && !m_userControlsBackups && !m_userControlsNetworkFolders)
    {
        db.deleteAllJobRecords();
    }
    else
    {
        for (const FOOfflineJobDataPtr& job : stored)
        {
            if (!job)
                continue;
            // Jobs are matched by their folders alone here. One that has the same folders but
            // other settings is kept now and updated in the last pass, rather than deleted and
            // added again.
            const bool named = std::any_of(wanted.begin(), wanted.end(), [&job](const FOOfflineJobData& entry) {
                return sameOfflineFolders(*job, entry);
            });
            if (named || protectedJob(*job, m_userControlsBackups, m_userControlsNetworkFolders))
                continue;
            root().trace("#### ==== Deleting Offline Folder: " + pairText(*job));
            // Each change of a job record runs in this order: clear the offline jobs, write the
            // record, then call syncRealtimeJobs. The updates and additions below follow the same
            // order.
            clearAllOfflineJobs();
            offlineStoreWrite("Deleting offline folder", *job, [&db, &job] { return db.FODeleteJobRecord(job.get()); });
            syncRealtimeJobs();
            restart = true;
        }
    }

    // Read again so that the last pass matches against what the store holds after the deletions.
    stored.clear();
    db.getAllFOJobRecord(stored);
    for (FOOfflineJobData& entry : wanted)
    {
        if (protectedJob(entry, m_userControlsBackups, m_userControlsNetworkFolders))
            continue;
        auto match = std::find_if(stored.begin(), stored.end(), [&entry](const FOOfflineJobDataPtr& job) {
            return job && sameOfflineFolders(*job, entry);
        });
        // An entry equal to its stored job is skipped, so pushing the same document twice does not
        // disturb running jobs or cause a restart.
        if (match != stored.end() && sameOfflineJob(**match, entry))
            continue;
        clearAllOfflineJobs();
        if (match != stored.end())
        {
            root().trace("#### ==== Updating Offline Folder: " + pairText(entry));
            offlineStoreWrite("Updating offline folder", entry, [&db, &entry] { return db.FOUpdateJobRecord(&entry); });
        }
        else
        {
            root().trace("#### ==== Adding New Offline Folder: " + pairText(entry));
            offlineStoreWrite("Adding offline folder", entry, [&db, &entry] { return db.FOAddJobRecord(&entry); });
        }
        syncRealtimeJobs();
        restart = true;
    }
}

// Each call is an update of its own, so a document that changes three settings updates the
// configuration three times.
void FSAppRunner::writeClientField(const std::string& key, const Data::VariantField& value)
{
    updateClientConfig([&](ClientConfig& config) { config.row()[key] = value; });
}

// The settings are handled one after another through the two helpers below, with separate code
// where the file and the member hold different forms. An absent key leaves its setting alone,
// unlike in the bandwidth step. An exception ends the step at that setting; the ones before it
// stay applied.
void FSAppRunner::applyPushedClientSettings(const Record& record, bool& restart)
{
    // A flag: "1" is true, any other text false. The change line ends with
    // the pushed text, or with "0"/"1" for the keys that log the flag.
    auto flag = [&](const std::string& key, bool current, bool logAsFlag, const std::function<void(bool)>& set) {
        const std::string* text = pushed(record, key);
        // With a current value of false, a pushed "true" reads as false and so counts as no
        // change: nothing is written or logged.
        if (!text || (*text == "1") == current)
            return;
        const bool value = *text == "1";
        // The file is written before the member changes. If the write throws, the running client
        // keeps the old value and this setting asks for no restart.
        writeClientField(key, Data::VariantField(value));
        set(value);
        settingChange(key, logAsFlag ? (value ? "1" : "0") : *text);
        restart = true;
    };
    // A number or flag kept as text: refused unless it is a value of its kind.
    auto text = [&](const std::string& key, Number kind, std::string& member) {
        const std::string* value = pushed(record, key);
        // The form is checked before the comparison, so a bad text is logged even when it equals
        // the stored one. The pushed text itself is compared and stored, not its plain form.
        if (!value || pushedNumber(key, *value, kind).empty() || *value == settingCopy(member))
            return;
        writeClientField(key, Data::VariantField(*value));
        setSetting(member, *value);
        settingChange(key, *value);
        restart = true;
    };

    flag("disablenotifications", settingCopy(m_disableNotifications), false,
         [this](bool v) { setSetting(m_disableNotifications, v); });
    flag("officehelperlockonedit", settingCopy(m_officeHelperLockOnEdit), false,
         [this](bool v) { setSetting(m_officeHelperLockOnEdit, v); });
    flag("officehelperdisabled", settingCopy(m_officeHelperDisabled), false,
         [this](bool v) { setSetting(m_officeHelperDisabled, v); });
    flag("showlocks", m_showLocks, false, [this](bool v) { m_showLocks = v; });

    if (const std::string* value = pushed(record, "syncfrequency"))
    {
        const std::string seconds = pushedNumber("syncfrequency", *value, Number::PollSeconds);
        if (!seconds.empty() && *value != settingCopy(m_syncFrequency))
        {
            // The file receives an integer while the member keeps the pushed text. std::stoi is
            // given the plain form, and only after the check has passed.
            writeClientField("syncfrequency", Data::VariantField(std::stoi(seconds)));
            setSetting(m_syncFrequency, *value);
            settingChange("syncfrequency", *value);
            restart = true;
        }
    }
    text("checkmodtime", Number::Flag, m_checkModTime);
    text("checkcrc", Number::Flag, m_checkCRC);
    flag("removeunshared", settingCopy(m_removeUnshared), false, [this](bool v) { setSetting(m_removeUnshared, v); });

    if (const std::string* value = pushed(record, "maxthreads"))
    {
        const std::string transfers = pushedNumber("maxthreads", *value, Number::Transfers);
        // The 0 merely fills in for a refused text; the test for an empty text below keeps it from
        // being taken as a new count.
        const int threads = transfers.empty() ? 0 : std::stoi(transfers);
        // Compared as numbers, so a different spelling of the count already in use causes no write
        // and no restart.
        if (!transfers.empty() && threads != Util::leadingInt(settingCopy(m_maxThreads)))
        {
            writeClientField("maxthreads", Data::VariantField(threads));
            setSetting(m_maxThreads, *value);
            settingChange("maxthreads", std::to_string(threads));
            restart = true;
        }
    }
    text("deleteapprovalpct", Number::Percent, m_deleteApprovalPct);
    flag("skipdeleteapproval", settingCopy(m_skipDeleteApproval), true,
         [this](bool v) { setSetting(m_skipDeleteApproval, v); });

    if (const std::string* value = pushed(record, "currentlanguage"))
    {
        // Lowercased before comparing, so "DE" equals a stored "de". The pushed key is
        // "currentlanguage", but the file keeps the value under "language".
        const std::string language = asciiLower(*value);
        if (language != settingCopy(m_language))
        {
            writeClientField("language", Data::VariantField(language));
            setSetting(m_language, language);
            settingChange("language", language);
            restart = true;
        }
    }
    flag("movetorecyclebin", settingCopy(m_moveToRecycleBin), true,
         [this](bool v) { setSetting(m_moveToRecycleBin, v); });
    flag("checklockedbeforeupload", settingCopy(m_checkLockedBeforeUpload), true,
         [this](bool v) { setSetting(m_checkLockedBeforeUpload, v); });
}

// Stores two independent values: the controls text, taken as pushed, and the schedule built from
// days and hours. A refused schedule does not undo the controls text. It needs m_syncDB.
void FSAppRunner::applyPushedTimeActive(const Record& record, bool& restart)
{
    FSSyncDB& db = *m_syncDB;
    if (const std::string* value = pushed(record, "timeactivecontrolsset"))
    {
        if (*value != db.getConfigValue("config", "timeactivecontrolsset", ""))
        {
            db.setConfigValue("config", "timeactivecontrolsset", *value);
            settingChange("timeactivecontrolsset", *value);
            restart = true;
        }
    }
    // The days carry the schedule: hours pushed without them are ignored and the stored schedule
    // stays. Both parts are checked before anything is saved, so one bad part never gets combined
    // with a good one.
    const std::string* days = pushed(record, "activesync_daysofweek");
    if (!days)
        return;
    const std::string* hours = pushed(record, "activesync_timeofday");
    if (!isDayList(*days))
    {
        refused("activesync_daysofweek", *days, "a \",\"-separated list of days -1 to 6");
        return;
    }
    if (hours && !hours->empty() && !isClockTimeRange(*hours))
    {
        refused("activesync_timeofday", *hours, "H:M:S-H:M:S");
        return;
    }
    // Days "1,2" with hours "8:00:00-17:00:00" give "Custom Schedule =1,2@8:00:00-17:00:00".
    // Without hours the text ends at the "@". The comparison below is on this whole text, so its
    // layout must stay the same or each client would see a change.
    const std::string schedule = "Custom Schedule =" + *days + "@" + (hours ? *hours : std::string());
    if (schedule != db.getConfigValue("config", "activesyncschedule", ""))
    {
        db.setConfigValue("config", "activesyncschedule", schedule);
        settingChange("activesyncschedule", schedule);
        restart = true;
    }
}

// Works out all seven values first and saves them in one call at the end, so each helper has to
// return a usable value even for a refused text.
void FSAppRunner::applyPushedBandwidth(const Record& record)
{
    const BandwidthControlParams current = getBandwidthParams();
    bool changed = false;

    // A missing limit stands for -1 (no limit); a refused one keeps the current limit.
    auto limit = [&](const std::string& key, long currentValue) {
        // Returned as -1L because the lambda's return type is deduced: each return must be a long,
        // and a plain -1 would not compile.
        const std::string* text = pushed(record, key);
        if (!text)
            return -1L;
        // With a current limit of 100, an accepted "200" is logged, marks the change and returns
        // 200, while "abc" is refused and returns 100.
        long value = 0;
        // Strict: no blanks around it, unlike the settings kept as text.
        if (!parseSignedDecimal(*text, value) || ClientConfig::numberText(Number::Bandwidth, *text).empty())
        {
            refused(key, *text, ClientConfig::describe(Number::Bandwidth));
            return currentValue;
        }
        if (value != currentValue)
        {
            settingChange(key, std::to_string(value));
            changed = true;
        }
        return value;
    };
    const long globalUp = limit("globalbwforupload", current.globalUploadLimit);
    const long globalDown = limit("globalbwfordownload", current.globalDownloadLimit);
    const long altUp = limit("altbwforupload", current.altUploadLimit);
    const long altDown = limit("altbwfordownload", current.altDownloadLimit);
    // The presence of either key counts, even if its value was refused or is the same as before.
    const bool alternativeSeen = pushed(record, "altbwforupload") || pushed(record, "altbwfordownload");

    // Missing times stand for empty texts; a refused one keeps the current time.
    auto time = [&](const std::string& key, const std::string& currentValue) {
        const std::string* text = pushed(record, key);
        if (!text)
            return std::string();
        // An empty text passes unchecked: it is the way to push "no time".
        if (!text->empty() && !isClockTime(*text))
        {
            refused(key, *text, "H:M:S");
            return currentValue;
        }
        if (*text != currentValue)
        {
            settingChange(key, *text);
            changed = true;
        }
        return *text;
    };
    const std::string fromTime = time("altbwfromtime", current.altFromTime);
    const std::string toTime = time("altbwtotime", current.altToTime);

    // A missing day stands for -1 (every day); a refused one keeps the current day.
    int day = -1;
    if (const std::string* text = pushed(record, "altbwschedule_dayofweek"))
    {
        long value = 0;
        // Starting from the current day covers both a refused text and an unchanged one; only the
        // last branch below moves it.
        day = current.altDayOfWeek;
        if (!parseSignedDecimal(*text, value) || ClientConfig::numberText(Number::DayOfWeek, *text).empty())
        {
            refused("altbwschedule_dayofweek", *text, ClientConfig::describe(Number::DayOfWeek));
        }
        else if (value != current.altDayOfWeek)
        {
            day = static_cast<int>(value);
            settingChange("altbwschedule_dayofweek", std::to_string(day));
            changed = true;
        }
    }

    // Alternative limits need both ends of their time window. This return comes before the only
    // save, so the global limits of the same push are not saved either.
    if (alternativeSeen && (fromTime.empty() || toTime.empty()))
    {
        root().error("applyConfigError : Missing RMC params for Alternative Bandwidth settings");
        return;
    }
    if (!changed)
        return;
    saveBWData(globalUp, globalDown, altUp, altDown, fromTime, toTime, day);
    // Posted here because applyConfig posts its events only when it restarts the workers.
    uiPostEvent(16, "", 0, false);
    uiPostEvent(4, APPLIED_REMOTELY, 2, false);
}

} // namespace Sync
} // namespace Varmel
