/*
 * Starts a job record as two-way and not recursive, with server deletions and mails off.
 */
#include "offline/FOOfflineJobData.h"

namespace Varmel {
namespace Sync {

FOOfflineJobData::FOOfflineJobData() : syncType(SyncNetworkFolder), recurse(false), remoteDelete(false), sendEmail(false)
{
}

FOOfflineJobData::~FOOfflineJobData() = default;

} // namespace Sync
} // namespace Varmel
