#pragma once
// The application controller: one object per process. Its constructor sets up
// logging, reads the client settings, creates the sync folder, opens the two
// databases, assigns the client identity and starts the time-control thread
// "Sync" (bandwidth limits and the time-active schedule, once a minute). It
// owns the sync worker, the offline files manager, the remote-management
// worker and the remote file-browser data store, which only startup creates
// and shutdown releases.
//
// startup does its work only once the start gate is open. The console entry
// point opens it (openStartGate) after it has stored the account and applied
// the selective-sync list and the offline folders, so neither the time-control
// thread nor the first account store can start a worker before those are in
// place.
//
// Threads: the constructing thread (set-up, account store, start), the
// time-control thread (schedules; may stop and start the workers), the
// remote-management worker's thread (commands, pushed configurations; may
// stop and start the other workers) and the local web service's request
// threads (accessors, commands). startup and shutdown are serialised by one
// lifecycle lock, which the remote-management thread only tries in steps
// (LifecycleLock), since a shutdown that holds it joins that thread; the pointers to the workers
// are swapped under a short lock of their own, so an accessor never waits for
// a start that is logging in. The client-setting members (the proxy, the
// tuning texts, the switches, the sync folder path) are read and written
// under one more short lock, since the remote-management thread and the
// advanced settings change them while the other threads read them; it is
// held only to copy or assign members, never around a file, a database, the
// network or another lock.
#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "app/AppServices.h"
#include "app/BandwidthControlParams.h"
#include "core/RecordList.h"
#include "core/SyncSettingDefaults.h"
#include "core/ThreadJoin.h"
#include "core/VariantRow.h"

class FSBrowserDataStore;

namespace Varmel {
namespace Sync {

class ClientConfig;
class FSSyncDB;
class FSWorker;
class FOOfflineDB;
class FOOfflineFilesManager;
class FOOfflineJobData;
class FSRMCWorker;
class LocalWebController;

class FSAppRunner : public Poco::Runnable
{
public:
    // The value of the start gate at which startup does its work.
    static const int START_GATE_OPEN = 3;
    // How long the time-control thread sleeps between two passes.
    static const long TIME_CONTROL_INTERVAL_MS = 60000;

    // Throws the integer 42 when the sync folder cannot be set up or a
    // database cannot be opened (the reason is in the log).
    FSAppRunner(const std::string& resourcePath, const std::string& dataPath, const std::string& syncPath,
                const std::string& logLevel, bool quiet, const AppServices& services = AppServices());
    // Stops the time-control thread, then the workers, then closes the databases.
    ~FSAppRunner() override;
    FSAppRunner(const FSAppRunner&) = delete;
    FSAppRunner& operator=(const FSAppRunner&) = delete;

    // The home folder + "/syncclientconfig.xml".
    static std::string getConfigFilePath();
    // Expands the user-name and home placeholders and "${USERID}".
    static std::string expandPath(const std::string& path, const std::string& userId);

    // ---- Start and stop (one at a time, under the lifecycle lock) ----

    // Lets startup do its work from now on.
    void openStartGate();
    bool isStartGateOpen() const { return m_startGate.load() == START_GATE_OPEN; }
    // Runs the pending remote-management commands, stops what runs and
    // starts the sync worker and the offline files manager (unless
    // "disablesync" is "1"), the remote-management worker (once) and the
    // browser data store. Nothing at all while the gate is closed. True,
    // except on the remote-management thread once it is being stopped
    // (LifecycleLock): then nothing happens.
    bool startup(bool withRMC);
    // Stops and releases the workers (the remote-management worker only when
    // withRMC). True, with the same exception.
    bool shutdown(bool withRMC);
    // Stops the time-control thread, then shutdown.
    void shutdownAll(bool withRMC);
    // Taken around every startup and shutdown; a thread that must not block
    // on it (one that a shutdown may join) can try it with a time-out.
    Poco::Mutex& lifecycleMutex() { return m_lifecycleMutex; }

    // ---- Settings record and account store ----

    RecordList getSettings();
    // Stores the account of the record's first map and restarts the workers.
    void setSettings(RecordList& settings);
    std::string getProfileName();
    std::string getServerURL();
    std::string getPackedCookies();
    void updateIDs();

