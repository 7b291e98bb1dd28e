#pragma once
#include <string>
#include <Poco/Types.h>

namespace Varmel {
namespace DataSync {

// How far one peer's changes lie ahead of what the other side has seen.
struct DataSyncStatusDelta
{
    std::string peer;
    Poco::Int64 fromVersion = 0; // 0 when the other side holds nothing of the peer
    Poco::Int64 toVersion = 0;
};

} // namespace DataSync
} // namespace Varmel
