#pragma once
// Runs the transfers of one pass in parallel: at most maxJobs at once, each
// bound to a slot that holds its own copy of a logged-in connector. Once a job
// of the pool has failed the pool starts nothing more, and its final wait
// reports the failure, so that the caller ends its pass.
//
// All operations belong to the thread that owns the pool. Each slot has one
// thread of its own, started with the slot's first job and kept until the
// pool goes; it runs the slot's jobs one after another (or, for an owner that
// starts its jobs itself, waits for their handles). A slot that runs dry or
// whose job failed wakes the owner at once; a slot that goes on with a job
// queued behind it wakes the owner only when its queue is low (see
// queueBehindRunningJobs), and while the owner waits for every job only the
// last one wakes it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <Poco/ActiveResult.h>
#include "connector/QSConnector.h"
#include "core/RecordList.h"
#include "worker/ActiveThreadContext.h"
#include "worker/SimulCallbackBase.h"

namespace Poco { class ThreadPool; }

namespace Varmel {
namespace Sync {

// One slot: its connector copy, busy while a started job has not been reaped.
struct ConnectorHolder
{
    Quellstor::QSConnectorPtr connector;
    bool busy = false;
};

class FSSimulWorker
{
public:
    // callback starts each job and must outlive the pool.
    FSSimulWorker(SimulCallbackBase* callback, int maxJobs, const RecordList& settings);
    // Waits for every job the pool started: their completion handlers reach
    // back into the callback's owner, which may go away right after the pool.
    // Then ends the slots' threads.
    ~FSSimulWorker();
    FSSimulWorker(const FSSimulWorker&) = delete;
    FSSimulWorker& operator=(const FSSimulWorker&) = delete;

    // Makes maxJobs slots, each with a copy of connector (used as it is), or,
    // when connector is empty, of a connector logged in from the settings:
    // 1 done, -1 no logged-in connector, -2 the login needs a second factor
    // or a device authorisation code.
    int init(Quellstor::QSConnectorPtr connector);

    // Binds the job to the lowest free slot (writing slot and connector into
    // it) and starts it, first waiting for a running job to end when every
    // slot is taken. False when nothing was started: a job of this pool has
    // failed, no slot is free, or no thread could be had to run the job.
    bool addJob(ActiveThreadContext& job);

    // With queue on, addJob gives a job that finds every slot taken to a
    // slot whose job is running and has fewer than depth jobs waiting behind
    // it (the one with the fewest), instead of waiting: the slot's thread
    // starts it as soon as the jobs before it have ended, with no hand-over
    // through the owner between them. A job that ends in failure lets the
    // ones behind it go unrun (they count as failed too). Only for a
    // callback that runs its jobs itself; off by default.
    //
    // The owner waiting in addJob is woken when a queue is down to refillAt
    // jobs (at most depth - 1, the default: as soon as it has room), so that
    // it hands over several jobs per wake-up rather than one per job ended.
    void queueBehindRunningJobs(bool queue, std::size_t depth = 1, std::size_t refillAt = SIZE_MAX)
    {
        m_queue = queue;
        m_queueDepth = depth > 0 ? depth : 1;
        m_refillAt = refillAt < m_queueDepth ? refillAt : m_queueDepth - 1;
    }

    // True when addJob could start a job at once.
    bool available();

    // Waits until every started job has ended; false when any job failed.
    bool waitForAllJobs();

    // Jobs started and not yet reaped.
    std::size_t runningJobs() const { return m_running; }

    // How many jobs a pass of `items` transfers runs at once: the "maxthreads"
    // limit (negative: one per item), no more than there are items, at least
    // one, and never more than the thread pool has threads left to give.
    static int jobLimit(int maxThreads, std::size_t items, int freeThreads);
    static int jobLimit(int maxThreads, std::size_t items, Poco::ThreadPool& threads);
    static int jobLimit(int maxThreads, std::size_t items);

private:
    struct Slot;

    bool startJobImpl(ActiveThreadContext& job, int slot);
    // Puts job behind the running job of a slot that has none waiting; false
    // when no slot can take it now.
    bool queueJob(ActiveThreadContext& job);
    int getFreeConnector();
    // The lowest free slot, or -1.
    int freeSlot() const;
    // Sleeps until a slot calls for the owner (at once when one has since
    // the last wait, or when nothing runs).
    void waitForJob();
    // Sleeps until every started job has ended, and reaps them.
    void waitForTheLastJob();
    // Reaps the jobs that have ended: frees their slots and latches a failure.
    void clearJobs();
    // The body of a slot's thread.
    void serve(Slot& slot);

    int m_maxJobs;
    RecordList m_settings;
    std::vector<ConnectorHolder> m_connectors;
    std::vector<std::unique_ptr<Slot>> m_slots;
    SimulCallbackBase* m_callback;
    // Jobs started and not yet reaped; only the owner's thread uses it.
    std::size_t m_running = 0;
    bool m_failed = false;
    bool m_queue = false;
    std::size_t m_queueDepth = 1;
    std::size_t m_refillAt = 0;
    // Guards the slots' states, their outcomes and m_ended.
    std::mutex m_mutex;
    // Signalled by a slot's thread when its job ends.
    std::condition_variable m_jobEnded;
    // Jobs that ended and are not reaped yet.
    std::size_t m_ended = 0;
    // Non-zero while the owner waits for every job to end: only the last
    // one wakes it.
    std::size_t m_waitingForAll = 0;
    // Set by a slot that wakes the owner (a slot ran dry or failed, or a
    // queue is down to m_refillAt); cleared when the owner reaps.
    bool m_ownerCalled = false;
};

} // namespace Sync
} // namespace Varmel
