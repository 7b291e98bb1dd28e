#include "worker/FSSimulWorker.h"
#include <algorithm>
#include <limits>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/ThreadPool.h>

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

// While every slot is taken the owner sleeps on the oldest job for at most
// this long before it looks at the others again: a job ending elsewhere is
// noticed within a few milliseconds, and the owner's core stays free.
const long WAIT_SLICE_MS = 5;

} // namespace

FSSimulWorker::FSSimulWorker(SimulCallbackBase* callback, int maxJobs, const RecordList& settings)
    : m_maxJobs(maxJobs), m_settings(settings), m_callback(callback)
{
}

FSSimulWorker::~FSSimulWorker()
{
    for (RunningJob& job : m_results) job.result.wait();
}

int FSSimulWorker::jobLimit(int maxThreads, std::size_t items, int freeThreads)
{
    std::size_t limit = items;
    if (maxThreads >= 0) limit = std::min(limit, static_cast<std::size_t>(maxThreads));
    limit = std::min(limit, static_cast<std::size_t>(std::numeric_limits<int>::max()));
    limit = std::min(limit, static_cast<std::size_t>(std::max(freeThreads, 0)));
    return std::max(1, static_cast<int>(limit));
}

int FSSimulWorker::jobLimit(int maxThreads, std::size_t items, Poco::ThreadPool& threads)
{
    return jobLimit(maxThreads, items, threads.available());
}

int FSSimulWorker::jobLimit(int maxThreads, std::size_t items)
{
    return jobLimit(maxThreads, items, Poco::ThreadPool::defaultPool());
}

int FSSimulWorker::init(Quellstor::QSConnectorPtr connector)
{
    if (!connector)
    {
        bool loggedIn = false;
        connector = Quellstor::initializeConnectionToServer(m_settings, loggedIn, true);
        if (!connector) return -1;
        // Only the user can go on from here: a second factor, or a device
        // authorisation code that the server wants (anew).
        if (connector->is2FARequired() || connector->isDevAuthCodeRequired()) return -2;
        if (!loggedIn) return -1;
    }
    for (int i = 0; i < m_maxJobs; ++i)
    {
        ConnectorHolder holder;
        holder.connector.reset(new Quellstor::QSConnector(*connector));
        // Each slot's transfers run one after another: they share one connection.
        holder.connector->keepTransferConnection(true);
        m_connectors.push_back(holder);
    }
    return 1;
}

void FSSimulWorker::clearJobs()
{
    for (auto it = m_results.begin(); it != m_results.end();)
    {
        if (!it->result.available())
        {
            ++it;
            continue;
        }
        if (it->result.failed())
        {
            // The body ended by an exception and left no record: the transfer
            // did not happen, so the pass must not count it as done.
            log().error("clearJobs : transfer job ended by an exception: " + it->result.error());
            m_failed = true;
        }
        else if (!it->result.data().success)
        {
            m_failed = true;
        }
        if (it->slot >= 0 && it->slot < static_cast<int>(m_connectors.size())) m_connectors[it->slot].busy = false;
        it = m_results.erase(it);
    }
}

int FSSimulWorker::getFreeConnector()
{
    for (std::size_t i = 0; i < m_connectors.size(); ++i)
        if (!m_connectors[i].busy) return static_cast<int>(i);
    log().trace("getFreeConnector ERROR: No Free Connector Found for Upload Queue");
    return -1;
}

void FSSimulWorker::waitForJob()
{
    log().trace("waitForJob");
    while (!m_results.empty())
    {
        for (RunningJob& job : m_results)
            if (job.result.available()) return;
        m_results.front().result.tryWait(WAIT_SLICE_MS);
    }
}

bool FSSimulWorker::startJobImpl(ActiveThreadContext& job, int slot)
{
    job.slot = slot;
    job.connector = m_connectors[slot].connector;
    m_connectors[slot].busy = true;
    try
    {
        m_results.push_back(RunningJob{m_callback->startJob(job), slot});
        return true;
    }
    catch (const Poco::Exception& e)
    {
        log().error("startJobImpl : could not start the transfer: " + e.displayText());
    }
    catch (const std::exception& e)
    {
        log().error(std::string("startJobImpl : could not start the transfer: ") + e.what());
    }
    // Nothing runs on the slot, so it stays free for the next job.
    m_connectors[slot].busy = false;
    return false;
}

bool FSSimulWorker::addJob(ActiveThreadContext& job)
{
    clearJobs();
    if (m_failed) return false;

    int slot = -1;
    if (static_cast<int>(m_results.size()) < m_maxJobs)
    {
        slot = getFreeConnector();
        if (slot < 0) return false;
        return startJobImpl(job, slot);
    }

    waitForJob();
    clearJobs();
    if (static_cast<int>(m_results.size()) >= m_maxJobs)
    {
        log().error("------ FAILED TO START ANY JOB---------" + std::to_string(m_results.size()));
        return false;
    }
    slot = getFreeConnector();
    if (log().trace())
        log().trace("Starting Job with connector: " + std::to_string(slot) +
                    " because we are less than max threads size " + std::to_string(m_results.size()));
    if (slot < 0) return false;
    return startJobImpl(job, slot);
}

bool FSSimulWorker::available()
{
    clearJobs();
    if (m_failed) return false;
    if (static_cast<int>(m_results.size()) < m_maxJobs) return getFreeConnector() >= 0;
    return false;
}

bool FSSimulWorker::waitForAllJobs()
{
    while (!m_results.empty())
    {
        m_results.front().result.wait();
        clearJobs();
    }
    return !m_failed;
}

} // namespace Sync
} // namespace Varmel
