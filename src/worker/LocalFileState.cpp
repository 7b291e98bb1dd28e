#include "worker/LocalFileState.h"

#include <sys/stat.h>
#include "core/DataSyncStatusSet.h"

namespace Varmel {
namespace Sync {

namespace {

const Poco::Int64 TICKS_PER_SECOND = 10000000;

Poco::Int64 wholeSeconds(Poco::Int64 ticks)
{
    return ticks >= 0 ? ticks / TICKS_PER_SECOND : -((-ticks + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND);
}

} // namespace

LocalFileState LocalFileState::of(const std::string& path)
{
    LocalFileState state;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return state;
    state.exists = true;
    state.link = S_ISLNK(status.st_mode);
    state.folder = S_ISDIR(status.st_mode);
    state.size = static_cast<Poco::Int64>(status.st_size);
    const Poco::Int64 micros =
        static_cast<Poco::Int64>(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000;
    state.modified = DataSync::DataSyncStatusSet::ticksFromEpochMicroseconds(micros);
    return state;
}

bool LocalFileState::sameSecond(Poco::Int64 utcTime) const
{
    return wholeSeconds(modified) == wholeSeconds(utcTime);
}

} // namespace Sync
} // namespace Varmel
