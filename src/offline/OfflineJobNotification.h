#pragma once
// A request for the offline files manager, posted into its queue by the
// controller: run one job, stop and clear all jobs, or run the manual jobs.
// Filled completely before it is posted and never changed afterwards; the
// queue is the only hand-over between the two threads.
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include "offline/FOOfflineJobData.h"

namespace Varmel {
namespace Sync {

class OfflineJobNotification : public Poco::Notification
{
public:
    enum Command
    {
        RunJob = 0,    // add the carried job to the manager's jobs
        ClearAll = 4,  // stop every running job and reap them
        RunManual = 5  // add every job whose schedule is "manual"
    };

    // For RunJob, a full copy of the job; other commands carry an empty record
    // that the manager does not read.
    explicit OfflineJobNotification(int command, const FOOfflineJobData& job = FOOfflineJobData());

    const int command;
    const FOOfflineJobData job;

    typedef Poco::AutoPtr<OfflineJobNotification> Ptr;

protected:
    ~OfflineJobNotification() override;
};

} // namespace Sync
} // namespace Varmel
