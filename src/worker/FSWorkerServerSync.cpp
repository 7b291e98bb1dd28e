// The server-to-local half of a sync cycle: the folder list, then for every
// folder whose status set changed its delta, downloads and end-sync, repeated
// while the server hands its changes out page by page; and logging in again
// when one of the requests logged the worker out.
#include "worker/FSWorker.h"

#include <Poco/Logger.h>
#include "connector/RequestAbort.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "scan/DirChangeNotification.h"
#include "store/FSSyncDB.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

bool FSWorker::doSyncFromServer()
{
    Poco::Logger& log = syncLog();
    putSyncStatus("Checking Server...");
    bool accepted = false;
    m_passRecords = 0;
    m_placedInRemoved.clear();
    m_removalsTakenIn.clear();
    if (!m_connector || !m_connector->isAuthenticated())
        m_authenticated = false;
    else if (m_authenticated)
    {
        putSyncStatus("Getting Server Sync Level...");
        m_syncFolders.clear();
        m_downloadFailureNotified = false;
        m_waiting.newSweep();
        if (m_syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1")
            doGetSyncFolderStatusSet(accepted);
        else if (doGetSyncFolderList(accepted) && m_removeUnshared)
            cleanOldSyncFolders();
        const bool listed = accepted;

        if (m_syncFolders.empty())
            log.trace("ALL OK: Skipping Server Sync");
        // The folder steps may not change the list they walk.
        const FolderList folders = m_syncFolders;
        for (const auto& folder : folders)
            syncFolderFromServer(folder.first, folder.second, accepted);
        // A pass that read all the server had to say.
        if (listed && m_authenticated && !m_stop)
            recheckHeldUploads();
    }

    {
        Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
        m_uploadedList.clear();
        m_sentVersions.clear();
    }
    m_renamedFolders.clear();
    m_renamedFoldersFrom.clear();
    m_waiting.forgetRenames();
    forgetFoldersToldBack();
    if (!m_placedInRemoved.empty())
        tellFoldersBack(m_placedInRemoved, removalsWaitForApproval());
    // Entries still waiting when no delta was asked for (see doGetSyncDelta).
    flushActivities();
    // The parsed answers and their records are gone by now, but their pages
    // stay with the process unless handed back.
    if (m_passRecords >= RETURN_MEMORY_RECORDS)
        returnFreedMemory();
    putSyncStatus("Idle");

    if (!m_authenticated)
    {
        const LoginOutcome outcome = loginAgain(true);
        if (outcome == LoginOutcome::Refused || outcome == LoginOutcome::TimedOut)
            return false;
    }
    m_lastServerSyncTime = m_services.clock->now();
    if (m_folderListReceived && m_initialScanPending)
    {
        m_queue.enqueueNotification(new DirChangeNotification);
        m_initialScanPending = false;
        m_rescanRequested = false;
    }
    return accepted;
}

std::string FSWorker::mergeRetryKey(const std::string& folder)
{
    return "merge " + folder;
}

void FSWorker::syncFolderFromServer(const std::string& folder, bool skipDetect, bool& accepted)
{
    Poco::Logger& log = syncLog();
    if (!m_retries.due(mergeRetryKey(folder), m_services.clock->now()))
    {
        // Its changes could not be merged lately: the folder waits for its
        // next try and holds back no other folder, nor the upload pass.
        log.debug("Skipping " + folder + " until its next try: its changes could not be merged");
        return;
    }
    accepted = false;
    bool deltaOk = false;
    m_keepStatusSet = false;
    m_heldInStep = 0;
    // Never synced here: until a pass of it is stored up to the server's
    // full status set, its passes bring what the server held.
    std::string stored;
    if (m_syncDB->getStatusSet(folder, stored) && stored.empty())
        m_catchingUp.insert(folder);
    if (!m_stop)
    {
        putSyncStatus("Getting Server Delta Changes ...");
        m_loneWriter.folderPassStarts();
        deltaOk = doGetSyncDelta(folder, accepted);
        if (accepted)
            m_waiting.folderFetched(folder);
        if (deltaOk && !m_stop)
        {
            putSyncStatus("Getting changes from the server...");
            accepted = doDownloadFiles(folder, skipDetect);
            uiPostEvent(13, "Getting Changes from the server", 0, false);
            deltaOk = true;
        }
        // An accepted answer without work still runs the end-sync, which
        // stores the folder's new status set.
        if (accepted && !m_stop)
        {
            putSyncStatus("Moving Files to Sync Folder...");
            accepted = doEndSync(folder);
            uiPostEvent(13, "Processing Changes", 0, false);
        }
    }
    for (;;)
    {
        log.debug("-- After Initial Sync: " + folder + " Local Status: " + m_remoteStatus +
                  " RemoteSyncStatus: " + m_remoteFullStatusSet);
        // A kept status set would fetch the same round again.
        if (m_stop || !deltaOk || !accepted || m_remoteStatus == m_remoteFullStatusSet || m_keepStatusSet)
            return;
        log.debug("Sync status incomplete, get next round of server changes");
        deltaOk = continueServerSync(folder, skipDetect, accepted);
    }
}

bool FSWorker::continueServerSync(const std::string& folder, bool skipDetect, bool& accepted)
{
    if (m_stop)
        return true;
    putSyncStatus("Getting Server Changes ...");
    if (!doGetSyncDelta(folder, accepted))
        return false;
    if (m_stop)
        return true;
    putSyncStatus("Getting changes from the server...");
    const bool downloaded = doDownloadFiles(folder, skipDetect);
    uiPostEvent(13, "Getting Changes from the server", 0, false);
    if (!downloaded)
        return false;
    if (m_stop)
        return true;
    putSyncStatus("Moving Files to Sync Folder...");
    accepted = doEndSync(folder);
    uiPostEvent(13, "Processing Changes", 0, false);
    return true;
}

FSWorker::LoginOutcome FSWorker::loginAgain(bool serverHalf)
{
    Poco::Logger& root = Poco::Logger::root();
    if (!m_connector)
        return LoginOutcome::Failed;
    // A request the stop cut short logged nobody out: no login is tried.
    if (stopping())
        return LoginOutcome::Failed;
    // Called once a request has logged the worker out. The connector may
    // still count itself logged in with a session the server has dropped
    // (an expired session answers 401), so it always logs in anew: otherwise
    // every later request would be refused for the same session.
    m_connector->Authenticate(true, true);
    if (m_connector->isAuthenticated())
    {
        m_rescanRequested = true;
        m_authenticated = true;
        root.trace("Authenticated OK");
        m_pollInterval = m_syncFrequency;
        postLoginOutcome("", 0);
        return LoginOutcome::LoggedIn;
    }
    if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
        m_connector->isDevAuthInvalidCode())
    {
        m_authenticated = false;
        if (serverHalf)
            m_pollInterval = backOffInterval(20);
        root.error(serverHalf ? "Authenticated Failed or bad 2FA code or bad Device Auth Code"
                              : "Authenticated Failed or Bad 2FA code or bad Device Auth Code");
        uiPostEvent(4, "Login Failed, relogin", 2, false);
        uiPostEvent(7, "", 0, false);
        // The server half that follows the local one in the same poll meets
        // the refusal again and sets the pause that is then told.
        if (serverHalf)
            postLoginOutcome("", secondsToNextPoll());
        return LoginOutcome::Refused;
    }
    if (m_connector->isDevAuthSessionTimeout())
    {
        m_authenticated = false;
        if (serverHalf)
            m_pollInterval = backOffInterval(20);
        root.error("Device Auth Code Session Timeout");
        uiPostEvent(4, "Device Session Timedout, relogin", 2, false);
        uiPostEvent(8, "", 0, false);
        return LoginOutcome::TimedOut;
    }
    const std::string errorClass = m_connector->getLastErrorClass();
    const std::string error = m_connector->getLastError();
    // A login the stop cut short is no failure to tell.
    Quellstor::RequestAbort::logFailure(syncLog(), " Authenticate Failed.. " + error + " Exception: " + errorClass);
    m_pollInterval = backOffInterval(4);
    postLoginOutcome(error, secondsToNextPoll());
    const Poco::DateTime now(m_services.clock->now());
    if (!stopping() && !containsNetworkException(errorClass) &&
        (now - m_lastLoginFailureDisplayTime).totalMinutes() >= 60)
    {
        m_lastLoginFailureDisplayTime = now;
        reportError("Failed to Login! " + error, "", "", FSActivity::TypeSyncError, true);
    }
    return LoginOutcome::Failed;
}

void FSWorker::postLoginOutcome(const std::string& cause, int nextTry)
{
    // The program's stop cuts the requests under way before it stops the
    // worker: a login it cut says nothing about the server.
    if (!m_connector || Quellstor::RequestAbort::aborted())
        return;
    if (m_connector->isAuthenticated())
        uiPostEvent(LOGIN_ACCEPTED_EVENT, Util::addressWithoutUser(setting(Quellstor::URL_KEY)), 0, false);
    else if (m_connector->isBadLogin())
        uiPostEvent(LOGIN_REFUSED_EVENT, setting(Quellstor::PROFILE_KEY), nextTry, false);
    // A second factor or a device code is asked for by events of their own.
    else if (!m_connector->is2FARequired() && !m_connector->isDevAuthCodeRequired() &&
             !m_connector->isDevAuthInvalidCode() && !m_connector->isDevAuthSessionTimeout())
        uiPostEvent(SERVER_UNREACHABLE_EVENT, Util::addressWithoutUser(setting(Quellstor::URL_KEY)) + "\n" + cause,
                    nextTry, false);
}

} // namespace Sync
} // namespace Varmel
