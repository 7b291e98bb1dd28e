// Construction and destruction of the controller: logging, the client
// settings, the sync folder, both databases, the identity, the schedules'
// first values and the time-control thread.
#include "app/FSAppRunner.h"

#include <tuple>
#include <vector>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>

#include "app/AppRunnerWebController.h"
#include "app/AppVersion.h"
#include "app/ClientConfig.h"
#include "app/LoggingSetup.h"
#include "app/SettingsKeys.h"
#include "app/SyncDirSetup.h"
#include "connector/QSDefaultCfg.h"
#include "connector/Utility.h"
#include "core/SyncSettingDefaults.h"
#include "database/wxSQLite3Exception.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflineFilesManager.h"
#include "store/FSSyncDB.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/FSWorker.h"

namespace Varmel {
namespace Sync {

namespace {

const char* flag(bool value)
{
    return value ? "1" : "0";
}

// Activity types that a new start clears: errors, ignored network-folder
// items, ignored backup items, ignored local files, unsynced-items warnings.
const int STALE_ACTIVITY_TYPES[] = {5, 8, 9, 7, 10};

} // namespace

FSAppRunner::FSAppRunner(const std::string& resourcePath, const std::string& dataPath, const std::string& syncPath,
                         const std::string& logLevel, bool quiet, const AppServices& services)
    : m_dataPath(dataPath), m_syncPath(syncPath), m_resourcePath(resourcePath), m_quiet(quiet),
      m_timeControlStarted(Poco::Event::EVENT_AUTORESET), m_timeControlWake(Poco::Event::EVENT_AUTORESET),
      m_timeControlThread("Sync"), m_services(services), m_webController(new AppRunnerWebController(*this))
{
    if (!m_quiet)
        setupLogging(m_dataPath, logLevel);

    Poco::LogStream log(Poco::Logger::root());
    log.information();
    if (!m_quiet)
    {
        log << "Running on OS : " << Poco::Environment::osDisplayName() << std::endl;
        log << "Running on OS Version : " << Poco::Environment::osVersion() << std::endl;
        log << "Running on OS Arch : " << Poco::Environment::osArchitecture() << std::endl;
        log << "Running System Version : " << BUILD_VERSION << std::endl;
        log << "Built on : " << BUILD_DATE << std::endl;
    }
    log << "Host Name : " << Poco::Environment::nodeName() << std::endl;
    log << "Running Sync Protocol Version: " << SYNC_PROTOCOL_VERSION << std::endl;
    log << "Using Resource Path: " << m_resourcePath << std::endl;
    log << "Using Base Path: " << m_dataPath << std::endl;
    log << "Using Sync Path: " << m_syncPath << std::endl;

    Quellstor::QSDefaultCfg defaults;
    std::vector<std::string> keys;
    defaults.getAllKeys(keys);
    for (const std::string& key : keys)
        log << "DefaultCfg: " << key << " ==> " << defaults.getExpandedString(key) << std::endl;

    // Offline job runs and transfer jobs run on the default pool beside the
    // scans; the pool's own capacity is too small for them all.
    Poco::ThreadPool::defaultPool().addCapacity(20);

    bool dbQuickCheck = false;
    readClientSettings(dbQuickCheck);

    log << "Settings Path: " << m_syncPath << std::endl;
    log << "Settings ipcPort: " << m_ipcPort << std::endl;
    log << "Resource path: " << m_resourcePath << std::endl;

    if (!setupSyncDir(m_syncPath, m_resourcePath, false))
    {
        log << "Unable to setup sync folder: " << m_syncPath << std::endl;
        reportStartFailure("Error: Unable to setup sync folder: " + m_syncPath);
        throw 42;
    }
    m_syncLogFolder = m_dataPath;

    openDatabase(m_syncDB, "syncclient.db", "Setting up DB: ", "Setting up DB completed: ", dbQuickCheck);
    for (int type : STALE_ACTIVITY_TYPES)
        m_syncDB->activityDeleteAllErrors(type);
    log << "Cleaning DB Activity completed" << std::endl;
    openDatabase(m_offlineDB, "offline.db", "Setting up Offline DB: ", "Setting up Offline DB completed: ",
                 dbQuickCheck);

    updateIDs();
    m_syncDB->setConfigValue("config", "alwaysresolveconflictwith", m_conflictResolution);
    logSettingsBlock();

    initDefaultCfg_SyncActiveControls();
    initBWLimiter();

    m_timeControlJoin.start(*this);
    m_timeControlStarted.wait();

    syncRealtimeJobs();
}

FSAppRunner::~FSAppRunner()
{
    try
    {
        // First the thread that may restart workers, so that nothing starts
        // again behind the stop and no minute check meets a closed database.
        shutdownTimeControlThread();
        shutdown(true);
        if (m_syncDB)
        {
            m_syncDB->closeDB();
            m_syncDB.reset();
        }
        if (m_offlineDB)
        {
            m_offlineDB->closeDB();
            m_offlineDB.reset();
        }
    }
    catch (...)
    {
        // A destructor reports nothing; the process is ending anyway.
    }
}

std::string FSAppRunner::getConfigFilePath()
{
    return ClientConfig::path();
}

std::string FSAppRunner::expandPath(const std::string& path, const std::string& userId)
{
    Quellstor::QSDefaultCfg defaults;
    std::string result = defaults.expandString(path);
    Poco::replaceInPlace(result, std::string("${USERID}"), userId);
    if (result != path)
        Poco::Logger::root().debug("Expanding Path : " + path + " to " + result);
    return result;
}

void FSAppRunner::readClientSettings(bool& dbQuickCheck)
{
    ClientConfig config;
    const std::string file = getConfigFilePath();
    // It holds the proxy password; an older version left it readable by all.
    ClientConfig::makeOwnerOnly(file);
    if (!config.read(file))
    {
        if (config.unreadable().empty())
        {
            Poco::Logger::get("Sync").debug("Unable to read syncclientconfig.xml, creating one");
            config.row()["syncfolderlocation"] = Data::VariantField(std::string("DEFAULT"));
            config.write(file);
        }
        else
        {
            // The user's settings are in there: the defaults apply for this
            // run, and the file stays as it is for the user to mend.
            Poco::Logger::get("Sync").error(file + " cannot be read (" + config.unreadable() +
                                            "): the defaults apply and the file is left as it is");
        }
    }
    Poco::Logger::root().information("Sync Config Path: " + file);

    // Proxy keys count only with a text.
    std::string text;
    if (config.getProxyHost("httpproxyhost", text) && !text.empty())
        m_proxyHost = text;
    text.clear();
    if (config.getString("httpproxyuser", text) && !text.empty())
        m_proxyUser = text;
    config.getText("httpproxyport", ClientConfig::TextValue::ProxyPort, m_proxyPort);
    bool passwordInClear = false;
    std::string password;
    if (config.getSecret("httpproxypassword", password, &passwordInClear) && !password.empty())
        m_proxyPassword = password;
    if (passwordInClear)
    {
        // Kept in the clear by an older version or a hand edit: from now on
        // the file holds it protected.
        config.setSecret("httpproxypassword", password);
        if (config.write(file))
            Poco::Logger::get("Sync").information("syncclientconfig.xml: the proxy password is now stored protected");
    }

    config.getBool("removeunshared", m_removeUnshared);
    config.getString("skipregex", m_skipRegex);
    config.getBool("skipinusecheck", m_skipInUseCheck);
    config.getBool("skipnewfolders", m_skipNewFolders);
    config.getBool("skipdeleteapproval", m_skipDeleteApproval);
    config.getBool("advancedoffline", m_advancedOffline);
    config.getBool("scanremotebeforebackup", m_scanRemoteBeforeBackup);

    config.getString("language", m_language);
    // Number settings and the flags kept as text: each is taken by its text,
    // whatever type a hand edit gave it, when that is a value in its range.
    // Two of them are left empty in the record unless set, and the engine
    // then applies its own default, which a refusal names.
    using Text = ClientConfig::TextValue;
    const std::tuple<const char*, Text, std::string*, std::string> numbers[] = {
        std::make_tuple("syncfrequency", Text::PollSeconds, &m_syncFrequency,
                        std::to_string(Defs::DEFAULT_SYNC_FREQUENCY_SECONDS)),
        std::make_tuple("maxthreads", Text::Transfers, &m_maxThreads, m_maxThreads),
        std::make_tuple("checkmodtime", Text::Flag, &m_checkModTime, m_checkModTime),
        std::make_tuple("skipdownloadsforadvancedchecks", Text::Flag, &m_skipDownloadsForAdvancedChecks,
                        m_skipDownloadsForAdvancedChecks),
        std::make_tuple("checkcrc", Text::Flag, &m_checkCRC, m_checkCRC),
        std::make_tuple("checkcrcdocs", Text::Flag, &m_checkCRCDocs, m_checkCRCDocs),
        std::make_tuple("ipcport", Text::Port, &m_ipcPort, m_ipcPort),
        std::make_tuple("totalsecswithoutscan", Text::Seconds, &m_totalSecsWithoutScan,
                        std::to_string(Defs::DEFAULT_SECONDS_WITHOUT_SCAN)),
        std::make_tuple("deleteapprovalpct", Text::Percent, &m_deleteApprovalPct, m_deleteApprovalPct)};
    for (const auto& key : numbers)
        config.getText(std::get<0>(key), std::get<1>(key), *std::get<2>(key), std::get<3>(key));

    config.getBool("disablenotifications", m_disableNotifications);
    config.getBool("showallerrornotifications", m_showAllErrorNotifications);
    config.getBool("officehelperlockonedit", m_officeHelperLockOnEdit);
    config.getBool("officehelperdisabled", m_officeHelperDisabled);
    m_showLocks = config.boolOr("showlocks", false);
    m_allowCentralMgmt = config.boolOr("allowcentralmgmt", false);
    config.getString("excludepaths", m_excludePaths);
    config.getBool("ignorefilechangenotifications", m_ignoreFileChangeNotifications);
    config.getBool("checklockedbeforeupload", m_checkLockedBeforeUpload);
    config.getBool("movetorecyclebin", m_moveToRecycleBin);
    config.getString("backuprestrictions", m_backupRestrictions);
    config.getText("backupsizelimit", Text::Megabytes, m_backupSizeLimit);
    config.getString("allowedfilelist", m_allowedFileList);
    config.getBool("skippedfilesnotification", m_skippedFilesNotification);
    config.getString("alwaysresolveconflictwith", m_conflictResolution);
    config.getBool("dbquickcheck", dbQuickCheck);
    config.getBool("usenewrenamelogic", m_useNewRenameLogic);

    // Cipher material shared with the desktop companions; the defaults are
    // what the companions use when nothing is configured.
    m_interopSalt = Quellstor::DEFAULT_INTEROP_SALT;
    m_interopIV = Quellstor::DEFAULT_INTEROP_IV;
    config.getString(Quellstor::INTEROP_SALT_KEY, m_interopSalt, ClientConfig::BUILT_IN);
    config.getString(Quellstor::INTEROP_IV_KEY, m_interopIV, ClientConfig::BUILT_IN);

    // The limiter reads the bandwidth keys once the databases are open
    // (initBWLimiter); read here too, an unusable one is named at the start
    // with the rest.
    long up = -1, down = -1, altUp = -1, altDown = -1;
    std::string fromTime, toTime;
    int day = -1;
    readBWData(config, up, down, altUp, altDown, fromTime, toTime, day);

    // The log alone would leave the user believing the value is in force.
    std::vector<std::string> lines = clientFileWarnings(config);
    for (const std::string& line : lines)
        Poco::Logger::get("Sync").warning(line);
    lines.insert(lines.end(), config.unusable().begin(), config.unusable().end());
    for (const std::string& line : lines)
        tellUser("Warning: " + line);

    m_settingsFromFile = config.takenKeys();
}

template <class DB>
void FSAppRunner::openDatabase(boost::shared_ptr<DB>& db, const std::string& file, const char* setupLine,
                               const char* doneLine, bool quickCheck)
{
    Poco::Logger& root = Poco::Logger::root();
    const std::string path = m_dataPath + "/" + file;
    std::string failure;
    try
    {
        db.reset(new DB);
        root.information(setupLine + path);
        // A file that is no database opens but cannot take the schema: the
        // open answers false, and nothing may be stored in it.
        if (!db->openDB(path, ""))
            failure = "it is not a database or it is damaged";
        else if (quickCheck && !db->doQuickCheck())
        {
            root.information("DB Failed QUICK Check: " + path);
            failure = "it failed the quick check";
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        failure = e.GetMessage();
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
        failure = "unknown failure";
    }
    if (failure.empty())
    {
        root.information(doneLine + path);
        return;
    }
    db.reset();
    root.information("Failed opening DB: " + path);
    // The way out keeps the file: a data folder moved aside is still there to
    // be looked at or mended, and the next start logs in afresh.
    reportStartFailure("Error: Failed to open the database " + path + ": " + failure +
                       "; it was left as it is. To start afresh, move the data folder " + m_dataPath +
                       " aside: the next start logs in again with the account in syncconconfig.xml");
    throw 42;
}

void FSAppRunner::reportStartFailure(const std::string& line)
{
    Poco::Logger::root().error(line);
    if (m_services.startFailure)
        m_services.startFailure(line);
}

void FSAppRunner::logSettingsBlock()
{
    // Label, key of the file, value in force; an empty value of the number
    // settings left to the engine stands for the engine's default.
    const std::tuple<const char*, const char*, std::string> settings[] = {
        std::make_tuple("ProxyHost: ", "httpproxyhost", m_proxyHost),
        std::make_tuple("ProxyPort: ", "httpproxyport", m_proxyPort),
        std::make_tuple("ProxyUser: ", "httpproxyuser", m_proxyUser),
        std::make_tuple("SyncFrequency: ", "syncfrequency",
                        m_syncFrequency.empty() ? std::to_string(Defs::DEFAULT_SYNC_FREQUENCY_SECONDS)
                                                : m_syncFrequency),
        std::make_tuple("Language: ", "language", m_language),
        std::make_tuple("Remove Unshared: ", "removeunshared", flag(m_removeUnshared)),
        std::make_tuple("Check Mod Time: ", "checkmodtime", m_checkModTime),
        std::make_tuple("Skip Downloads for Advanced Checks: ", "skipdownloadsforadvancedchecks",
                        m_skipDownloadsForAdvancedChecks),
        std::make_tuple("Check CRC: ", "checkcrc", m_checkCRC),
        std::make_tuple("Check CRC Docs Only: ", "checkcrcdocs", m_checkCRCDocs),
        std::make_tuple("Skip Regex: ", "skipregex", m_skipRegex),
        std::make_tuple("Max Threads: ", "maxthreads", m_maxThreads),
        std::make_tuple("Advanced Offline: ", "advancedoffline", flag(m_advancedOffline)),
        std::make_tuple("Skip InUse Check: ", "skipinusecheck", flag(m_skipInUseCheck)),
        std::make_tuple("Skip NewFolders : ", "skipnewfolders", flag(m_skipNewFolders)),
        std::make_tuple("Skip Delete Approval Check: ", "skipdeleteapproval", flag(m_skipDeleteApproval)),
        std::make_tuple("Scan Remote Before Backup: ", "scanremotebeforebackup", flag(m_scanRemoteBeforeBackup)),
        std::make_tuple("Total time without scan: ", "totalsecswithoutscan",
                        m_totalSecsWithoutScan.empty() ? std::to_string(Defs::DEFAULT_SECONDS_WITHOUT_SCAN)
                                                       : m_totalSecsWithoutScan),
        std::make_tuple("Delete Approval Percent: ", "deleteapprovalpct", m_deleteApprovalPct),
        std::make_tuple("Exclude Paths: ", "excludepaths", m_excludePaths),
        std::make_tuple("Ignore File Change Notifications: ", "ignorefilechangenotifications",
                        flag(m_ignoreFileChangeNotifications)),
        std::make_tuple("Allow Central Management: ", "allowcentralmgmt", flag(m_allowCentralMgmt)),
        std::make_tuple("Disable Notifications: ", "disablenotifications", flag(m_disableNotifications)),
        std::make_tuple("Show Locks: ", "showlocks", flag(m_showLocks)),
        std::make_tuple("Always show Error Notifications: ", "showallerrornotifications",
                        flag(m_showAllErrorNotifications)),
        std::make_tuple("Velto Disabled: ", "officehelperdisabled", flag(m_officeHelperDisabled)),
        std::make_tuple("Velto Lock On Edit: ", "officehelperlockonedit", flag(m_officeHelperLockOnEdit)),
        std::make_tuple("Check Locked Files Before Upload: ", "checklockedbeforeupload",
                        flag(m_checkLockedBeforeUpload)),
        std::make_tuple("Backup restrictions of file extensions: ", "backuprestrictions", m_backupRestrictions),
        std::make_tuple("Backup Upload Size Limit: ", "backupsizelimit", m_backupSizeLimit),
        std::make_tuple("Allowed files list: ", "allowedfilelist", m_allowedFileList)};

    Poco::LogStream log(Poco::Logger::root());
    log.information();
    log << " === SETTINGS === " << std::endl;
    log << "SyncPath: " << m_syncPath << std::endl;
    log << "SyncDataPath: " << m_dataPath << std::endl;
    for (const auto& setting : settings)
    {
        const std::string& value = std::get<2>(setting);
        log << std::get<0>(setting) << (value.empty() ? "none" : value)
            << (m_settingsFromFile.count(std::get<1>(setting)) ? "" : " (default)") << std::endl;
    }
    log << " === SETTINGS === " << std::endl;
}

void FSAppRunner::initDefaultCfg_SyncActiveControls()
{
    RecordList settings = getTimeActiveSettings();
    if (settings.empty() || !settings.front())
        return;
    Record& values = *settings.front();
    Quellstor::QSDefaultCfg defaults;
    bool changed = false;
    if (values["timeactivecontrolsset"].empty() && !defaults.getString("timeactivecontrolsset").empty())
    {
        values["timeactivecontrolsset"] = defaults.getString("timeactivecontrolsset");
        changed = true;
    }
    if (values["activesyncschedule"].empty() && !defaults.getString("activesync_daysofweek").empty())
    {
        values["activesyncschedule"] = "Custom Schedule =" + defaults.getString("activesync_daysofweek") + "@" +
                                       defaults.getString("activesync_timeofday");
        changed = true;
    }
    if (changed && m_syncDB)
    {
        m_syncDB->setConfigValue("config", "timeactivecontrolsset", values["timeactivecontrolsset"]);
        m_syncDB->setConfigValue("config", "activesyncschedule", values["activesyncschedule"]);
    }
}

} // namespace Sync
} // namespace Varmel
