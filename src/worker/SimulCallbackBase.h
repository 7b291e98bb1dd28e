#pragma once
// What the transfer pool needs of its owner: a way to run one job. An owner
// that runs the job body itself (runsJobs) has it run on the pool's own slot
// threads, and the pool learns at once when it ends; any other owner starts
// each job itself (startJob), e.g. as an active call on the default thread
// pool, and the slot's thread waits for its handle.
#include <Poco/ActiveResult.h>
#include "worker/ActiveThreadContext.h"

namespace Varmel {
namespace Sync {

class SimulCallbackBase
{
public:
    virtual ~SimulCallbackBase();

    // Starts the job and returns at once. The handle completes when the job
    // body has ended: with the job's resulting record, or with the error of
    // an exception that ended it. Throws when no thread is left to run it.
    virtual Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) = 0;

    // True when runJob holds the job body; the pool then calls it instead of
    // startJob.
    virtual bool runsJobs() const;

    // Runs the job body to its end on the calling thread and returns the
    // job's resulting record; may throw. Only called when runsJobs says so.
    virtual ActiveThreadContext runJob(const ActiveThreadContext& job);
};

} // namespace Sync
} // namespace Varmel
