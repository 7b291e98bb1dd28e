#pragma once
// The controller as the local web service and its status, overlay and
// dashboard queries see it. The controller's own accessors keep their
// shapes (shared database pointers, limits as long), so this view adapts
// them rather than the controller deriving from the interface itself.
#include "localweb/LocalWebController.h"

namespace Varmel {
namespace Sync {

class FSAppRunner;

class AppRunnerWebController : public LocalWebController
{
public:
    explicit AppRunnerWebController(FSAppRunner& runner) : m_runner(runner) {}

    RecordList getSettings() override;
    std::string getSyncFolder() override;
    std::string getNetworkFolderName() override;
    std::string getTeamFolderName() override;
    std::string getTeamFolderAccount() override;
    std::string getProfileName() override;
    std::string getServerURL() override;
    std::string getAPILevel() override;
    std::string getPackedCookies() override;
    Data::VariantRow getClientConfig() override;
    std::string getDataDirectory() override;
    bool IsDocumentEditOnlyModeSelected() override;
    RecordList getTimeActiveSettings() override;
    int getUploadBW() override;
    int getDownloadBW() override;
    bool advancedOfflineSync() override;

    void checkForFSChanges() override;
    void fileChanged() override;
    void runAllOfflineJobs() override;

    FSSyncDB& getSyncDB() override;
    FOOfflineDB& getOfflineDB() override;
    bool showLocks() override;
    bool withBrowserDataStore(const std::function<void(FSBrowserDataStore&)>& use) override;
    RecordList getServerStatus() override;
    bool isScheduleActive() override;
    bool isNewVersionAvailable() override;
    void setNewVersionAvailable() override;

    bool getWorkerSyncStatus(std::string& status) override;
    bool isSyncWorkerRunning() override;
    bool hasOfflineFilesManager() override;
    bool isOfflineFilesManagerActive() override;

private:
    FSAppRunner& m_runner;
};

} // namespace Sync
} // namespace Varmel
