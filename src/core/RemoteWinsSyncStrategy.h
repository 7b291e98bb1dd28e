#pragma once
#include "core/DataSyncStrategy.h"

namespace Varmel {
namespace DataSync {

// The other peer's record always wins.
class RemoteWinsSyncStrategy : public DataSyncStrategy
{
public:
    void resolveConflict(DataSyncRecord*, DataSyncRecord* remote, DataSyncRecord*& winner) override
    {
        winner = remote;
    }
};

} // namespace DataSync
} // namespace Varmel
