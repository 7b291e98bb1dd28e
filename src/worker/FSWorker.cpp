// Construction, start-up and shut-down, the status text, the wake-ups, the
// loop skeleton, the scan restart, the HTTP session set-up and the lock
// refresher hooks of the sync worker.
#include "worker/FSWorker.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/ThreadPool.h>
#include "core/QuellstorDefs.h"
#include "core/SyncSettingDefaults.h"
#include "scan/DirChangeNotification.h"
#include "scan/FolderCacheActivity.h"
#include "scan/FSMonitor.h"
#include "scan/FSUtil.h"
#include "scan/ScanFileSystem.h"
#include "store/FSSyncDB.h"
#include "worker/ForceDirChangeNotification.h"
#include "worker/RefreshLockActivity.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

Poco::DateTime FSWorker::m_lastLoginFailureDisplayTime(1970, 1, 1);

namespace {

// However often an item has failed, it is tried again at least this often.
const long long RETRY_PAUSE_CAP_SECONDS = 3600;

// The value held at the ends of an int's range rather than cut to its low bits.
int clampToInt(long long value)
{
    return static_cast<int>(std::max<long long>(std::numeric_limits<int>::min(),
                                                std::min<long long>(std::numeric_limits<int>::max(), value)));
}

// A decimal setting as strtol reads it: leading blanks and a sign allowed,
// parsing stops at the first non-digit. A text without any digit is a typing
// mistake and leaves the setting at its default; a number beyond an int's
// range is held at its end rather than cut to its low bits.
int decimalOr(const std::string& text, int fallback)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin)
        return fallback;
    return clampToInt(value);
}

// Wakes the loop even when it is not waiting yet: a plain notification that
// no turn of the loop acts upon.
class WakeUpNotification : public Poco::Notification
{
};

} // namespace

Poco::Logger& FSWorker::syncLog()
{
    return Poco::Logger::get("Sync");
}

FSWorker::FSWorker(const std::string& syncPath, const std::string& dataPath, boost::shared_ptr<FSSyncDB>& syncDB,
                   bool myFilesDisabled, const WorkerServices& services)
    : m_simul(this, &FSWorker::simulImpl), m_thread("Sync"), m_started(true),
      m_cancelEvent(new Poco::Event(false)), m_stop(false), m_syncRoot(syncPath), m_dataPath(dataPath),
      m_monitorPath(syncPath), m_syncDB(syncDB), m_locked(false), m_authenticated(false), m_scanRequested(false),
      m_localChangesPending(false), m_folderListReceived(false), m_initialScanPending(true), m_quiet(false),
      m_pollInterval(Defs::DEFAULT_SYNC_FREQUENCY_SECONDS), m_removeUnshared(false),
      m_syncFrequency(Defs::DEFAULT_SYNC_FREQUENCY_SECONDS), m_approvedChanges(0),
      m_ignoreFileChangeNotifications(false), m_approvalTime(0), m_syncStatus("FerryLink"), m_checkModTime(false),
      m_myFilesDisabled(myFilesDisabled), m_skipDeleteApproval(false), m_maxThreads(0), m_totalSecsWithoutScan(-1),
      m_deleteApprovalPct(10), m_downloadFailureNotified(false), m_rescanRequested(false), m_missingUploads(0),
      m_services(services), m_cutUploads(services.cutUploadPauses, services.cutUploadDraw),
      m_listings(ScanFileSystem::defaultFileSystem())
{
    const Poco::Timestamp now = m_services.clock->now();
    m_lastScanTime = now;
    m_lastServerSyncTime = now;
    m_lastPollTime = now;
    m_lastConflictReminderTime = now;
    m_lastUnsyncedCheckTime = now;
    m_approvalTime = now.epochMicroseconds();

    // Every path below them is built as root + "/" + relative path.
    m_syncRoot = getLongPrefix(FSUtilRemoveEndingSlash(m_syncRoot));
    m_dataPath = getLongPrefix(FSUtilRemoveEndingSlash(m_dataPath));
    m_skipDownloadsForAdvancedChecks = "0";

    Poco::Logger& root = Poco::Logger::root();
    root.trace("Using Normalized Sync Path: " + m_syncRoot);
    root.trace("Using Normalized Data Path: " + m_dataPath);
}

