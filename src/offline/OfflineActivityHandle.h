#pragma once
// The program's offline job as the manager drives it: one OfflineJobActivity
// and its activity.
#include "offline/OfflineJobActivity.h"
#include "offline/OfflineJobHandle.h"

namespace Varmel {
namespace Sync {

class OfflineActivityHandle : public OfflineJobHandle
{
public:
    explicit OfflineActivityHandle(const OfflineJobActivityPtr& job);

    void start(Poco::ThreadPool& pool) override;
    bool isRunning() const override;
    bool isFinished() const override;
    void wait() override;
    void killJob() override;

    const OfflineJobActivityPtr& job() const { return m_job; }

    // Builds an OfflineJobActivity per request.
    static OfflineJobFactory factory();

private:
    OfflineJobActivityPtr m_job;
};

} // namespace Sync
} // namespace Varmel
