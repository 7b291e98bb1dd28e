// Writes that crossed a placement (see CrossedPlacement): found by the upload
// pass when the scan saw them, and by a look at the files placed moments
// ago at every turn of the loop, which also finds those the scan cannot see.
// Either way the server is asked to send the placed version again, and the
// server pass that brings it keeps it beside the file as a conflict copy.
// One found as the worker stops leaves its record changed for the next
// start's scan, whose upload pass then finds it.
#include "worker/FSWorker.h"

#include <Poco/Logger.h>
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/CrossedPlacement.h"
#include "worker/LocalFileState.h"

namespace Varmel {
namespace Sync {

bool FSWorker::crossedPlacement(ActiveThreadContext& job)
{
    // A version this client sent or found in place was not placed here:
    // its upload needs no second look at the disk.
    if (!job.baseKnown || job.basePlacedAt == FSSyncRecord::NO_LOCAL_TIME ||
        !CrossedPlacement::crossed(job.basePlacedAt, job.baseModified, LocalFileState::of(job.localPath), true))
        return false;
    syncLog().information("Not sent: " + job.record.getLocalFullPath() +
                          " was written moments after this client placed another machine's version there, and "
                          "is dated before that: it was not made on that version, which comes down again and is "
                          "kept beside the file as a conflict copy");
    doRecheckRecord(job.remotePath + "/" + job.record.getName());
    return true;
}

FSSyncRecordPtr FSWorker::crossedRecord(const RecentPlacements::Crossed& crossed)
{
    // Only while the record still holds that placement: a file this client
    // removed or moved away since, at the server's word, is no longer it.
    const FSSyncRecordPtr stored = liveRecord(crossed.fullPath);
    return stored && stored->getType() == 1 && stored->placedAt() == crossed.placedAt ? stored : FSSyncRecordPtr();
}

void FSWorker::recheckCrossedPlacements()
{
    if (m_recentPlacements.empty())
        return;
    const Poco::Int64 now = m_services.fileClock->now().epochMicroseconds() * 1000;
    for (const RecentPlacements::Crossed& crossed : m_recentPlacements.sweep(now))
    {
        if (!crossedRecord(crossed))
            continue;
        const std::string serverPath = FSSyncDB::convertToLinuxPath(crossed.fullPath);
        syncLog().information("The version of " + serverPath +
                              " placed here moments ago was written over by a write dated before it, made without "
                              "it: it comes down again and is kept beside the file as a conflict copy");
        doRecheckRecord(serverPath);
    }
}

void FSWorker::keepCrossedPlacements()
{
    if (m_recentPlacements.empty() || !m_syncDB)
        return;
    const Poco::Int64 now = m_services.fileClock->now().epochMicroseconds() * 1000;
    for (const RecentPlacements::Crossed& crossed : m_recentPlacements.sweep(now))
    {
        // The next start's scan finds the file changed, and its upload pass
        // finds that the change crossed the placement.
        const FSSyncRecordPtr stored = crossedRecord(crossed);
        if (!stored)
            continue;
        checkValuesAtNow(*stored);
        if (m_syncDB->FSSyncRecordUpdate(stored.get(), stored->getFileID()))
            syncLog().information("The version of " + FSSyncDB::convertToLinuxPath(crossed.fullPath) +
                                  " placed here moments ago was written over by a write dated before it, made "
                                  "without it: after the next start it comes down again and is kept beside the "
                                  "file as a conflict copy");
    }
}

} // namespace Sync
} // namespace Varmel
