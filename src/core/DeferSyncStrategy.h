#pragma once
#include "core/DataSyncStrategy.h"

namespace Varmel {
namespace DataSync {

// Leaves every conflict unresolved, so a conflicting delta is not applied.
class DeferSyncStrategy : public DataSyncStrategy
{
public:
    void resolveConflict(DataSyncRecord*, DataSyncRecord*, DataSyncRecord*&) override
    {
    }
};

} // namespace DataSync
} // namespace Varmel