    // ---- Server status and health report ----

    bool updateServerStatus(bool full);
    bool getRMCHealthStatus(std::string& status, std::string& report);
    void allowRemoteMgmt(bool allow);
    bool isRemoteMgmtAllowed();
    // A copy of the cached "status" records of the last refresh.
    RecordList getServerStatus();

    // ---- Accessors ----

    std::string currentBuildVersion();
    bool advancedOfflineSync();
    std::string getSyncFolder();
    std::string getNetworkFolderName();
    std::string getTeamFolderName();
    std::string getTeamFolderAccount();
    std::string getSyncLogFolder();
    bool isRunning();
    bool isOfflineManagerRunning();
    std::string getAPILevel();
    std::string getCurrentLanguage();
    void setBackupPath(const std::string& path);
    std::string getBackupPath();
    std::string getDataDirectory();
    bool showNotifications();
    bool showAllErrorNotifications();
    bool getRMCSet();
    void WriteToRegistry(const std::string& value);
    bool IsDocumentEditOnlyModeSelected();
    void setDocumentEditOnlyMode(std::string value);
    bool showLocks();
    bool isNewVersionAvailable();
    void setNewVersionAvailable();
    // The sync worker's status text; false without a sync worker.
    bool getWorkerSyncStatus(std::string& status);
    bool isOfflineManagerActive();
    // The client settings "interopsalt" and "interopiv" (the companions' cipher material).
    std::string getInteropSalt();
    std::string getInteropIV();
    // encryptAESInterOp with this client's salt and initialisation vector.
    std::string encryptForCompanions(const std::string& plain, const std::string& passphrase);

    boost::shared_ptr<FSSyncDB> getSyncDB() { return m_syncDB; }
    boost::shared_ptr<FOOfflineDB> getOfflineDB() { return m_offlineDB; }
    boost::shared_ptr<FSWorker> getSyncWorker();
    boost::shared_ptr<FOOfflineFilesManager> getOfflineFilesManager();
    std::shared_ptr<FSBrowserDataStore> getBrowserDataStore();

    // ---- Offline-job and sync commands (each does nothing without its worker) ----

    void addOfflineJob(boost::shared_ptr<FOOfflineJobData> job);
    void clearAllOfflineJobs();
    void runManual();
    void runAllOfflineJobs();
    void runAllNetworkFolderJobs();
    void runAllBackupFolderJobs();
    void confirmDelete(bool approved, int count);
    void checkForFSChanges();
    void fileChanged();
    // Replaces the real-time folder list with the server folders of the "realtime" jobs.
    void syncRealtimeJobs();

    // ---- The local web service's view and the user-interface queries (FSAppRunnerWeb.cpp) ----

    // The controller as the local web service sees it; lives as long as the
    // controller. The console program starts no service.
    LocalWebController& webController();
    // Runs use with the browser data store, one use at a time, so that
    // requests never list through the store at once; false without a store.
    bool withBrowserDataStore(const std::function<void(FSBrowserDataStore&)>& use);
    // The overlay word of a local path ("none", "ok", "locked", "conflict",
    // "modified", "unknown"); refreshListing renews the lock state's listing.
    std::string getOverlayForPath(const std::string& localPath, bool refreshListing);
    // "locked" when the server listing marks the item locked, else "".
    std::string getLockStatus(const std::string& serverParent, const std::string& name, bool refreshListing);
    std::string getSyncStatus();
    std::string getSyncStatusForUI();
    int getErrorCountForMainDash(const std::string& kind);
    int getConflictFilesCountForMainDash();
    int getRealtimeIgnoredFiles();
    // The dashboard document "<resp><stats>...</stats></resp>".
    std::string UpdateStatsForMainDash();
    void downloadLoginImage();
    // True when the update manifest offers a newer client; downloadUrl is then its address.
    bool checkForUpdates(std::string& downloadUrl);

    // ---- Bandwidth and time-active schedules ----

