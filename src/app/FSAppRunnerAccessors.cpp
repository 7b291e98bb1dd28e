// The controller's small queries and setters, and the requests it forwards to
// the offline files manager and the sync worker.
#include "app/FSAppRunner.h"

#include <Poco/Logger.h>

#include "app/AppVersion.h"
#include "app/SettingsCrypto.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflineFilesManager.h"
#include "offline/OfflineJobNotification.h"
#include "store/FSSyncDB.h"
#include "worker/FSWorker.h"

namespace Varmel {
namespace Sync {

// Answers questions about settings and workers, and passes requests on to the objects that do the
// work. Settings come either from members of the controller or from the "config" section of the
// sync database. Methods that use the sync worker or the offline manager first take their own
// shared pointer, so the object outlives the call even if a shutdown drops the controller's
// pointer meanwhile. Offline jobs are not run here but become notifications on the manager's
// queue, where postJobsWhere picks the stored jobs and postOfflineRequest posts them. A missing
// worker or database is a normal state and is checked before use.
std::string FSAppRunner::currentBuildVersion()
{
    return BUILD_VERSION;
}

bool FSAppRunner::advancedOfflineSync()
{
    return m_advancedOffline;
}

std::string FSAppRunner::getSyncFolder()
{
    return settingCopy(m_syncPath);
}

std::string FSAppRunner::getNetworkFolderName()
{
    return configValue("networkfoldername", "Network Folders");
}

std::string FSAppRunner::getTeamFolderName()
{
    return configValue("teamfoldername", "Team Folders");
}

std::string FSAppRunner::getTeamFolderAccount()
{
    return configValue("teamfolderaccount", "");
}

std::string FSAppRunner::getSyncLogFolder()
{
    return m_syncLogFolder;
}

bool FSAppRunner::isRunning()
{
    boost::shared_ptr<FSWorker> worker = getSyncWorker();
    return worker && worker->isRunning();
}

bool FSAppRunner::isOfflineManagerRunning()
{
    // True as soon as startupLocked has stored the manager, which is before its startup() is
    // called, and until shutdownLocked swaps it out. isOfflineManagerActive goes further and asks
    // the manager itself.
    return getOfflineFilesManager() != nullptr;
}

bool FSAppRunner::isOfflineManagerActive()
{
    boost::shared_ptr<FOOfflineFilesManager> manager = getOfflineFilesManager();
    return manager && manager->isActive();
}

bool FSAppRunner::getWorkerSyncStatus(std::string& status)
{
    boost::shared_ptr<FSWorker> worker = getSyncWorker();
    // On false the caller's status string keeps its old content, so test the result before using
    // it.
    if (!worker)
        return false;
    status = worker->getSyncStatus();
    return true;
}

std::string FSAppRunner::getAPILevel()
{
    // The return value is copied before the lock is released, so the caller gets its own string
    // and needs no lock to read it.
    Poco::ScopedLock<Poco::Mutex> lock(m_serverStatusMutex);
    return m_apiLevel;
}

std::string FSAppRunner::getCurrentLanguage()
{
    return settingCopy(m_language);
}

void FSAppRunner::setBackupPath(const std::string& path)
{
    setSetting(m_backupPath, path);
}

std::string FSAppRunner::getBackupPath()
{
    return settingCopy(m_backupPath);
}

std::string FSAppRunner::getDataDirectory()
{
    return m_dataPath;
}

bool FSAppRunner::showNotifications()
{
    // The setting is stored in the negative, hence the inversion: a stored true means that no
    // notifications are shown.
    return !settingCopy(m_disableNotifications);
}

bool FSAppRunner::showAllErrorNotifications()
{
    return m_showAllErrorNotifications;
}

bool FSAppRunner::showLocks()
{
    return m_showLocks;
}

bool FSAppRunner::getRMCSet()
{
    return m_rmcSet;
}

void FSAppRunner::WriteToRegistry(const std::string&)
{
    // There is no registry on this platform.
}

bool FSAppRunner::IsDocumentEditOnlyModeSelected()
{
    // Only the exact text "1" selects the mode. A value such as "true" reads as off, and so does a
    // missing database.
    return m_syncDB && m_syncDB->getConfigValue("config", "documenteditonly", "0") == "1";
}

void FSAppRunner::setDocumentEditOnlyMode(std::string value)
{
    // The text is stored as given, without a check, so callers must pass "1" to switch the mode
    // on.
    if (m_syncDB)
        m_syncDB->setConfigValue("config", "documenteditonly", value);
}

bool FSAppRunner::isNewVersionAvailable()
{
    return m_updateAvailable;
}

void FSAppRunner::setNewVersionAvailable()
{
    m_updateAvailable = true;
}

std::string FSAppRunner::getInteropSalt()
{
    return m_interopSalt;
}

std::string FSAppRunner::getInteropIV()
{
    return m_interopIV;
}

std::string FSAppRunner::encryptForCompanions(const std::string& plain, const std::string& passphrase)
{
    return encryptAESInterOp(plain, passphrase, m_interopSalt, m_interopIV);
}

// ---- Requests for the workers ----

void FSAppRunner::postOfflineRequest(int command, const FOOfflineJobData* job)
{
    boost::shared_ptr<FOOfflineFilesManager> manager = getOfflineFilesManager();
    if (!manager)
        return;
    // Commands that concern no single job pass null and get a default-constructed record, so the
    // notification has job data in either case. The queue takes over the new notification, which
    // is why nothing here deletes it.
    manager->queue().enqueueNotification(
        new OfflineJobNotification(command, job ? *job : FOOfflineJobData()));
}

void FSAppRunner::addOfflineJob(boost::shared_ptr<FOOfflineJobData> job)
{
    // Without this test a null job would still be posted as RunJob, carrying an empty record.
    if (job)
        postOfflineRequest(OfflineJobNotification::RunJob, job.get());
}

void FSAppRunner::clearAllOfflineJobs()
{
    postOfflineRequest(OfflineJobNotification::ClearAll, nullptr);
}

void FSAppRunner::runManual()
{
    postOfflineRequest(OfflineJobNotification::RunManual, nullptr);
}

void FSAppRunner::postJobsWhere(bool (*selected)(const FOOfflineJobData&))
{
    // Saves the database read when nobody could take the jobs. The manager may still go away
    // during the loop, so postOfflineRequest fetches it again for each job and drops the request
    // if it is gone.
    if (!getOfflineFilesManager() || !m_offlineDB)
        return;
    std::vector<FOOfflineJobDataPtr> jobs;
    // Requests are queued in the order in which the database returns the records.
    m_offlineDB->getAllFOJobRecordSortedByOldestLastRun(jobs);
    for (const FOOfflineJobDataPtr& job : jobs)
        if (job && selected(*job))
            postOfflineRequest(OfflineJobNotification::RunJob, job.get());
}

void FSAppRunner::runAllOfflineJobs()
{
    // Real-time jobs are left out here; syncRealtimeJobs passes their paths to the sync database
    // instead.
    postJobsWhere([](const FOOfflineJobData& job) { return job.schedule != "realtime"; });
}

void FSAppRunner::runAllNetworkFolderJobs()
{
    postJobsWhere([](const FOOfflineJobData& job) {
        return job.syncType == FOOfflineJobData::SyncNetworkFolder ||
               job.syncType == FOOfflineJobData::SyncDownloadOnly;
    });
}

void FSAppRunner::runAllBackupFolderJobs()
{
    postJobsWhere([](const FOOfflineJobData& job) { return job.syncType == FOOfflineJobData::SyncBackup; });
}

void FSAppRunner::confirmDelete(bool approved, int count)
{
    Poco::Logger& root = Poco::Logger::root();
    boost::shared_ptr<FSWorker> worker = getSyncWorker();
    if (approved)
    {
        if (!worker)
            return;
        root.debug("############ DELETE APPROVED for DELETE APPROVAL REQUESTED " + std::to_string(count));
        worker->changesApproved(count);
        return;
    }
    root.debug("############ Begin Reset Sync Data for Delete Refresh");
    // A refusal resets the stored data only while no worker is held, so the data is not cleared
    // under a worker that uses it. With a worker present the call ends here, and the worker has to
    // be shut down first for the reset to happen.
    if (worker || !m_syncDB)
        return;
    try
    {
        m_syncDB->resetSyncData(true);
    }
    catch (...)
    {
        // A reset that fails leaves the data as it was; the next start retries.
    }
}

void FSAppRunner::checkForFSChanges()
{
    // The pointer declared in the condition lives until the call has returned, which keeps the
    // worker alive that long.
    if (boost::shared_ptr<FSWorker> worker = getSyncWorker())
        worker->checkForFSChanges();
}

void FSAppRunner::fileChanged()
{
    if (boost::shared_ptr<FSWorker> worker = getSyncWorker())
        worker->fileChanged();
}

void FSAppRunner::syncRealtimeJobs()
{
    if (!m_offlineDB || !m_syncDB)
        return;
    std::vector<FOOfflineJobDataPtr> jobs;
    m_offlineDB->getAllFOJobRecord(jobs);
    std::vector<std::string> paths;
    for (const FOOfflineJobDataPtr& job : jobs)
        if (job && job->schedule == "realtime")
            paths.push_back(job->remotePath);
    // Called even when no job is real-time. The database then receives an empty list, so it also
    // hears about the removal of the last such job.
    m_syncDB->updateExternalPaths(paths);
}

int computeFreeDiskSpaceForInstall(const std::string&, std::string&)
{
    return 0;
}

} // namespace Sync
} // namespace Varmel
