// The start gate, startup and shutdown of the workers, and the pointers to
// them that other threads read.
#include "app/FSAppRunner.h"

#include <Poco/LogStream.h>
#include <Poco/Logger.h>

#include "app/LifecycleLock.h"
#include "core/Quietly.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflineFilesManager.h"
#include "offline/OfflineJobNotification.h"
#include "store/FSSyncDB.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/FSWorker.h"

namespace Varmel {
namespace Sync {

// Starts and stops the sync worker, the offline manager, remote management and the browser data
// store, and hands out shared pointers to them. The public startup and shutdown take the lifecycle
// lock and then call their Locked counterparts. startupLocked first runs shutdownLocked, so a
// start is also a restart, but it does nothing until the start gate has been opened. The workers
// mutex guards only the pointers and is held just to store, swap or copy them, so slow starts and
// stops do not block other threads.
void FSAppRunner::openStartGate()
{
    m_startGate = START_GATE_OPEN;
}

bool FSAppRunner::startup(bool withRMC)
{
    LifecycleLock lifecycle(m_lifecycleMutex);
    // False means that the lifecycle lock was not obtained and nothing was touched; startupLocked
    // itself returns true on each of its paths.
    return lifecycle.held() && startupLocked(withRMC);
}

bool FSAppRunner::shutdown(bool withRMC)
{
    LifecycleLock lifecycle(m_lifecycleMutex);
    return lifecycle.held() && shutdownLocked(withRMC);
}

void FSAppRunner::shutdownAll(bool withRMC)
{
    Util::quietly([] { Poco::Logger::root().debug("FSAppRunner::shutdownAll"); });
    shutdownTimeControlThread();
    shutdown(withRMC);
}

bool FSAppRunner::startupLocked(bool withRMC)
{
    // A closed gate also gives true, so the result does not tell a caller whether workers were
    // started.
    if (m_startGate.load() != START_GATE_OPEN)
        return true;

    Poco::LogStream log(Poco::Logger::root());
    log.information();

    // Comes before the configuration values are read below, so that this same start uses whatever
    // those commands changed.
    const bool configurationApplied = runPendingRemoteCommands();
    // If commands were applied, remote management is kept running whatever the caller asked. For
    // example, startup(true) then calls shutdownLocked(false), which skips stopRemoteManagement.
    shutdownLocked(configurationApplied ? false : withRMC);

    const std::string networkFolderName = getNetworkFolderName();
    const std::string teamFolderName = getTeamFolderName();
    const std::string teamFolderAccount = getTeamFolderAccount();

    const std::string disableSync = configValue("disablesync", "0");
    if (configValue("disablemyfiles", "0") == "1")
        log << "My Files Disabled on Server" << std::endl;

    if (disableSync != "1")
    {
        boost::shared_ptr<FSWorker> worker(new FSWorker(getSyncFolder(), m_dataPath, m_syncDB, false, m_services.worker));
        {
            // The pointer is published before the worker's startup() runs, so other threads can
            // already get a worker that has not started yet.
            Poco::FastMutex::ScopedLock lock(m_workersMutex);
            m_syncWorker = worker;
        }
        // Without a server address or a profile the worker exists but is not started.
        // getSyncWorker then returns a pointer, so callers that need a working sync must ask
        // isRunning.
        if (!configValue("url", "").empty() && !configValue("profile", "").empty())
        {
            RecordList settings = getSettings();
            worker->startup(settings, m_quiet, networkFolderName, teamFolderName, teamFolderAccount);
        }
    }
    else
    {
        log << "Sync has been disabled on client, Not Starting My Files Sync" << std::endl;
    }

    if (disableSync != "1")
    {
        boost::shared_ptr<FOOfflineFilesManager> manager(new FOOfflineFilesManager(
            m_resourcePath, m_dataPath, getSettings(), m_offlineDB, *m_services.offlineClock, m_services.offlineJobs));
        {
            Poco::FastMutex::ScopedLock lock(m_workersMutex);
            m_offlineManager = manager;
        }
        manager->startup();
    }
    else
    {
        log << "Sync has been disabled on client, Not Starting Offline Jobs" << std::endl;
    }

    startRemoteManagement();

    if (!getBrowserDataStore())
    {
        std::shared_ptr<FSBrowserDataStore> store(new FSBrowserDataStore);
        const int login = store->init(getSettings());
        if (login == 1)
        {
            // The store is published only after a successful login. In the other cases the local
            // pointer is the sole owner, and the store is destroyed at the end of this block.
            Poco::FastMutex::ScopedLock lock(m_workersMutex);
            m_browserStore = store;
        }
        else
        {
            // Only the local web service reads remote listings through the
            // store; the sync itself does not need it.
            const char* why = login == -2   ? "the server refused the account or asks for a second factor or a "
                                              "device code"
                              : login == -3 ? "the device session timed out"
                                            : "no account is stored or the server could not be reached";
            Poco::Logger::root().warning(std::string("Remote file browser: not logged in (") + why +
                                         "); remote listings for the local web service are not available");
        }
    }
    return true;
}

bool FSAppRunner::shutdownLocked(bool withRMC)
{
    boost::shared_ptr<FSWorker> worker;
    boost::shared_ptr<FOOfflineFilesManager> manager;
    std::shared_ptr<FSBrowserDataStore> store;
    {
        // Swapping with empty pointers makes the getters return null at once, while the slow
        // shutdown calls below run without the mutex. Calling shutdown() under it would block each
        // thread that asks for a worker.
        Poco::FastMutex::ScopedLock lock(m_workersMutex);
        worker.swap(m_syncWorker);
        manager.swap(m_offlineManager);
        store.swap(m_browserStore);
    }
    if (worker)
    {
        worker->shutdown();
        worker.reset();
    }
    if (manager)
    {
        // Running jobs stop first; the manager's thread then ends.
        manager->queue().enqueueNotification(new OfflineJobNotification(OfflineJobNotification::ClearAll));
        manager->shutdown();
        manager.reset();
    }
    if (withRMC)
        stopRemoteManagement();
    // Gives up only this reference; a thread that fetched the store earlier keeps it alive until
    // it is done.
    store.reset();
    return true;
}

boost::shared_ptr<FSWorker> FSAppRunner::getSyncWorker()
{
    // The copy shares ownership, so it stays usable after the lock is released and after
    // shutdownLocked has emptied the member. It may be null, which callers must check.
    Poco::FastMutex::ScopedLock lock(m_workersMutex);
    return m_syncWorker;
}

boost::shared_ptr<FOOfflineFilesManager> FSAppRunner::getOfflineFilesManager()
{
    Poco::FastMutex::ScopedLock lock(m_workersMutex);
    return m_offlineManager;
}

std::shared_ptr<FSBrowserDataStore> FSAppRunner::getBrowserDataStore()
{
    Poco::FastMutex::ScopedLock lock(m_workersMutex);
    return m_browserStore;
}

std::string FSAppRunner::configValue(const std::string& name, const std::string& fallback)
{
    // Without a database each name yields its fallback, so the fallback must be a value the caller
    // can work with.
    return m_syncDB ? m_syncDB->getConfigValue("config", name, fallback) : fallback;
}

} // namespace Sync
} // namespace Varmel
