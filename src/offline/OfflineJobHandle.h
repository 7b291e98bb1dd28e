#pragma once
// What the offline files manager needs of one job: start it on a thread pool,
// see whether it still runs and whether it has finished, stop it and wait for
// it. The program's jobs are OfflineJobActivity objects behind
// OfflineActivityHandle; tests hand the manager scripted jobs instead.
#include <functional>
#include <memory>
#include <boost/shared_ptr.hpp>

#include "core/RecordList.h"
#include "offline/FOOfflineJobData.h"

namespace Poco {
class ThreadPool;
}

namespace Varmel {
namespace Sync {

class FOOfflineDB;

class OfflineJobHandle
{
public:
    virtual ~OfflineJobHandle();

    // Starts the run on a thread of the pool; nothing happens while it runs.
    // Throws the pool's exception when no thread is free.
    virtual void start(Poco::ThreadPool& pool) = 0;
    virtual bool isRunning() const = 0;
    // Set by the run when it has ended; a job that ended without it may be
    // started again.
    virtual bool isFinished() const = 0;
    // Blocks until the run has ended.
    virtual void wait() = 0;
    // Asks the run to stop and returns at once.
    virtual void killJob() = 0;
};

typedef std::shared_ptr<OfflineJobHandle> OfflineJobHandlePtr;

// Builds the job for one request: the settings record, a copy of the job
// record, the offline database, and whether the run posts its summary.
typedef std::function<OfflineJobHandlePtr(const RecordList& settings, const FOOfflineJobData& job,
                                       const boost::shared_ptr<FOOfflineDB>& offlineDB, bool notify)>
    OfflineJobFactory;

} // namespace Sync
} // namespace Varmel
