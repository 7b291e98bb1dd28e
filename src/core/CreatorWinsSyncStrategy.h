#pragma once
#include "core/DataSyncRecord.h"
#include "core/DataSyncStrategy.h"

namespace Varmel {
namespace DataSync {

// The side whose last change came from the record's creator wins, the local
// side first; when neither did, the conflict stays unresolved.
class CreatorWinsSyncStrategy : public DataSyncStrategy
{
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote, DataSyncRecord*& winner) override
    {
        if (local->updatePeer == local->createPeer)
            winner = local;
        else if (remote->updatePeer == remote->createPeer)
            winner = remote;
    }
};

} // namespace DataSync
} // namespace Varmel