FSWorker::~FSWorker()
{
    dropRefreshLockActivity();
    // The controller shuts the worker down first; a worker dropped while still
    // running must not leave a monitor or a loop behind that use its queue.
    if (m_monitor)
        m_monitor->shutdown();
    // Asks a thread that may still be running to stop; joining one that has
    // ended already costs nothing, and the join is what makes it safe to free.
    m_stop = true;
    m_queue.enqueueNotification(new WakeUpNotification);
    m_cancelEvent->set();
    m_threadJoin.join();
    dropFolderCheckActivity(false);
    // Entries that cannot be stored now (a full disk) are lost with the worker.
    Util::quietly([this] { flushActivities(); });
}

std::string FSWorker::setting(const std::string& key) const
{
    // Never inserts: job threads read the same map.
    return settingText(m_settings, key);
}

void FSWorker::readSettings()
{
    const Record& first = *m_settings.front();
    auto present = [&first](const std::string& key) { return first.count(key) != 0; };

    m_checkModTime = setting("checkmodtime") == "1";
    m_hostName = setting("hostname");
    m_friendlyName = setting("friendlyname");
    m_skipDownloadsForAdvancedChecks = setting("skipdownloadsforadvancedchecks");
    m_skipDeleteApproval = setting("skipdeleteapproval") == "1";
    m_maxThreads = decimalOr(setting("maxthreads"), 0);
    if (!setting("totalsecswithoutscan").empty())
        m_totalSecsWithoutScan = decimalOr(setting("totalsecswithoutscan"), m_totalSecsWithoutScan);
    if (present("syncfrequency"))
        m_syncFrequency = decimalOr(setting("syncfrequency"), m_syncFrequency);
    if (present("deleteapprovalpct"))
        m_deleteApprovalPct = decimalOr(setting("deleteapprovalpct"), m_deleteApprovalPct);
    if (present("ignorefilechangenotifications") && setting("ignorefilechangenotifications") == "1")
        m_ignoreFileChangeNotifications = true;
    m_removeUnshared = present("removeunshared") && setting("removeunshared") == "1";
    m_pollInterval = m_syncFrequency;
    m_retries.setPauses(m_syncFrequency, RETRY_PAUSE_CAP_SECONDS);
}

int FSWorker::backOffInterval(int factor) const
{
    return clampToInt(static_cast<long long>(m_syncFrequency) * factor);
}

void FSWorker::logSettings()
{
    Poco::Logger& root = Poco::Logger::root();
    if (!root.debug())
        return;
    root.debug("=== SETTINGS ===");
    root.debug("Host Name: " + m_hostName);
    root.debug("Friendly Name: " + m_friendlyName);
    root.debug("Restrictions: " + setting(Quellstor::UPLOAD_RESTRICTIONS));
    root.debug("Restricted filenames: " + setting(Quellstor::UPLOAD_RESTRICTIONS_FILENAMES));
    root.debug("Disable Dot Dot: " + setting(Quellstor::DISABLEDOTDOT));
    root.debug("Team Folder Name: " + m_teamFolderName);
    root.debug("Team Folder Account Name: " + m_teamFolderAccount);
    root.debug("SKIP Downloads for Advanced Checks: " + m_skipDownloadsForAdvancedChecks);
    root.debug("=== SETTINGS ===");
}

