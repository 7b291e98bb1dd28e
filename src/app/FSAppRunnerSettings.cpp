// The settings record (read side), the account store (write side) and the
// client identity.
#include "app/FSAppRunner.h"

#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/UUIDGenerator.h>

#include "app/AppVersion.h"
#include "app/ClientIdentity.h"
#include "app/SettingsCrypto.h"
#include "core/DataSyncStore.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "store/FSSyncDB.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const std::string CONFIG = "config";

// The record holds text only, and switches in it are compared with "1", as getRMCHealthStatus does
// for disablesync.
const char* flag(bool value)
{
    return value ? "1" : "0";
}

// A value of the caller's record; a missing key reads as empty and is added,
// as the account store's callers expect of their map.
std::string& field(Record& record, const std::string& key)
{
    return record[key];
}

} // namespace

// Builds one flat record from the store, the build and system constants, and the members kept in
// memory. It is not a pure read: the first call on a store without a client ID or display name
// writes them. Without a store the record is there but empty.
RecordList FSAppRunner::getSettings()
{
    RecordList result{RecordPtr(new Record)};
    if (!m_syncDB)
        return result;
    FSSyncDB& db = *m_syncDB;
    Record& map = *result.front();

    map[Quellstor::URL_KEY] = db.getConfigValue(CONFIG, Quellstor::URL_KEY, "");
    map[Quellstor::PROFILE_KEY] = db.getConfigValue(CONFIG, Quellstor::PROFILE_KEY, "");
    // ENC and SALT belong together: setSettings writes both or empties both, and one without the
    // other cannot be decrypted.
    const std::string encrypted = db.getConfigValue(CONFIG, "ENC", "");
    const std::string salt = db.getConfigValue(CONFIG, "SALT", "");
    const std::string loginMode = db.getConfigValue(CONFIG, Quellstor::LOGINMODE_KEY, "");
    map[Quellstor::LOGINMODE_KEY] = loginMode;
    if (!encrypted.empty() && !salt.empty())
    {
        const std::string credential = decryptAES(encrypted, salt);
        // One encrypted slot serves all login modes, so the mode decides which key the credential
        // appears under: "1" the device code, "2" the single sign-on cookie, anything else the
        // password. setSettings chooses by the same values, and the two must stay in step.
        if (loginMode == "1")
            map[Quellstor::DEV_AUTH_CODE_KEY] = credential;
        else if (loginMode == "2")
            map[Quellstor::SSO_COOKIE_KEY] = credential;
        else
            map[Quellstor::PASSWORD_KEY] = credential;
    }
    else
    {
        map[Quellstor::PASSWORD_KEY] = db.getConfigValue(CONFIG, Quellstor::PASSWORD_KEY, "");
    }

    // Each pair is a key and the value reported when the store has no row for it. The defaults are
    // not written back.
    const std::pair<std::string, std::string> rows[] = {
        {Quellstor::SHA1_PASSWORD_KEY, ""},
        {Quellstor::REMOTEANS_KEY, ""},
        {"hostname", ""},
        {"friendlyname", ""},
        {"os", ""},
        {Quellstor::DISABLE_MYFILES_KEY, "0"},
        {Quellstor::NETWORKFOLDER_NAME_KEY, "Network Folders"},
        {Quellstor::TEAMFOLDER_NAME_KEY, "Team Folders"},
        {Quellstor::TEAMFOLDER_ACCOUNT_KEY, ""},
        {Quellstor::UPLOAD_RESTRICTIONS, "php|php5"},
        {Quellstor::UPLOAD_RESTRICTIONS_FILENAMES, ""},
        {Quellstor::DISABLEDOTDOT, "0"},
        {"disablesync", "0"},
        {"documenteditonly", "0"},
    };
    for (const auto& row : rows)
        map[row.first] = db.getConfigValue(CONFIG, row.first, row.second);

    // Generated only when no row exists, so the ID stays the same over later calls and restarts.
    if (!db.doesConfigExist(CONFIG, Quellstor::RMC_CLIENT_ID))
        db.setConfigValue(CONFIG, Quellstor::RMC_CLIENT_ID,
                          Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
    map[Quellstor::RMC_CLIENT_ID] = db.getConfigValue(CONFIG, Quellstor::RMC_CLIENT_ID, "");
    // Once written, the stored name wins over the constant.
    if (!db.doesConfigExist(CONFIG, Quellstor::RMC_CLIENT_DISP_NAME))
        db.setConfigValue(CONFIG, Quellstor::RMC_CLIENT_DISP_NAME, CLIENT_DISPLAY_NAME);
    map[Quellstor::RMC_CLIENT_DISP_NAME] = db.getConfigValue(CONFIG, Quellstor::RMC_CLIENT_DISP_NAME, "");
    // The version, system and client type are taken afresh on each call, so they follow an update
    // of the program or the system.
    map[Quellstor::RMC_CLIENT_APP_VERSION] = BUILD_VERSION;
    map[Quellstor::RMC_CLIENT_OS_TYPE] = Poco::Environment::osDisplayName();
    map[Quellstor::RMC_CLIENT_OS_VERSION] = Poco::Environment::osVersion();
    map[Quellstor::RMC_CLIENT_TYPE] = CLIENT_TYPE;

    {
        // One consistent copy while the remote-management thread may be changing them.
        Poco::FastMutex::ScopedLock lock(m_settingsMutex);
        // A proxy is reported only with both host and port, and its login only with both user and
        // password. Otherwise the keys are absent rather than empty.
        if (!m_proxyHost.empty() && !m_proxyPort.empty())
        {
            map[Quellstor::HTTP_PROXY_HOST] = m_proxyHost;
            map[Quellstor::HTTP_PROXY_PORT] = m_proxyPort;
            if (!m_proxyUser.empty() && !m_proxyPassword.empty())
            {
                map[Quellstor::HTTP_PROXY_USER] = m_proxyUser;
                map[Quellstor::HTTP_PROXY_PASSWORD] = m_proxyPassword;
            }
        }
        map["skipdownloadsforadvancedchecks"] = m_skipDownloadsForAdvancedChecks;
        map["checkmodtime"] = m_checkModTime;
        map["checkcrc"] = m_checkCRC;
        map["language"] = m_language;
        map["ipcport"] = m_ipcPort;
        map["checkcrcfordocs"] = m_checkCRCDocs;
        // Left out when empty, so a reader can tell an unset frequency from a value.
        if (!m_syncFrequency.empty())
            map["syncfrequency"] = m_syncFrequency;
        map["syncfolderlocation"] = m_syncPath;
        map["removeunshared"] = flag(m_removeUnshared);
        map["skipregex"] = m_skipRegex;
        map["maxthreads"] = m_maxThreads;
        map["skipnewfolders"] = flag(m_skipNewFolders);
        map["skipinusecheck"] = flag(m_skipInUseCheck);
        map["skipdeleteapproval"] = flag(m_skipDeleteApproval);
        map["scanremotebeforebackup"] = flag(m_scanRemoteBeforeBackup);
        map["totalsecswithoutscan"] = m_totalSecsWithoutScan;
        map["deleteapprovalpct"] = m_deleteApprovalPct;
        map["excludepaths"] = m_excludePaths;
        map["ignorefilechangenotifications"] = flag(m_ignoreFileChangeNotifications);
        map[Quellstor::CHECK_LOCKED_BEFORE_FILE_UPLOAD] = flag(m_checkLockedBeforeUpload);
        map[Quellstor::BACKUP_RESTRICTIONS] = m_backupRestrictions;
        map[Quellstor::BACKUP_UPLOADLIMIT] = m_backupSizeLimit;
        map[Quellstor::ALLOWED_FILELIST] = m_allowedFileList;
        map["movetorecyclebin"] = flag(m_moveToRecycleBin);
        map["skippedfilesnotification"] = flag(m_skippedFilesNotification);
        map["usenewrenamelogic"] = flag(m_useNewRenameLogic);
    }
    {
        // The date format has a different lock because updateServerStatus writes it under this
        // one. The settings lock is already released, so the two are not held together here.
        Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
        map["concatenateddatetimeformat"] = m_dateTimeFormat;
    }
    return result;
}

std::string FSAppRunner::getProfileName()
{
    if (!m_syncDB)
        return std::string();
    // Builds the complete record for one value, including the decryption and the first-call
    // writes. The text is copied into the result before the temporary record goes away.
    return (*getSettings().front())[Quellstor::PROFILE_KEY];
}

std::string FSAppRunner::getServerURL()
{
    if (!m_syncDB)
        return std::string();
    return (*getSettings().front())[Quellstor::URL_KEY];
}

std::string FSAppRunner::getPackedCookies()
{
    if (!m_syncDB)
        return std::string();
    // updateServerStatus replaces or clears the cookies under the same lock. The result is empty
    // after a refused login or a device-code session timeout.
    Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
    return m_packedCookies;
}

// Stores a new account as one sequence: stop the workers, compare with the old account, clear its
// local data if it differs, write the new rows, start again. The comparison needs the old rows, so
// it must come before the writes.
void FSAppRunner::setSettings(RecordList& settings)
{
    // The whole store is one step of the lifecycle: no minute check may start
    // the workers between the stop and the new account.
    Poco::ScopedLock<Poco::Mutex> lifecycle(m_lifecycleMutex);
    shutdown(true);
    if (!m_syncDB || settings.empty() || !settings.front())
        return;
    FSSyncDB& db = *m_syncDB;
    Record& record = *settings.front();

    const std::string hostName = db.getConfigValue(CONFIG, "hostname", "");
    const std::string oldUrl = db.getConfigValue(CONFIG, Quellstor::URL_KEY, "");
    const std::string friendlyName = db.getConfigValue(CONFIG, "friendlyname", "");
    // Makes sure both identity values exist before the account is stored. A friendly name in the
    // record still replaces the generated one further down.
    if (hostName.empty() || friendlyName.empty())
        updateIDs();

    // A key missing from the record is added as empty here, so it counts as an empty address.
    const bool serverChanged = !sameServer(oldUrl, field(record, Quellstor::URL_KEY));
    const std::string oldProfile = db.getConfigValue(CONFIG, Quellstor::PROFILE_KEY, "");
    // A first sign-in has no old profile and clears nothing. The same profile on another server
    // does clear, since the sync data belongs to the pair; a new password alone keeps everything.
    if (!oldProfile.empty() && (field(record, Quellstor::PROFILE_KEY) != oldProfile || serverChanged))
    {
        Poco::Logger::root().information("Account or server changed, clearing the local sync data");
        deleteAllSyncFolderStores();
        db.activityDeleteAll();
        db.clearAllLimitPaths();
        // Goes with the cleared paths above: a limit left on without any path is what
        // getRMCHealthStatus reports as no folders selected.
        db.setConfigValue("APP", "LIMITSYNC", "0");
        if (m_offlineDB)
            m_offlineDB->deleteAllJobRecords();
    }

    // An empty name means keep the present one, unlike the keys in the list below, which are
    // stored even when empty.
    if (!field(record, "friendlyname").empty())
        db.setConfigValue(CONFIG, "friendlyname", record["friendlyname"]);
    // Requests take only the scheme, host and port of the address: a
    // password written into its user part would lie here in the clear for
    // nothing. An address stored with one before still works as it is.
    db.setConfigValue(CONFIG, Quellstor::URL_KEY, Util::addressWithoutUser(record[Quellstor::URL_KEY]));
    db.setConfigValue(CONFIG, Quellstor::PROFILE_KEY, record[Quellstor::PROFILE_KEY]);

    const std::string loginMode = field(record, Quellstor::LOGINMODE_KEY);
    // A new salt for each store, so the same credential encrypts under a different salt every
    // time. The last branch does not use it.
    const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    if (loginMode == "1" || loginMode == "2")
    {
        const std::string& credential =
            field(record, loginMode == "1" ? Quellstor::DEV_AUTH_CODE_KEY : Quellstor::SSO_COOKIE_KEY);
        // These modes have no password, so a hash left from an earlier password login is emptied.
        db.setConfigValue(CONFIG, Quellstor::SHA1_PASSWORD_KEY, "");
        db.setConfigValue(CONFIG, "SALT", salt);
        db.setConfigValue(CONFIG, "ENC", encryptAES(credential, salt));
    }
    else if (!field(record, Quellstor::PASSWORD_KEY).empty())
    {
        const std::string& password = record[Quellstor::PASSWORD_KEY];
        db.setConfigValue(CONFIG, Quellstor::SHA1_PASSWORD_KEY, Util::getSHA1Hash(password));
        db.setConfigValue(CONFIG, "SALT", salt);
        db.setConfigValue(CONFIG, "ENC", encryptAES(password, salt));
    }
    else
    {
        // Without a password the caller may still hand over its hash. Emptying SALT and ENC
        // removes the former credential and sends getSettings to its unencrypted branch.
        db.setConfigValue(CONFIG, Quellstor::SHA1_PASSWORD_KEY, field(record, Quellstor::SHA1_PASSWORD_KEY));
        db.setConfigValue(CONFIG, "SALT", "");
        db.setConfigValue(CONFIG, "ENC", "");
    }

    // Stored exactly as given, and a key the caller leaves out becomes empty text. A caller that
    // changes one of them must therefore pass the others too, disablesync included.
    const std::string kept[] = {Quellstor::REMOTEANS_KEY,          "os",
                                Quellstor::LOGINMODE_KEY,          Quellstor::DISABLE_MYFILES_KEY,
                                Quellstor::NETWORKFOLDER_NAME_KEY, Quellstor::TEAMFOLDER_NAME_KEY,
                                Quellstor::TEAMFOLDER_ACCOUNT_KEY, "disablesync"};
    for (const std::string& key : kept)
        db.setConfigValue(CONFIG, key, field(record, key));

    // Comes after the last write, so the workers do not start on a mix of old and new account
    // rows.
    startup(true);
    uiPostEvent(16, "", 0, false);
}

// Fills in only what is missing, so calling it again changes nothing. setSettings calls it when
// either value is empty.
void FSAppRunner::updateIDs()
{
    if (!m_syncDB)
        return;
    FSSyncDB& db = *m_syncDB;
    if (db.getConfigValue(CONFIG, "friendlyname", "").empty())
        db.setConfigValue(CONFIG, "friendlyname", makeFriendlyName(Poco::Environment::nodeName()));
    // Despite its key, this row holds a generated UUID and not a machine name; the log line below
    // calls it the client ID. createOne falls back to a random UUID when no network adapter
    // address is available.
    if (db.getConfigValue(CONFIG, "hostname", "").empty())
        db.setConfigValue(CONFIG, "hostname", Poco::UUIDGenerator::defaultGenerator().createOne().toString());
    Poco::Logger& root = Poco::Logger::root();
    // Read back from the store, so the log shows the values kept there, whether new or old.
    root.information("Friendly Name: " + db.getConfigValue(CONFIG, "friendlyname", ""));
    root.information("Client ID: " + db.getConfigValue(CONFIG, "hostname", ""));
}

} // namespace Sync
} // namespace Varmel