    void run() override;
    void shutdownTimeControlThread();
    void initBWLimiter();
    void getBWData(long& globalUp, long& globalDown, long& altUp, long& altDown, std::string& fromTime,
                   std::string& toTime, int& dayOfWeek);
    void setBWData(long globalUp, long globalDown, long altUp, long altDown, const std::string& fromTime,
                   const std::string& toTime, int dayOfWeek);
    void saveBWData(long globalUp, long globalDown, long altUp, long altDown, const std::string& fromTime,
                    const std::string& toTime, int dayOfWeek);
    BandwidthControlParams getBandwidthParams();
    // Effective limits now, KiB/s; -1: none.
    long getUploadBW();
    long getDownloadBW();
    void resetBandwidthLimiter();
    RecordList getTimeActiveSettings();
    void setTimeActiveSettings(RecordList& records);
    void disableEnableSync(const std::string& value);
    void checkTimeActiveHours();
    bool IsSyncActiveDuringTACHours();

    // ---- Remote management (FSAppRunnerRemote*.cpp, FSAppRunnerWipe.cpp, ...) ----

    // Applies the first "ferrylink" record of a pushed configuration document
    // after logging every record with its secrets masked.
    void loadConfigFromXML(const std::string& xml);
    // False only for an empty list. A malformed value is refused key by key
    // (logged); the rest of the record still applies.
    bool applyConfig(const RecordList& records);
    bool isRMCXMLValid(const std::string& xml);
    // Writes the selective-sync list and the offline folders as a document
    // that applyConfig takes back.
    void exportConfigXML(const std::string& path);
    // "syncclientconfig.xml", or an empty row (logged) when it cannot be read.
    Data::VariantRow getClientConfig();
    void getAdvancedData(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser,
                         std::string& proxyPassword, int& syncFrequency, bool& disableNotifications,
                         bool& useWhiteProgressIcon, std::string& language, bool& allowCentralMgmt, bool& showLocks,
                         bool& officeHelperLockOnEdit, bool& officeHelperDisabled);
    void setAdvancedData(const std::string& proxyHost, const std::string& proxyPort, const std::string& proxyUser,
                         const std::string& proxyPassword, int syncFrequency, bool disableNotifications,
                         bool useWhiteProgressIcon, const std::string& language, bool allowCentralMgmt,
                         bool showLocks, bool officeHelperLockOnEdit, bool officeHelperDisabled);

    // Carries out polled commands in order; false (with the reason in
    // `message`) when a block ended the list.
    bool processRMC(const RecordList& records, std::string& message);
    // One poll before the workers start; true when it applied a configuration.
    bool IsRMCSet();
    // Whether commands may be polled from the server at `url`
    // (isRemoteManagementAddress); a refused address is logged once.
    bool remoteManagementAllowed(const std::string& url);
    std::shared_ptr<FSRMCWorker> getRMCWorker();
    // Uploads time-stamped copies of the client log (and the document
    // add-in's log) into the server folder. Always false.
    bool sendLogs(const std::string& serverPath);

    // Block, wipe and reset. Each releases the workers first, running or
    // only created.
    void processLoginBlocked();
    void processLoginBlockedAndWipe();
    void doRemoteWipe();
    void resetSyncData();
    void resetConfigData();
    bool removeAllSyncedData();

    // Relocation and repair.
    bool changeSyncFolder(const std::string& newFolder);
    bool removeLimitFolder(const std::string& folder);
    void repairDB();
    void repairDB(std::ostream& out);

private:
    // Construction steps.
    void readClientSettings(bool& dbQuickCheck);
    void logSettingsBlock();
    template <class DB>
    void openDatabase(boost::shared_ptr<DB>& db, const std::string& file, const char* setupLine,
                      const char* doneLine, bool quickCheck);
    void initDefaultCfg_SyncActiveControls();
    // Logs why the start cannot go on and hands the line to whoever built
    // the controller (AppServices::startFailure) before the integer 42 is thrown.
    void reportStartFailure(const std::string& line);
    // Hands a line to AppServices::userNotice, where the user sees what a
    // window would show.
    void tellUser(const std::string& line);

