#pragma once
#include "core/DataSyncStrategy.h"

namespace Varmel {
namespace DataSync {

// The local record always wins.
class LocalWinsSyncStrategy : public DataSyncStrategy
{
public:
    void resolveConflict(DataSyncRecord* local, DataSyncRecord*, DataSyncRecord*& winner) override
    {
        winner = local;
    }
};

} // namespace DataSync
} // namespace Varmel
