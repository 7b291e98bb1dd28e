#pragma once
// What the local web service and the status and dashboard queries need of the
// application controller. The controller implements it; tests hand in a fake.
//
// Every operation may be called from several request threads at once. State
// that the controller changes on other threads (the browser data store, which
// its start operation builds; "showlocks", which the remote configuration
// sets; the workers) must be read under the controller's own lock or
// atomically by the implementation.
#include <functional>
#include <string>
#include "core/RecordList.h"
#include "core/VariantRow.h"

class FSBrowserDataStore;

namespace Varmel {
namespace Sync {

class FSSyncDB;
class FOOfflineDB;

class LocalWebController
{
public:
    virtual ~LocalWebController();

    // ---- Settings and names.

    // The settings record: one map ("url", "profile", "ipcport",
    // "RMC_CLIENT_ID", the login and proxy keys, ...).
    virtual RecordList getSettings() = 0;
    // The local sync root, an absolute path.
    virtual std::string getSyncFolder() = 0;
    virtual std::string getNetworkFolderName() = 0;
    virtual std::string getTeamFolderName() = 0;
    virtual std::string getTeamFolderAccount() = 0;
    virtual std::string getProfileName() = 0;
    virtual std::string getServerURL() = 0;
    virtual std::string getAPILevel() = 0;
    virtual std::string getPackedCookies() = 0;
    // "syncclientconfig.xml" as read now; the empty row when it cannot be read.
    virtual Data::VariantRow getClientConfig() = 0;
    virtual std::string getDataDirectory() = 0;
    virtual bool IsDocumentEditOnlyModeSelected() = 0;
    // One map with "timeactivecontrolsset" and "activesyncschedule".
    virtual RecordList getTimeActiveSettings() = 0;
    // Effective limits in KB/s; -1 unlimited.
    virtual int getUploadBW() = 0;
    virtual int getDownloadBW() = 0;
    virtual bool advancedOfflineSync() = 0;

    // ---- Actions that reach the workers (each does nothing without one).

    virtual void checkForFSChanges() = 0;
    virtual void fileChanged() = 0;
    virtual void runAllOfflineJobs() = 0;

    // ---- State.

    // Both databases exist as long as the controller does.
    virtual FSSyncDB& getSyncDB() = 0;
    virtual FOOfflineDB& getOfflineDB() = 0;
    // The client setting "showlocks".
    virtual bool showLocks() = 0;
    // Runs use with the remote file-browser data store while holding the lock
    // that guards the store and the pointer to it, so that neither the start
    // operation nor another request can change it meanwhile. False, without
    // calling use, when the store has not been built.
    virtual bool withBrowserDataStore(const std::function<void(FSBrowserDataStore&)>& use) = 0;
    // A copy of the cached server "status" records.
    virtual RecordList getServerStatus() = 0;
    // True while the time-active schedule lets sync run.
    virtual bool isScheduleActive() = 0;
    virtual bool isNewVersionAvailable() = 0;
    virtual void setNewVersionAvailable() = 0;

    // ---- Workers.

    // The sync worker's status text; false when there is no sync worker.
    virtual bool getWorkerSyncStatus(std::string& status) = 0;
    // False when there is no sync worker or its thread does not run.
    virtual bool isSyncWorkerRunning() = 0;
    virtual bool hasOfflineFilesManager() = 0;
    // False when there is no offline files manager or no job runs.
    virtual bool isOfflineFilesManagerActive() = 0;
};

} // namespace Sync
} // namespace Varmel