    // Under the lifecycle lock.
    bool startupLocked(bool withRMC);
    bool shutdownLocked(bool withRMC);
    // Remote management runs its pending commands before a start; true when
    // a pushed configuration was applied (the remote-management worker then
    // keeps running). Nothing is pending while there is no such worker.
    bool runPendingRemoteCommands();
    void startRemoteManagement();
    void stopRemoteManagement();
    // Pushed configuration, step by step (FSAppRunnerPushedConfig.cpp).
    void applyPushedSelectiveSync(const Record& record, const std::string& profile, bool& restart);
    void applyPushedOfflineFolders(const Record& record, const std::string& profile, bool& restart);
    void applyPushedClientSettings(const Record& record, bool& restart);
    void applyPushedTimeActive(const Record& record, bool& restart);
    void applyPushedBandwidth(const Record& record);
    void writeClientField(const std::string& key, const Data::VariantField& value);
    // Reads "syncclientconfig.xml", lets edit change it and writes it back, one
    // caller at a time: the remote-management thread and the main thread both
    // save settings, and two interleaved read-modify-writes would lose one.
    // edit must not save the file itself.
    void updateClientConfig(const std::function<void(ClientConfig&)>& edit);
    // The bandwidth keys of the file; each keeps the value given when absent or unusable.
    static void readBWData(ClientConfig& config, long& globalUp, long& globalDown, long& altUp, long& altDown,
                           std::string& fromTime, std::string& toTime, int& dayOfWeek);
    // Deletes every sync folder's records and status set; false when one failed.
    bool deleteAllSyncFolderStores();
    void postOfflineRequest(int command, const FOOfflineJobData* job);
    void postJobsWhere(bool (*selected)(const FOOfflineJobData&));

    // One pass of the time-control thread; a failure ends the pass only.
    void timeControlPass();
    // The effective limit of one direction.
    long effectiveLimit(long global, long alternative);
    std::string configValue(const std::string& name, const std::string& fallback);

    // A client-setting member read or written under m_settingsMutex.
    template <class T>
    T settingCopy(const T& member) const
    {
        Poco::FastMutex::ScopedLock lock(m_settingsMutex);
        return member;
    }
    template <class T>
    void setSetting(T& member, const T& value)
    {
        Poco::FastMutex::ScopedLock lock(m_settingsMutex);
        member = value;
    }

