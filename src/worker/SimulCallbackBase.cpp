/*
 * Defaults for an owner that starts its jobs itself: runsJobs answers false, and an override that
 * answers true needs its own runJob, since this one throws.
 */
#include "worker/SimulCallbackBase.h"
#include <Poco/Exception.h>

namespace Varmel {
namespace Sync {

SimulCallbackBase::~SimulCallbackBase() = default;

bool SimulCallbackBase::runsJobs() const
{
    return false;
}

ActiveThreadContext SimulCallbackBase::runJob(const ActiveThreadContext&)
{
    throw Poco::NotImplementedException("this owner starts its jobs itself");
}

} // namespace Sync
} // namespace Varmel
