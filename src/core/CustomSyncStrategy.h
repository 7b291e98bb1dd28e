#pragma once
#include <map>
#include <Poco/UUID.h>
#include "core/DataSyncRecord.h"
#include "core/DataSyncStrategy.h"

namespace Varmel {
namespace DataSync {

// Decides per record from a table filled before the merge: true keeps the local
// record, false takes the remote one, a record not in the table stays unresolved.
class CustomSyncStrategy : public DataSyncStrategy
{
public:
    void setDecision(const Poco::UUID& id, bool localWins) { m_decisions[id] = localWins; }

    void resolveConflict(DataSyncRecord* local, DataSyncRecord* remote, DataSyncRecord*& winner) override
    {
        auto it = m_decisions.find(local->id);
        if (it != m_decisions.end())
            winner = it->second ? local : remote;
    }

private:
    std::map<Poco::UUID, bool> m_decisions;
};

} // namespace DataSync
} // namespace Varmel
