#pragma once
// Small records and stores for the replication tests.
#include <cstdio>
#include <string>
#include <boost/make_shared.hpp>
#include <Poco/UUID.h>
#include "core/DataSyncRecord.h"
#include "core/DataSyncStore.h"

namespace FerryTest {

// Remembers the merge's conflict notifications and may carry its own strategy.
class NotedRecord : public Varmel::DataSync::DataSyncRecord
{
public:
    using DataSyncRecord::DataSyncRecord;

    boost::shared_ptr<Varmel::DataSync::DataSyncStrategy> getConflictResolutionStrategy() override { return strategy; }
    void isConflict(bool conflict) override
    {
        ++notices;
        lastNotice = conflict;
    }

    boost::shared_ptr<Varmel::DataSync::DataSyncStrategy> strategy;
    int notices = 0;
    bool lastNotice = false;
};

typedef boost::shared_ptr<NotedRecord> NotedRecordPtr;

// UUID number n: 00000000-0000-0000-0000-00000000000n (hex), so numbers sort like UUIDs.
inline Poco::UUID uuidOf(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012x", n);
    return Poco::UUID(std::string(text));
}

inline NotedRecordPtr record(int n, Poco::Int64 version, const std::string& peer, int deleted = 0,
    const std::string& creator = "")
{
    return boost::make_shared<NotedRecord>(
        uuidOf(n), version, peer, version, creator.empty() ? peer : creator, deleted, 0, "");
}

// A store whose clock stands still unless the test moves it.
struct ClockedStore
{
    explicit ClockedStore(const std::string& peer, Poco::Int64 start = 1000)
        : now(start)
        , store([this] { return now; })
    {
        store.peerName = peer;
        store.storeName = "TEST";
    }
    ClockedStore(const ClockedStore&) = delete;
    ClockedStore& operator=(const ClockedStore&) = delete;

    Poco::Int64 now;
    Varmel::DataSync::DataSyncStore store;
};

} // namespace FerryTest
