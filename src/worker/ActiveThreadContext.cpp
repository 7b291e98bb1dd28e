/*
 * Holds the job record's destructor and refills a job for a sync-worker transfer; the two strings
 * that offline downloads use are emptied so that a reused object carries neither over.
 */
#include "worker/ActiveThreadContext.h"

namespace Varmel {
namespace Sync {

ActiveThreadContext::~ActiveThreadContext() = default;

void ActiveThreadContext::initRealtime(ActiveEvent newMode, const std::string& newRemotePath,
                                       const std::string& newLocalPath, FSSyncRecord newRecord, bool newChunked)
{
    mode = newMode;
    remotePath = newRemotePath;
    localPath = newLocalPath;
    chunked = newChunked;
    record = newRecord;
    name.clear();
    targetPath.clear();
}

} // namespace Sync
} // namespace Varmel
