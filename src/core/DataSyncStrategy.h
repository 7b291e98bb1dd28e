#pragma once
#include <boost/shared_ptr.hpp>

namespace Varmel {
namespace DataSync {

class DataSyncRecord;

// Settles a record changed on both sides. The winner arrives null; leaving it
// null keeps the conflict unresolved.
class DataSyncStrategy
{
public:
    virtual ~DataSyncStrategy() = default;
    virtual void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote, DataSyncRecord*& winner) = 0;
};

typedef boost::shared_ptr<DataSyncStrategy> DataSyncStrategyPtr;

} // namespace DataSync
} // namespace Varmel
