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
    // The same to the nanosecond, since 1970 (AttributeManager::nanosOf).
    Poco::Int64 modifiedNs = 0;
    // When the file was last written or its status changed (renamed over,
    // retimed), nanoseconds since 1970: a time no program can set.
    Poco::Int64 changedNs = 0;

    // Follows nothing: a link is reported as a link.
    static LocalFileState of(const std::string& path);

    // Whether the modification time falls in the same whole second as the
    // given UTC time value. Server times and upload dates carry whole seconds.
    bool sameSecond(Poco::Int64 utcTime) const;
    // Whether the modification time is, to the nanosecond, the one the
    // worker gives a file it places with this UTC time value (whole
    // microseconds): a write since then gives it another.
    bool placedAt(Poco::Int64 utcTime) const;

    // Whether two files hold the same bytes; false when either cannot be
    // read, which readable (when given) tells apart.
    static bool sameContent(const std::string& first, const std::string& second, bool* readable = nullptr);
};

} // namespace Sync
} // namespace Varmel
