#pragma once
// What the transfer pool needs of its owner: a way to start one job. The sync
// worker and the offline job run it as an active call on the default thread
// pool, on a copy of the job.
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
};

} // namespace Sync
} // namespace Varmel
