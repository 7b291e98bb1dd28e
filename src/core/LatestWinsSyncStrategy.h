#pragma once
#include "core/DataSyncRecord.h"
#include "core/DataSyncStrategy.h"

namespace Varmel {
namespace DataSync {

// The later change wins; on equal stamps the other peer's record.
class LatestWinsSyncStrategy : public DataSyncStrategy
{
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote, DataSyncRecord*& winner) override
    {
        winner = local->updateVersion > remote->updateVersion ? local : remote;
    }
};

} // namespace DataSync
} // namespace Varmel
