#include "worker/FSSimulWorker.h"
#include <algorithm>
#include <deque>
#include <limits>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include "core/Quietly.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

} // namespace

// One slot's thread and the job it was given. state, quit and the outcome
// belong to the pool's mutex; job and handle are written by the owner while
// the slot is idle and read by the slot's thread once it has seen GIVEN.
struct FSSimulWorker::Slot : public Poco::Runnable
{
    enum State { IDLE, GIVEN, RUNNING, ENDED };

    Slot(FSSimulWorker& owner, int index) : pool(owner), thread("Transfer " + std::to_string(index + 1)) {}
    void run() override { pool.serve(*this); }

    FSSimulWorker& pool;
    Poco::Thread thread;
    bool started = false;
    State state = IDLE;
    bool quit = false;
    std::condition_variable wake;
    ActiveThreadContext job;
    // Set instead of job when the owner started the job itself.
    std::unique_ptr<Poco::ActiveResult<ActiveThreadContext>> handle;
    // Jobs given behind the running one, started in turn by the slot's
    // thread as the one before ends.
    std::deque<ActiveThreadContext> waiting;
    // Jobs of this slot that ended and are not reaped yet, whether any of
    // them failed, and why those that ended by an exception did.
    std::size_t ended = 0;
    bool failed = false;
    std::vector<std::string> errors;
};

FSSimulWorker::FSSimulWorker(SimulCallbackBase* callback, int maxJobs, const RecordList& settings)
    : m_maxJobs(maxJobs), m_settings(settings), m_callback(callback)
{
}

FSSimulWorker::~FSSimulWorker()
{
    waitForTheLastJob();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& slot : m_slots)
        {
            slot->quit = true;
            slot->wake.notify_one();
        }
    }
    for (auto& slot : m_slots)
    {
        if (!slot->started) continue;
        try
        {
            slot->thread.join();
        }
        catch (...)
        {
        }
    }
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
        m_slots.emplace_back(new Slot(*this, i));
    }
    return 1;
}

void FSSimulWorker::serve(Slot& slot)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        if (slot.state != Slot::RUNNING)
        {
            slot.wake.wait(lock, [&slot] { return slot.state == Slot::GIVEN || slot.quit; });
            if (slot.state != Slot::GIVEN) return;
            slot.state = Slot::RUNNING;
        }
        lock.unlock();

        bool success = false;
        std::string error;
        try
        {
            if (slot.handle)
            {
                slot.handle->wait();
                if (slot.handle->failed())
                    error = slot.handle->error().empty() ? "unknown exception" : slot.handle->error();
                else
                    success = slot.handle->data().success;
            }
            else
            {
                success = m_callback->runJob(slot.job).success;
            }
        }
        catch (const Poco::Exception& e)
        {
            error = e.displayText();
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        catch (...)
        {
            error = "unknown exception";
        }
        slot.handle.reset();

        lock.lock();
        ++slot.ended;
        ++m_ended;
        if (!success || !error.empty()) slot.failed = true;
        if (!error.empty()) slot.errors.push_back(error);
        if (!slot.waiting.empty())
        {
            if (!slot.failed)
            {
                slot.job = std::move(slot.waiting.front());
                slot.waiting.pop_front();
                // The owner hears of it only once the queue is low enough to
                // refill, and not at all while it waits for the last job: a
                // wake-up per job costs the transfers more than the hand-over
                // it saves.
                if (m_waitingForAll == 0 && slot.waiting.size() <= m_refillAt)
                {
                    m_ownerCalled = true;
                    m_jobEnded.notify_one();
                }
                continue;
            }
            // The pool has failed: the jobs behind do not go, and the owner
            // sees them as failed with the one before them.
            slot.ended += slot.waiting.size();
            m_ended += slot.waiting.size();
            slot.waiting.clear();
        }
        slot.state = Slot::ENDED;
        // Under the lock: the owner may free the pool as soon as it can see
        // that every job has ended.
        m_ownerCalled = true;
        m_jobEnded.notify_one();
    }
}

void FSSimulWorker::clearJobs()
{
    std::vector<std::string> errors;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // What a slot called the owner for is seen here: a later wait must
        // not end on that call again.
        m_ownerCalled = false;
        if (m_ended == 0) return;
        for (std::size_t i = 0; i < m_slots.size(); ++i)
        {
            Slot& slot = *m_slots[i];
            if (slot.ended == 0) continue;
            // A job that ended by an exception left no record: the transfer
            // did not happen, so the pass must not count it as done.
            errors.insert(errors.end(), slot.errors.begin(), slot.errors.end());
            slot.errors.clear();
            if (slot.failed) m_failed = true;
            slot.failed = false;
            m_running -= slot.ended;
            slot.ended = 0;
            if (slot.state != Slot::ENDED) continue;
            slot.state = Slot::IDLE;
            m_connectors[i].busy = false;
        }
        m_ended = 0;
    }
    // Reaping is part of every wait and of the pool's end: a line that cannot
    // be logged must not unwind the pass from here.
    for (const std::string& error : errors)
        Util::quietly([&error] { log().error("clearJobs : transfer job ended by an exception: " + error); });
}

