#include "offline/OfflineJobActivityRun.h"

namespace Varmel {
namespace Sync {

OfflineJobActivityRun::OfflineJobActivityRun(const OfflineJobActivityPtr& job) : m_job(job)
{
}

void OfflineJobActivityRun::start(Poco::ThreadPool& pool)
{
    m_job->activity().start(pool);
}

bool OfflineJobActivityRun::isRunning() const
{
    return m_job->activity().isRunning();
}

bool OfflineJobActivityRun::isFinished() const
{
    return m_job->isFinished();
}

void OfflineJobActivityRun::wait()
{
    m_job->activity().wait();
}

void OfflineJobActivityRun::killJob()
{
    m_job->killJob();
}

OfflineJobFactory OfflineJobActivityRun::factory()
{
    return [](const RecordList& settings, const FOOfflineJobData& job,
              const boost::shared_ptr<FOOfflineDB>& offlineDB, bool notify) -> OfflineJobRunPtr {
        return std::make_shared<OfflineJobActivityRun>(
            OfflineJobActivityPtr(new OfflineJobActivity(settings, job, offlineDB, notify)));
    };
}

} // namespace Sync
} // namespace Varmel
