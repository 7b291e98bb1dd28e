/*
 * Builds the queued request by copying the command and the job into const members.
 */
#include "offline/OfflineJobNotification.h"

namespace Varmel {
namespace Sync {

OfflineJobNotification::OfflineJobNotification(int command, const FOOfflineJobData& job)
    : command(command), job(job)
{
}

OfflineJobNotification::~OfflineJobNotification() = default;

} // namespace Sync
} // namespace Varmel
