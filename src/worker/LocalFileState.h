#pragma once
// What the worker compares of a local file with a record: whether it exists,
// its size and its modification time, from one status query.
#include <string>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

struct LocalFileState
{
    bool exists = false;
    bool folder = false;
    bool link = false;          // the path itself is a symbolic link
    Poco::Int64 size = 0;
    Poco::Int64 modified = 0;   // UTC time value: 100-ns ticks since 1582-10-15

    // Follows nothing: a link is reported as a link.
    static LocalFileState of(const std::string& path);

    // Whether the modification time falls in the same whole second as the
    // given UTC time value. Server times and upload dates carry whole seconds.
    bool sameSecond(Poco::Int64 utcTime) const;
};

} // namespace Sync
} // namespace Varmel
