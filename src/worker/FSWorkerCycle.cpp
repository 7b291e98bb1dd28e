// The worker's loop: one turn waits at most 5 s for a wake-up, decides
// whether a local scan is due, takes the change list of a finished scan,
// polls the server on its schedule (server to local, then, when local changes
// wait, local to server and server to local again) and starts the next scan
// once nothing is pending. No scan runs and nothing is uploaded before the
// server has accepted a folder list, status set or delta.
#include "worker/FSWorker.h"

#include <vector>
#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include "core/SyncSettingDefaults.h"
#include "scan/DirChangeNotification.h"
#include "scan/FolderCacheActivity.h"
#include "store/FSSyncDB.h"
#include "worker/CaughtException.h"
#include "worker/ForceDirChangeNotification.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const long WAKE_UP_MILLISECONDS = 5000;
// While a scan runs the wait is taken in slices: the scan's end wakes only a
// loop that is already waiting, and one that ends just before the wait starts
// would otherwise be seen a whole wait later.
const long SCAN_WATCH_MILLISECONDS = 250;
const long long UNSYNCED_CHECK_SECONDS = 10800;
const long long CONFLICT_REMINDER_SECONDS = 6000;

long long secondsBetween(const Poco::Timestamp& earlier, const Poco::Timestamp& later)
{
    return (later - earlier) / Poco::Timestamp::resolution();
}

} // namespace

bool FSWorker::runOnce()
{
    if (m_stop)
        return false;
    Poco::AutoPtr<Poco::Notification> notification(waitForWork());
    if (m_stop)
        return false;
    try
    {
        takeNotification(notification.get());
        requestScanByAge();
        recheckCrossedPlacements();
        m_syncDB->setIgnoredFileCount(0, true);
        const Poco::Timestamp now = m_services.clock->now();
        if (secondsBetween(m_lastUnsyncedCheckTime, now) > UNSYNCED_CHECK_SECONDS)
        {
            checkForUnsynced();
            m_lastUnsyncedCheckTime = now;
        }
        // While a scan runs the worker neither polls nor starts another scan.
        if (m_folderCheckActivity && !m_folderCheckActivity->hasEnded())
            return !m_stop;
        harvestFolderCheckActivity();
        pollServer();
        if (m_stop)
            return false;
        requestRescansDue();
        decideOnScan();
    }
    catch (...)
    {
        // The loop goes on to the next turn even when this line cannot be
        // written: out of here, an exception would end the sync thread.
        Util::quietly([] { syncLog().error("run" + caughtExceptionText()); });
    }
    return !m_stop;
}

Poco::Notification* FSWorker::waitForWork()
{
    if (!m_folderCheckActivity)
        return m_services.clock->waitForNotification(m_queue, WAKE_UP_MILLISECONDS);
    // A scan that ended since the last turn is taken now.
    if (m_folderCheckActivity->hasEnded())
        return m_services.clock->waitForNotification(m_queue, 0);
    for (long waited = 0; waited < WAKE_UP_MILLISECONDS; waited += SCAN_WATCH_MILLISECONDS)
    {
        Poco::Notification* notification = m_services.clock->waitForNotification(m_queue, SCAN_WATCH_MILLISECONDS);
        if (notification || m_stop || m_folderCheckActivity->hasEnded())
            return notification;
    }
    return nullptr;
}

void FSWorker::takeNotification(Poco::Notification* notification)
{
    if (dynamic_cast<ForceDirChangeNotification*>(notification))
    {
        syncLog().trace("--> Force Dir Change Notification...");
        m_scanRequested = true;
    }
    else if (dynamic_cast<DirChangeNotification*>(notification))
    {
        if (m_ignoreFileChangeNotifications)
            syncLog().trace("Ignoring File Change Notification...");
        else
            m_scanRequested = true;
    }
}

void FSWorker::requestScanByAge()
{
    long long threshold = 0;
    if (m_totalSecsWithoutScan == -1)
        threshold = Defs::DEFAULT_SECONDS_WITHOUT_SCAN;
    else if (m_totalSecsWithoutScan > 0)
        threshold = m_totalSecsWithoutScan;
    else
        return;
    if (m_scanRequested || m_ignoreFileChangeNotifications || !m_queue.empty())
        return;
    const long long seconds = secondsBetween(m_lastScanTime, m_services.clock->now());
    if (seconds <= threshold)
        return;
    syncLog().trace("===> Starting Manual FS Scan ===> Time without scan: " + std::to_string(seconds) +
                    " Config: " + std::to_string(threshold));
    m_scanRequested = true;
}