int FSSimulWorker::freeSlot() const
{
    for (std::size_t i = 0; i < m_connectors.size(); ++i)
        if (!m_connectors[i].busy) return static_cast<int>(i);
    return -1;
}

int FSSimulWorker::getFreeConnector()
{
    const int slot = freeSlot();
    if (slot < 0) log().trace("getFreeConnector ERROR: No Free Connector Found for Upload Queue");
    return slot;
}

void FSSimulWorker::waitForJob()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_jobEnded.wait(lock, [this] { return m_ownerCalled || m_running == 0; });
    m_ownerCalled = false;
}

bool FSSimulWorker::startJobImpl(ActiveThreadContext& job, int slotIndex)
{
    Slot& slot = *m_slots[slotIndex];
    job.slot = slotIndex;
    job.connector = m_connectors[slotIndex].connector;
    try
    {
        if (!slot.started)
        {
            slot.thread.start(slot);
            slot.started = true;
        }
        if (m_callback->runsJobs())
            slot.job = job;
        else
            slot.handle.reset(new Poco::ActiveResult<ActiveThreadContext>(m_callback->startJob(job)));
    }
    catch (const Poco::Exception& e)
    {
        // Nothing runs on the slot, so it stays free for the next job.
        log().error("startJobImpl : could not start the transfer: " + e.displayText());
        return false;
    }
    catch (const std::exception& e)
    {
        log().error(std::string("startJobImpl : could not start the transfer: ") + e.what());
        return false;
    }
    m_connectors[slotIndex].busy = true;
    ++m_running;
    std::lock_guard<std::mutex> lock(m_mutex);
    slot.state = Slot::GIVEN;
    slot.wake.notify_one();
    return true;
}

bool FSSimulWorker::queueJob(ActiveThreadContext& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The slot with the shortest queue, so that the jobs spread over all
    // connections.
    Slot* chosen = nullptr;
    std::size_t index = 0;
    for (std::size_t i = 0; i < m_slots.size(); ++i)
    {
        Slot& slot = *m_slots[i];
        if ((slot.state != Slot::GIVEN && slot.state != Slot::RUNNING) || slot.failed ||
            slot.waiting.size() >= m_queueDepth)
            continue;
        if (!chosen || slot.waiting.size() < chosen->waiting.size())
        {
            chosen = &slot;
            index = i;
        }
    }
    if (!chosen) return false;
    job.slot = static_cast<int>(index);
    job.connector = m_connectors[index].connector;
    job.queued = true;
    chosen->waiting.push_back(job);
    ++m_running;
    return true;
}

bool FSSimulWorker::addJob(ActiveThreadContext& job)
{
    clearJobs();
    if (m_failed) return false;

    if (m_queue && m_callback->runsJobs())
    {
        for (;;)
        {
            // Every slot taken is the usual case here, not a fault to log.
            const int free = freeSlot();
            if (free >= 0) return startJobImpl(job, free);
            if (queueJob(job)) return true;
            waitForJob();
            clearJobs();
            if (m_failed) return false;
        }
    }

    int slot = -1;
    if (static_cast<int>(m_running) < m_maxJobs)
    {
        slot = getFreeConnector();
        if (slot < 0) return false;
        return startJobImpl(job, slot);
    }

    waitForJob();
    clearJobs();
    if (static_cast<int>(m_running) >= m_maxJobs)
    {
        log().error("------ FAILED TO START ANY JOB---------" + std::to_string(m_running));
        return false;
    }
    slot = getFreeConnector();
    if (log().trace())
        log().trace("Starting Job with connector: " + std::to_string(slot) +
                    " because we are less than max threads size " + std::to_string(m_running));
    if (slot < 0) return false;
    return startJobImpl(job, slot);
}

bool FSSimulWorker::available()
{
    clearJobs();
    if (m_failed) return false;
    if (static_cast<int>(m_running) < m_maxJobs) return getFreeConnector() >= 0;
    return false;
}

bool FSSimulWorker::waitForAllJobs()
{
    waitForTheLastJob();
    return !m_failed;
}

void FSSimulWorker::waitForTheLastJob()
{
    while (m_running > 0)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_waitingForAll = m_running;
            m_jobEnded.wait(lock, [this] { return m_ended >= m_running; });
            m_waitingForAll = 0;
        }
        clearJobs();
    }
}

} // namespace Sync
} // namespace Varmel
