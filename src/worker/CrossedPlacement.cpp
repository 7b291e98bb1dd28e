/*
 * Compares a local file's change and modification times with the moment of a placement; it keeps
 * no state, and a missing file, a folder or a link never counts.
 */
#include "worker/CrossedPlacement.h"

#include "scan/FolderCacheActivity.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalFileState.h"

namespace Varmel {
namespace Sync {

const Poco::Int64 CrossedPlacement::WINDOW_NS = FolderCacheActivity::SETTLE_MILLISECONDS * 1000000LL;
const Poco::Int64 CrossedPlacement::TICK_NS = 20000000;

bool CrossedPlacement::crossed(Poco::Int64 placedAt, Poco::Int64 version, const LocalFileState& now,
                               bool changedSince)
{
    if (placedAt == FSSyncRecord::NO_LOCAL_TIME || !now.exists || now.folder || now.link)
        return false;
    // With changedSince, a change time 15 ms before placedAt still counts as after it, and one 25
    // ms before does not.
    const bool after = changedSince ? now.changedNs >= placedAt - TICK_NS : now.changedNs > placedAt;
    return after && now.changedNs - placedAt <= WINDOW_NS && now.modifiedNs < placedAt && now.modified <= version;
}

} // namespace Sync
} // namespace Varmel