void FSWorker::harvestFolderCheckActivity()
{
    if (!m_folderCheckActivity || m_stop)
        return;
    if (m_folderCheckActivity->changesDetected())
    {
        m_localChangesPending = true;
        m_sendList.clear();
        m_folderCheckActivity->getChangeList(m_sendList);
    }
    if (m_folderCheckActivity->changesLimited() || m_folderCheckActivity->reScanDueToRename())
        m_scanRequested = true;
    noteHeldRemovalsGone(*m_folderCheckActivity);
    // An ended body leaves its thread at once; waiting for that is not a stop.
    m_folderCheckActivity->activity().wait();
    dropFolderCheckActivity(false);
    putSyncStatus("Idle");
    // The scan cleared the warnings of the last check: an item at the top of
    // the sync root is named from the first scan on, not hours later.
    checkForUnsynced();
    m_lastUnsyncedCheckTime = m_services.clock->now();
}

int FSWorker::pollWait() const
{
    // Pending local changes shorten the normal interval to a second, never a penalty.
    return m_localChangesPending && m_pollInterval == m_syncFrequency ? 1 : m_pollInterval.load();
}

int FSWorker::secondsToNextPoll() const
{
    const long long left = pollWait() - secondsBetween(m_lastPollTime, m_services.clock->now());
    return left > 0 ? static_cast<int>(left) : 0;
}

void FSWorker::pollServer()
{
    Poco::Logger& log = syncLog();
    const Poco::Timestamp now = m_services.clock->now();
    if (secondsBetween(m_lastPollTime, now) <= pollWait() || m_stop)
        return;

    m_pollInterval = m_syncFrequency;
    m_lastPollTime = now;
    const bool ok = doSyncFromServer();
    bool sent = false;
    if (ok && !m_stop)
    {
        if (m_deltaList.empty() && !m_sendList.empty())
        {
            doSyncToServer();
            doSyncFromServer();
            sent = true;
        }
        m_localChangesPending = false;
    }
    else if (ok)
        m_localChangesPending = false;

    if (!sent && !m_sendList.empty())
    {
        // The server still had work, or its pass failed: these changes were
        // not sent. The list is dropped with every poll, so a new scan finds
        // them again once nothing is pending.
        log.debug("Local changes not sent in this poll, a new scan will find them again");
        m_scanRequested = true;
    }
    remindOfConflicts();
    m_sendList.clear();
    m_deltaList.clear();
    putSyncStatus("Idle");
}

void FSWorker::remindOfConflicts()
{
    std::vector<FSActivityPtr> conflicts;
    m_syncDB->activityCollectionGet(conflicts, FSActivity::TypeConflict);
    const Poco::Timestamp now = m_services.clock->now();
    if (conflicts.empty() || secondsBetween(m_lastConflictReminderTime, now) <= CONFLICT_REMINDER_SECONDS)
        return;
    const std::string text = std::to_string(conflicts.size()) +
                             " conflict file(s) found. Please resolve them so that they are synced to server";
    uiPostEvent(4, text, 0, false);
    m_lastConflictReminderTime = now;
    syncLog().information(text);
}

void FSWorker::decideOnScan()
{
    if (m_rescanRequested)
    {
        // Changes found before the login wait for their own poll first.
        if (m_localChangesPending)
            return;
        m_scanRequested = true;
        m_rescanRequested = false;
    }
    else if (m_localChangesPending || !m_scanRequested)
        return;
    if (m_stop)
        return;
    syncLog().trace("Requesting another FS Scan");
    restartFolderCheckActivity();
}

void FSWorker::loginRefused()
{
    m_authenticated = false;
    Poco::Logger::root().error("Authentication Failed or Bad 2FA code or Bad Device Auth Code");
    uiPostEvent(4, "Login Failed, relogin", 2, false);
    uiPostEvent(7, "", 0, false);
}

bool FSWorker::doSyncToServer()
{
    if (!m_folderListReceived)
        return false;
    bool result = false;
    if (m_connector && m_connector->isAuthenticated())
    {
        if (m_stop)
            return false;
        if (m_authenticated)
        {
            putSyncStatus("Sending Files...");
            result = doSendFiles();
            uiPostEvent(13, "Uploading Changes", 0, false);
            if (m_stop)
                return false;
        }
    }
    else
    {
        m_authenticated = false;
        if (m_stop)
            return false;
    }
    putSyncStatus("Idle");
    m_lastPollTime = m_services.clock->now();
    if (m_authenticated)
        return result;
    const LoginOutcome outcome = loginAgain(false);
    return outcome == LoginOutcome::Refused || outcome == LoginOutcome::TimedOut ? false : result;
}

} // namespace Sync
} // namespace Varmel