    // Members in the order of the controller's design; the worker pointers,
    // the cached status, the bandwidth record and the client settings that
    // change after construction are guarded as noted.
    boost::shared_ptr<FSSyncDB> m_syncDB;
    boost::shared_ptr<FSWorker> m_syncWorker;           // m_workersMutex
    std::string m_dataPath;
    std::string m_syncPath;                                    // m_settingsMutex
    std::string m_resourcePath;
    bool m_quiet;
    std::string m_proxyHost;                                   // m_settingsMutex
    std::string m_proxyPort;                                   // m_settingsMutex
    std::string m_proxyUser;                                   // m_settingsMutex
    std::string m_proxyPassword;                               // m_settingsMutex
    std::string m_syncFrequency;                               // m_settingsMutex
    std::string m_syncLogFolder;
    bool m_advancedOffline = false;
    bool m_removeUnshared = Defs::syncEngineDefaultFlag("removeunshared");                             // m_settingsMutex
    std::string m_skipRegex;
    std::string m_maxThreads = Defs::syncEngineDefault("maxthreads");                            // m_settingsMutex
    bool m_skipInUseCheck = Defs::syncEngineDefaultFlag("skipinusecheck");
    bool m_skipNewFolders = Defs::syncEngineDefaultFlag("skipnewfolders");
    bool m_skipDeleteApproval = Defs::syncEngineDefaultFlag("skipdeleteapproval");                         // m_settingsMutex
    bool m_scanRemoteBeforeBackup = false;
    std::string m_apiLevel;                                    // m_serverStatusMutex
    std::string m_checkModTime = Defs::syncEngineDefault("checkmodtime");                          // m_settingsMutex
    std::string m_skipDownloadsForAdvancedChecks = Defs::syncEngineDefault("skipdownloadsforadvancedchecks");
    std::string m_checkCRC = Defs::syncEngineDefault("checkcrc");                              // m_settingsMutex
    std::string m_checkCRCDocs = Defs::syncEngineDefault("checkcrcfordocs");
    std::string m_language = "english";                        // m_settingsMutex
    std::string m_totalSecsWithoutScan;
    std::string m_deleteApprovalPct = Defs::syncEngineDefault("deleteapprovalpct");                    // m_settingsMutex
    boost::shared_ptr<FOOfflineFilesManager> m_offlineManager; // m_workersMutex
    boost::shared_ptr<FOOfflineDB> m_offlineDB;
    std::string m_ipcPort = "34320";
    std::string m_backupPath;                                  // m_settingsMutex
    bool m_disableNotifications = false;                       // m_settingsMutex
    bool m_showAllErrorNotifications = false;
    bool m_officeHelperLockOnEdit = true;                      // m_settingsMutex
    bool m_officeHelperDisabled = false;                       // m_settingsMutex
    std::atomic<bool> m_showLocks{false};
    std::atomic<bool> m_allowCentralMgmt{false};
    std::string m_excludePaths;
    bool m_checkLockedBeforeUpload = Defs::syncEngineDefaultFlag("checklockedbeforeupload");                    // m_settingsMutex
    bool m_moveToRecycleBin = Defs::syncEngineDefaultFlag("movetorecyclebin");                            // m_settingsMutex
    bool m_skippedFilesNotification = Defs::syncEngineDefaultFlag("skippedfilesnotification");
    std::string m_conflictResolution;
    bool m_useNewRenameLogic = Defs::syncEngineDefaultFlag("usenewrenamelogic");
    bool m_ignoreFileChangeNotifications = Defs::syncEngineDefaultFlag("ignorefilechangenotifications");
    RecordList m_serverStatus;                                 // m_serverStatusMutex
    Poco::Mutex m_serverStatusMutex;
    Poco::Mutex m_bandwidthMutex;
    std::shared_ptr<FSBrowserDataStore> m_browserStore;        // m_workersMutex
    BandwidthControlParams m_bandwidth;                        // m_bandwidthMutex
    std::atomic<bool> m_rmcSet{false};
    bool m_timeActive = true;                                  // m_runnerMutex
    std::atomic<bool> m_stopTimeControl{false};
    Poco::Event m_timeControlStarted;
    Poco::Event m_timeControlWake;
    Poco::Thread m_timeControlThread;
    ThreadJoin m_timeControlJoin{m_timeControlThread};
    Poco::Mutex m_runnerMutex;
    std::string m_packedCookies;                               // m_serverStatusMutex
    bool m_userControlsBackups = false;
    bool m_userControlsNetworkFolders = false;
    bool m_userControlsSelectiveSync = false;
    std::string m_backupRestrictions;
    std::string m_backupSizeLimit = "-1";
    std::string m_allowedFileList;
    std::string m_dateTimeFormat = "%b %d, %Y %h:%M %A";     // m_serverStatusMutex
    std::atomic<bool> m_registeredForRMC{false};
    std::atomic<int> m_startGate{0};
    std::atomic<bool> m_updateAvailable{false};
    std::shared_ptr<FSRMCWorker> m_rmcWorker;                  // m_workersMutex
    std::string m_rmcRefusedUrl;                               // m_rmcRefusedMutex
    Poco::FastMutex m_rmcRefusedMutex;

    std::string m_interopSalt;
    std::string m_interopIV;
    // The keys whose value came from "syncclientconfig.xml"; the others run on their defaults.
    std::set<std::string> m_settingsFromFile;
    Poco::Mutex m_lifecycleMutex;
    Poco::FastMutex m_workersMutex;
    mutable Poco::FastMutex m_settingsMutex;
    Poco::FastMutex m_configFileMutex;
    Poco::FastMutex m_browserUseMutex;
    AppServices m_services;
    std::unique_ptr<LocalWebController> m_webController;
};

// Asks for the free space an installer would need at path. This client
// installs nothing itself: it answers 0 and leaves out as it was.
int computeFreeDiskSpaceForInstall(const std::string& path, std::string& out);

} // namespace Sync
} // namespace Varmel
