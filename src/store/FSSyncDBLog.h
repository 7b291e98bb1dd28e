#pragma once
#include <Poco/Logger.h>

namespace Varmel {
namespace Sync {

// The logger of the sync database and its helpers.
inline Poco::Logger& syncLog()
{
    static Poco::Logger& logger = Poco::Logger::get("Sync");
    return logger;
}

} // namespace Sync
} // namespace Varmel