bool FSWorker::startup(RecordList& settings, bool quiet, const std::string& networkFolderName,
                       const std::string& teamFolderName, const std::string& teamFolderAccount)
{
    putSyncStatus("Starting Up...");
    // The worker keeps a map of its own: the controller's record is shared
    // with other threads, and the transfer jobs read this one concurrently.
    m_settings.assign(1, RecordPtr(new Record(settings.empty() || !settings.front() ? Record()
                                                                                    : *settings.front())));
    m_networkFolderName = networkFolderName;
    m_teamFolderName = teamFolderName;
    m_teamFolderAccount = teamFolderAccount;
    readSettings();
    logSettings();
    m_serverChecksum.load(m_syncDB.get(), ServerChecksum::accountOf(setting(Quellstor::URL_KEY),
                                                                    setting(Quellstor::PROFILE_KEY)));
    m_mixes.load(m_syncDB.get());

    m_folderListReceived = false;
    m_initialScanPending = true;
    m_quiet = quiet;
    dropRefreshLockActivity();

    Poco::Logger& root = Poco::Logger::root();
    try
    {
        bool loggedIn = false;
        // The connector (and every job's copy of it) may add keys to its
        // settings map as it reads them; the jobs read the worker's map at the
        // same time, so the two do not share one.
        const RecordList connectorSettings{RecordPtr(new Record(*m_settings.front()))};
        m_connector = Quellstor::initializeConnectionToServer(connectorSettings, loggedIn, true);
        if (!m_connector)
        {
            root.error("Failed to initialize server connection");
            return false;
        }
        if (m_services.bandwidthLimiter)
            m_connector->useBandwidthLimiter(m_services.bandwidthLimiter);
        // Only the worker's thread sends on this connector (the transfers and
        // anything sent side by side have copies of their own), so its
        // requests, the delta and the looks, removals and checksums among
        // them, go one after another on one kept connection.
        m_connector->keepTransferConnection(true);
        if (loggedIn)
        {
            m_authenticated = true;
            root.trace("Authenticated OK");
            postLoginOutcome("", 0);
        }
        else if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
                 m_connector->isDevAuthInvalidCode())
        {
            // The worker does not start: nothing tries again before a restart.
            postLoginOutcome("", NO_LOGIN_RETRY);
            root.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
            uiPostEvent(4, "Login Failed, relogin", 2, false);
            uiPostEvent(7, "", 0, false);
            return false;
        }
        else if (m_connector->isDevAuthSessionTimeout())
        {
            root.error("Device Auth Code Session Timeout");
            uiPostEvent(4, "Device Session Timedout, relogin", 2, false);
            uiPostEvent(8, "", 0, false);
            return false;
        }
        else
        {
            // Unreachable server and the like: the loop logs in again at its
            // first poll, seconds from now, which tells the outcome then with
            // the pause that follows it.
            const std::string error = m_connector->getLastError();
            root.error("Authenticated Failed" + (error.empty() ? std::string() : ": " + error));
        }

        if (!m_services.ownThread)
        {
            beginRun();
            return true;
        }
        m_threadJoin.start(*this);
        m_started.wait();

        root.trace("Starting up FS Monitor");
        m_monitor.reset(new FSMonitor(m_monitorPath, &m_queue));
        m_monitor->startup();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool FSWorker::shutdown()
{
    // A line that cannot be logged never keeps the worker from stopping.
    Util::quietly([] { syncLog().debug("Shutdown FSWorker Thread"); });
    Util::quietly([this] { putSyncStatus("Shutting down..."); });
    dropRefreshLockActivity();
    if (m_monitor)
    {
        m_monitor->shutdown();
        m_monitor.reset();
    }

    m_stop = true;
    m_queue.wakeUpAll();
    // A loop between two waits would otherwise sleep its full wait first.
    m_queue.enqueueNotification(new WakeUpNotification);
    m_cancelEvent->set();
    // A rename the server is still working on is waited for on the
    // connector's own event.
    if (m_connector)
        m_connector->cancel();

    // A thread that ran has ended its run itself; without one the run ends here.
    if (!m_threadJoin.join())
        endRun();

    m_connector.reset();
    Util::quietly([] { syncLog().debug("FSWorker Thread exited"); });
    uiPostEvent(13, "", 0, false);
    return true;
}

bool FSWorker::isRunning()
{
    return m_thread.isRunning();
}

bool FSWorker::isIdle()
{
    return m_queue.hasIdleThreads();
}

std::string FSWorker::getSyncStatus()
{
    try
    {
        if (m_statusMutex.tryLock())
        {
            std::string copy = m_syncStatus;
            m_statusMutex.unlock();
            return copy;
        }
    }
    catch (...)
    {
    }
    return "Idle";
}

void FSWorker::putSyncStatus(const std::string& text)
{
    Poco::Logger& log = syncLog();
    // Set once per file in a pass: the line is built only when logged.
    if (text != "Idle" && log.debug())
        log.debug("-- SYNC STATUS: " + text);
    try
    {
        if (m_statusMutex.tryLock(500))
        {
            m_syncStatus = text;
            m_statusMutex.unlock();
            return;
        }
    }
    catch (...)
    {
    }
    log.debug(std::string("putSyncStatus") + "Put Sync Lock Failed");
}

void FSWorker::fileChanged()
{
    m_queue.enqueueNotification(new ForceDirChangeNotification);
}

void FSWorker::checkForFSChanges()
{
    m_localChangesPending = true;
    m_pollInterval = m_syncFrequency;
    m_queue.enqueueNotification(new DirChangeNotification);
}

void FSWorker::changesApproved(int count)
{
    m_approvedChanges = count;
    m_approvalTime = m_services.clock->now().epochMicroseconds();
    checkForFSChanges();
}

void FSWorker::run()
{
    beginRun();
    while (runOnce())
    {
    }
    endRun();
}

void FSWorker::beginRun()
{
    m_started.set();
    m_sendList.clear();
    m_deltaList.clear();
    m_noAccessPaths.clear();
    m_scanRequested = false;
    m_rescanRequested = false;
    m_localChangesPending = true;
    m_pollInterval = m_syncFrequency;
}

void FSWorker::endRun()
{
    dropFolderCheckActivity(true);
    Util::quietly([this] { keepCrossedPlacements(); });
}

void FSWorker::dropFolderCheckActivity(bool traced)
{
    if (!m_folderCheckActivity)
        return;
    // On the way out of the loop: the scan is stopped and waited for even
    // when these lines cannot be logged.
    const auto trace = [traced](const char* text) {
        if (traced)
            Util::quietly([text] { syncLog().trace(text); });
    };
    if (m_folderCheckActivity->activity().isRunning())
    {
        m_folderCheckActivity->stop();
        trace("[[ STOPPED Activity ]]");
        m_folderCheckActivity->activity().wait();
        trace("[[ WAITED Activity ]]");
    }
    m_folderCheckActivity.reset();
    trace("[[ DELETED Activity ]]");
}

void FSWorker::dropRefreshLockActivity()
{
    if (!m_refreshLockActivity)
        return;
    m_refreshLockActivity->activity().stop();
    if (m_refreshLockActivity->activity().isRunning())
        m_refreshLockActivity->activity().wait();
    m_refreshLockActivity.reset();
}

void FSWorker::restartFolderCheckActivity()
{
    if (!m_folderListReceived)
        return;
    dropFolderCheckActivity(false);
    putSyncStatus("Checking changes in Sync Folder...");
    ScanServices scan = m_services.scan;
    // The loop takes the result as soon as the scan ends. Only a waiting loop
    // is woken and nothing is queued, so the change monitor, which posts only
    // into an empty queue, never loses a notification to this wake-up.
    scan.ended = [this] { m_queue.wakeUpAll(); };
    if (!scan.leftOut)
        scan.leftOut = &m_leftOutByScans;
    m_folderCheckActivity.reset(new FolderCacheActivity(
        m_syncRoot, m_syncDB, m_hostName, m_friendlyName, setting("os"), setting(Quellstor::PROFILE_KEY),
        setting(Quellstor::NETWORKFOLDER_NAME_KEY), setting(Quellstor::TEAMFOLDER_NAME_KEY),
        setting(Quellstor::TEAMFOLDER_ACCOUNT_KEY), m_checkModTime, m_settings, scan));
    m_folderCheckActivity->start();
    m_scanRequested = false;
    m_lastScanTime = m_services.clock->now();
}

void FSWorker::setupHTTPProps(boost::shared_ptr<Poco::Net::HTTPClientSession>& session)
{
    session->setTimeout(Poco::Timespan(300, 0));
    if (m_settings.empty() || !m_settings.front())
        return;
    const Record& first = *m_settings.front();
    auto present = [&first](const std::string& key) { return first.count(key) != 0; };
    if (!present(Quellstor::HTTP_PROXY_HOST) || !present(Quellstor::HTTP_PROXY_PORT))
        return;
    session->setProxy(first.at(Quellstor::HTTP_PROXY_HOST),
                      static_cast<Poco::UInt16>(std::strtol(first.at(Quellstor::HTTP_PROXY_PORT).c_str(), nullptr, 10)));
    if (present(Quellstor::HTTP_PROXY_USER) && present(Quellstor::HTTP_PROXY_PASSWORD))
        session->setProxyCredentials(first.at(Quellstor::HTTP_PROXY_USER), first.at(Quellstor::HTTP_PROXY_PASSWORD));
}

void FSWorker::startRefreshLockActivity()
{
    dropRefreshLockActivity();
    m_refreshLockActivity.reset(new RefreshLockActivity(m_hostName, m_services.lockRefresh));
    if (m_connector && m_refreshLockActivity->prepareRequest(m_connector))
        m_refreshLockActivity->activity().start(Poco::ThreadPool::defaultPool());
}

void FSWorker::stopRefreshLockActivity()
{
    dropRefreshLockActivity();
}

bool FSWorker::doBeginTransaction()
{
    syncLog().trace("doBeginTransaction");
    return false;
}

bool FSWorker::doEndTransaction()
{
    syncLog().trace("doEndTransaction");
    return false;
}

std::set<std::string> FSWorker::uploadedList()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
    return m_uploadedList;
}

} // namespace Sync
} // namespace Varmel
