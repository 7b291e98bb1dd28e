// The controller's view for the local web service, and the status, overlay
// and dashboard queries that a desktop user interface asks of it. The
// queries are answered by the service's query classes over that view, so a
// request and a direct call give the same answer.
#include "app/AppRunnerWebController.h"

#include "app/Custom.h"
#include "app/FSAppRunner.h"
#include "localweb/DashboardQueries.h"
#include "localweb/LoginImages.h"
#include "localweb/OverlayStatus.h"
#include "localweb/UpdateCheck.h"
#include "worker/FSBrowserDataStore.h"

namespace Varmel {
namespace Sync {

// ---- The view ----

RecordList AppRunnerWebController::getSettings()
{
    return m_runner.getSettings();
}

std::string AppRunnerWebController::getSyncFolder()
{
    return m_runner.getSyncFolder();
}

std::string AppRunnerWebController::getNetworkFolderName()
{
    return m_runner.getNetworkFolderName();
}

std::string AppRunnerWebController::getTeamFolderName()
{
    return m_runner.getTeamFolderName();
}

std::string AppRunnerWebController::getTeamFolderAccount()
{
    return m_runner.getTeamFolderAccount();
}

std::string AppRunnerWebController::getProfileName()
{
    return m_runner.getProfileName();
}

std::string AppRunnerWebController::getServerURL()
{
    return m_runner.getServerURL();
}

std::string AppRunnerWebController::getAPILevel()
{
    return m_runner.getAPILevel();
}

std::string AppRunnerWebController::getPackedCookies()
{
    return m_runner.getPackedCookies();
}

Data::VariantRow AppRunnerWebController::getClientConfig()
{
    return m_runner.getClientConfig();
}

std::string AppRunnerWebController::getDataDirectory()
{
    return m_runner.getDataDirectory();
}

bool AppRunnerWebController::IsDocumentEditOnlyModeSelected()
{
    return m_runner.IsDocumentEditOnlyModeSelected();
}

RecordList AppRunnerWebController::getTimeActiveSettings()
{
    return m_runner.getTimeActiveSettings();
}

int AppRunnerWebController::getUploadBW()
{
    // The view promises an int whatever type the runner counts in, so the cast makes the
    // conversion explicit; a value outside the range of int does not come through intact. The
    // download limit is converted the same way.
    return static_cast<int>(m_runner.getUploadBW());
}

int AppRunnerWebController::getDownloadBW()
{
    return static_cast<int>(m_runner.getDownloadBW());
}

bool AppRunnerWebController::advancedOfflineSync()
{
    return m_runner.advancedOfflineSync();
}

// Unlike the getters, this call and the next two set the runner to work. They return nothing, so
// the caller gets no result to test.
void AppRunnerWebController::checkForFSChanges()
{
    m_runner.checkForFSChanges();
}

void AppRunnerWebController::fileChanged()
{
    m_runner.fileChanged();
}

void AppRunnerWebController::runAllOfflineJobs()
{
    m_runner.runAllOfflineJobs();
}

FSSyncDB& AppRunnerWebController::getSyncDB()
{
    // A reference cannot say "no database", so the runner must hold one when this is called.
    // Ownership stays with the runner; a caller must not keep the reference beyond the database's
    // life.
    return *m_runner.getSyncDB();
}

FOOfflineDB& AppRunnerWebController::getOfflineDB()
{
    // The same precondition holds here, separately: the runner tests its two databases for null
    // independently, so having one does not prove the other.
    return *m_runner.getOfflineDB();
}

bool AppRunnerWebController::showLocks()
{
    return m_runner.showLocks();
}

bool AppRunnerWebController::withBrowserDataStore(const std::function<void(FSBrowserDataStore&)>& use)
{
    return m_runner.withBrowserDataStore(use);
}

RecordList AppRunnerWebController::getServerStatus()
{
    return m_runner.getServerStatus();
}

bool AppRunnerWebController::isScheduleActive()
{
    return m_runner.IsSyncActiveDuringTACHours();
}

bool AppRunnerWebController::isNewVersionAvailable()
{
    return m_runner.isNewVersionAvailable();
}

void AppRunnerWebController::setNewVersionAvailable()
{
    m_runner.setNewVersionAvailable();
}

// Two results come back: the text through status and the answer as the return value, both exactly
// as the runner gives them.
bool AppRunnerWebController::getWorkerSyncStatus(std::string& status)
{
    return m_runner.getWorkerSyncStatus(status);
}

bool AppRunnerWebController::isSyncWorkerRunning()
{
    return m_runner.isRunning();
}

bool AppRunnerWebController::hasOfflineFilesManager()
{
    return m_runner.isOfflineManagerRunning();
}

bool AppRunnerWebController::isOfflineFilesManagerActive()
{
    return m_runner.isOfflineManagerActive();
}

// ---- The controller's queries ----

LocalWebController& FSAppRunner::webController()
{
    // Every overlay, dashboard, login image and update call below goes through this dereference,
    // so the view must exist before the first of them.
    return *m_webController;
}

// True says only that the callback ran, not that its work succeeded; false means there was no
// store and the callback was not called. An exception from the callback reaches the caller, and
// the scoped lock is released on the way.
bool FSAppRunner::withBrowserDataStore(const std::function<void(FSBrowserDataStore&)>& use)
{
    // The store keeps its listing cache without a lock of its own; the copy
    // of the pointer keeps it alive while a stop releases it.
    Poco::FastMutex::ScopedLock lock(m_browserUseMutex);
    // Fetched after the lock is taken, so a caller that had to wait gets the store of its own
    // turn, or none if it was released meanwhile.
    std::shared_ptr<FSBrowserDataStore> store = getBrowserDataStore();
    if (!store)
        return false;
    // The mutex is held for the whole callback, so a slow one delays every other user of the
    // store. Poco's FastMutex is not recursive: the callback must not call withBrowserDataStore
    // again, directly or through the view.
    use(*store);
    return true;
}

std::string FSAppRunner::getOverlayForPath(const std::string& localPath, bool refreshListing)
{
    // The query object lives for this one call and the text is returned by value, so nothing in
    // the result depends on the temporary.
    return OverlayStatus(webController()).getOverlayForPath(localPath, refreshListing);
}

std::string FSAppRunner::getLockStatus(const std::string& serverParent, const std::string& name, bool refreshListing)
{
    return OverlayStatus(webController()).getLockStatus(serverParent, name, refreshListing);
}

std::string FSAppRunner::getSyncStatus()
{
    // Both databases are dereferenced before the query starts, so both must be open for each
    // dashboard call, whichever of them its figures come from.
    return DashboardQueries(webController(), *m_syncDB, *m_offlineDB).getSyncStatus();
}

std::string FSAppRunner::getSyncStatusForUI()
{
    return DashboardQueries(webController(), *m_syncDB, *m_offlineDB).getSyncStatusForUI();
}

int FSAppRunner::getErrorCountForMainDash(const std::string& kind)
{
    return DashboardQueries(webController(), *m_syncDB, *m_offlineDB).getErrorCountForMainDash(kind);
}

int FSAppRunner::getConflictFilesCountForMainDash()
{
    return DashboardQueries(webController(), *m_syncDB, *m_offlineDB).getConflictFilesCountForMainDash();
}

int FSAppRunner::getRealtimeIgnoredFiles()
{
    return DashboardQueries(webController(), *m_syncDB, *m_offlineDB).getRealtimeIgnoredFiles();
}

std::string FSAppRunner::UpdateStatsForMainDash()
{
    return DashboardQueries(webController(), *m_syncDB, *m_offlineDB).UpdateStatsForMainDash();
}

void FSAppRunner::downloadLoginImage()
{
    // No outcome is returned, so a caller cannot tell from this call whether a picture was stored.
    LoginImages::downloadLoginImage(webController());
}

bool FSAppRunner::checkForUpdates(std::string& downloadUrl)
{
    // The address to ask is the program-wide Custom::gUpdateURL, not one the caller chooses;
    // downloadUrl is passed by reference for the check to fill in.
    return UpdateCheck::checkForUpdates(webController(), Custom::gUpdateURL, downloadUrl);
}

} // namespace Sync
} // namespace Varmel
