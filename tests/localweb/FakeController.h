/*
 * Answers the service's questions from values a test has set, and turns the actions it asks for
 * into counters a test can read back. Settings, browser store, server status and worker state
 * share one mutex, so the setters may change them while the service is running. The switches and
 * counters are atomics for the same reason, while the plain strings and numbers have no
 * protection. Construction opens both databases in the temporary folder and derives the folder
 * paths from it, so a service can be built over the controller straight away.
 */
#pragma once
// A controller for the local web service's tests: plain values a test sets,
// the two databases opened in a temporary folder, counters for the actions
// the handlers ask for, and an optional browser data store.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <gtest/gtest.h>
#include "localweb/LocalWebController.h"
#include "offline/FOOfflineDB.h"
#include "store/FSSyncDB.h"
#include "support/TempDir.h"
#include "worker/FSBrowserDataStore.h"

namespace FerryTest {

// The service receives a raw pointer to this object, so a test declares the controller before the
// service and the service is destroyed first.
class FakeController : public Varmel::Sync::LocalWebController
{
public:
    FakeController()
    {
        // gtest's ASSERT macros return from the function and cannot be used in a constructor. A
        // database that does not open is therefore reported as a failure, but the test body still
        // runs.
        EXPECT_TRUE(syncDB.openDB(dir / "syncclient.db", ""));
        EXPECT_TRUE(offlineDB.openDB(dir / "offline.db", ""));
        syncFolder = dir / "Ferry";
        dataDirectory = dir.path();
    }

    // ---- What the test sets (before requests run, or through the setters).

    void setSetting(const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings[key] = value;
    }
    // Afterwards getSettings() returns a record without this key, which a reader may treat
    // differently from a key with an empty value.
    void eraseSetting(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.erase(key);
    }
    // A null pointer takes the store away again: withBrowserDataStore() then returns false. The
    // call waits while a callback is still using the present store.
    void setBrowserDataStore(std::shared_ptr<FSBrowserDataStore> store)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_store = std::move(store);
    }
    void setServerStatus(const RecordList& status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serverStatus = status;
    }
    // With only the first argument true this describes an idle, running worker. With present false
    // the status is still stored, but isSyncWorkerRunning() answers false whatever the running
    // argument says.
    void setWorker(bool present, const std::string& status = "Idle", bool running = true)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hasWorker = present;
        m_workerStatus = status;
        m_workerRunning = running;
    }

    std::string syncFolder;
    std::string networkFolderName = "Network Folders";
    std::string teamFolderName = "Team Folders";
    std::string teamFolderAccount;
    std::string profileName;
    std::string serverURL = "https://files.example";
    std::string apiLevel = "2";
    std::string packedCookies;
    Varmel::Data::VariantRow clientConfig;
    std::string dataDirectory;
    bool documentEditOnly = false;
    RecordList timeActive{RecordPtr(new Record{{"timeactivecontrolsset", "0"}})};
    int uploadBW = -1;
    int downloadBW = -1;
    bool advancedOffline = false;
    // These switches can be flipped in the middle of a test, between or during requests, without
    // taking the mutex.
    std::atomic<bool> locksShown{false};
    std::atomic<bool> scheduleActive{true};
    std::atomic<bool> newVersion{false};
    std::atomic<bool> offlineManager{false};
    std::atomic<bool> offlineActive{false};

    std::atomic<int> fsChangeChecks{0};
    std::atomic<int> fileChanges{0};
    std::atomic<int> offlineRuns{0};

    // ---- LocalWebController.

    RecordList getSettings() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list holds exactly one record, built as a copy of the settings under the lock. A
        // later setSetting() does not alter an answer already handed out.
        return RecordList{RecordPtr(new Record(m_settings))};
    }
    std::string getSyncFolder() override { return syncFolder; }
    std::string getNetworkFolderName() override { return networkFolderName; }
    std::string getTeamFolderName() override { return teamFolderName; }
    std::string getTeamFolderAccount() override { return teamFolderAccount; }
    std::string getProfileName() override { return profileName; }
    std::string getServerURL() override { return serverURL; }
    std::string getAPILevel() override { return apiLevel; }
    std::string getPackedCookies() override { return packedCookies; }
    Varmel::Data::VariantRow getClientConfig() override { return clientConfig; }
    std::string getDataDirectory() override { return dataDirectory; }
    bool IsDocumentEditOnlyModeSelected() override { return documentEditOnly; }
    RecordList getTimeActiveSettings() override { return timeActive; }
    int getUploadBW() override { return uploadBW; }
    int getDownloadBW() override { return downloadBW; }
    bool advancedOfflineSync() override { return advancedOffline; }

    void checkForFSChanges() override { ++fsChangeChecks; }
    void fileChanged() override { ++fileChanges; }
    void runAllOfflineJobs() override { ++offlineRuns; }

    Varmel::Sync::FSSyncDB& getSyncDB() override { return syncDB; }
    Varmel::Sync::FOOfflineDB& getOfflineDB() override { return offlineDB; }
    bool showLocks() override { return locksShown; }
    // The callback runs with m_mutex held, so the store cannot be replaced under it. It must not
    // call a method here that takes the same mutex, such as getSettings() or getServerStatus(),
    // because std::mutex is not recursive and the thread would block itself. Without a store the
    // callback is not run.
    bool withBrowserDataStore(const std::function<void(FSBrowserDataStore&)>& use) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_store)
            return false;
        use(*m_store);
        return true;
    }
    RecordList getServerStatus() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_serverStatus;
    }
    bool isScheduleActive() override { return scheduleActive; }
    bool isNewVersionAvailable() override { return newVersion; }
    void setNewVersionAvailable() override { newVersion = true; }

    bool getWorkerSyncStatus(std::string& status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The status is written even when the result is false, so a caller has to look at the
        // result before it uses the text.
        status = m_workerStatus;
        return m_hasWorker;
    }
    bool isSyncWorkerRunning() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hasWorker && m_workerRunning;
    }
    bool hasOfflineFilesManager() override { return offlineManager; }
    // Setting offlineActive alone has no effect; offlineManager must be true as well.
    bool isOfflineFilesManagerActive() override { return offlineManager && offlineActive; }

    // Declared before the databases on purpose: members are destroyed in reverse order, so both
    // databases are gone before their folder is.
    TempDir dir;
    Varmel::Sync::FSSyncDB syncDB;
    Varmel::Sync::FOOfflineDB offlineDB;

private:
    std::mutex m_mutex;
    // An "ipcport" of 0 lets the system choose a free port, so tests do not compete for a fixed
    // one.
    Record m_settings{{"ipcport", "0"}, {"RMC_CLIENT_ID", "0f8fad5b-d9cb-469f-a165-70867728950e"}};
    std::shared_ptr<FSBrowserDataStore> m_store;
    RecordList m_serverStatus;
    bool m_hasWorker = false;
    std::string m_workerStatus = "Idle";
    bool m_workerRunning = false;
};

} // namespace FerryTest
