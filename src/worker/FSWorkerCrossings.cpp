// Writes that crossed a placement (see CrossedPlacement): found by the upload
// pass when the scan saw them, and by a look at the files placed moments
// ago at every turn of the loop, which also finds those the scan cannot see.
// Either way the server is asked to send the placed version again, and the
// server pass that brings it keeps it beside the file as a conflict copy.
#include "worker/FSWorker.h"

#include <Poco/Logger.h>
#include "worker/CrossedPlacement.h"
#include "worker/LocalFileState.h"

namespace Varmel {
namespace Sync {

bool FSWorker::crossedPlacement(ActiveThreadContext& job)
{
    if (!job.baseKnown || !CrossedPlacement::crossed(job.basePlacedAt, LocalFileState::of(job.localPath), true))
        return false;
    syncLog().information("Not sent: " + job.record.getLocalFullPath() +
                          " was written moments after this client placed another machine's version there, and "
                          "is dated before that: it was not made on that version, which comes down again and is "
                          "kept beside the file as a conflict copy");
    doRecheckRecord(job.remotePath + "/" + job.record.getName());
    return true;
}

void FSWorker::recheckCrossedPlacements()
{
    if (m_recentPlacements.empty())
        return;
    const Poco::Int64 now = m_services.fileClock->now().epochMicroseconds() * 1000;
    for (const std::string& serverPath : m_recentPlacements.sweep(now))
    {
        syncLog().information("The version of " + serverPath +
                              " placed here moments ago was written over by a write dated before it, made without "
                              "it: it comes down again and is kept beside the file as a conflict copy");
        doRecheckRecord(serverPath);
    }
}

} // namespace Sync
} // namespace Varmel
