/*
 * Gives the manager one handle for starting, watching and stopping an OfflineJobActivity, passing
 * each call on to the job or to its activity. The factory creates the job and its handle together
 * and captures nothing, so it depends only on its arguments.
 */
#include "offline/OfflineActivityHandle.h"

namespace Varmel {
namespace Sync {

OfflineActivityHandle::OfflineActivityHandle(const OfflineJobActivityPtr& job) : m_job(job)
{
}

void OfflineActivityHandle::start(Poco::ThreadPool& pool)
{
    m_job->activity().start(pool);
}

bool OfflineActivityHandle::isRunning() const
{
    return m_job->activity().isRunning();
}

// Asks the job, whereas isRunning asks the activity; the two are separate answers.
bool OfflineActivityHandle::isFinished() const
{
    return m_job->isFinished();
}

void OfflineActivityHandle::wait()
{
    m_job->activity().wait();
}

void OfflineActivityHandle::killJob()
{
    m_job->killJob();
}

OfflineJobFactory OfflineActivityHandle::factory()
{
    return [](const RecordList& settings, const FOOfflineJobData& job,
              const boost::shared_ptr<FOOfflineDB>& offlineDB, bool notify) -> OfflineJobHandlePtr {
        return std::make_shared<OfflineActivityHandle>(
            OfflineJobActivityPtr(new OfflineJobActivity(settings, job, offlineDB, notify)));
    };
}

} // namespace Sync
} // namespace Varmel
