/*
 * Takes a snapshot of a path's status, which the time comparisons then work on without asking the
 * disk again, so they do not see later changes. sameContent stands apart from the snapshot: it
 * opens both files and compares them block by block.
 */
#include "worker/LocalFileState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>
#include "core/DataSyncStatusSet.h"
#include "scan/AttributeManager.h"

namespace Varmel {
namespace Sync {

LocalFileState LocalFileState::of(const std::string& path)
{
    LocalFileState state;
    struct stat status;
    // Any failure, not only a missing file, leaves the defaults with exists false.
    if (::lstat(path.c_str(), &status) != 0)
        return state;
    state.exists = true;
    state.link = S_ISLNK(status.st_mode);
    state.folder = S_ISDIR(status.st_mode);
    state.size = static_cast<Poco::Int64>(status.st_size);
    // The nanoseconds count forward even before 1970, so the sum rounds down: -1 s and 999999999
    // ns give -1000000 + 999999 = -1 microsecond.
    const Poco::Int64 micros =
        static_cast<Poco::Int64>(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000;
    state.modified = DataSync::DataSyncStatusSet::ticksFromEpochMicroseconds(micros);
    state.modifiedNs = AttributeManager::nanosOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    state.changedNs = AttributeManager::nanosOf(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
    return state;
}

bool LocalFileState::sameSecond(Poco::Int64 utcTime) const
{
    return AttributeManager::wholeSeconds(modified) == AttributeManager::wholeSeconds(utcTime);
}

bool LocalFileState::placedAt(Poco::Int64 utcTime) const
{
    // A time that could not be expressed matches nothing, not even another such time.
    return modifiedNs != AttributeManager::NO_NANOS &&
           modifiedNs == AttributeManager::nanosOf(AttributeManager::getUTCTimestamp(utcTime), 0);
}

bool LocalFileState::sameContent(const std::string& first, const std::string& second, bool* readable)
{
    struct File
    {
        explicit File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
        ~File()
        {
            if (fd >= 0)
                ::close(fd);
        }
        // Fills the buffer but at the end; -1 on a failure.
        ssize_t read(char* buffer, std::size_t size) const
        {
            // A read may return less than asked for. Filling the buffer keeps both files at the
            // same offset, so differing counts can only mean that one ended first.
            std::size_t got = 0;
            while (got < size)
            {
                const ssize_t n = ::read(fd, buffer + got, size - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            return static_cast<ssize_t>(got);
        }
        int fd;
    };
    // Both read up to the first difference, or to their ends.
    const auto compared = [readable](bool same) {
        if (readable)
            *readable = true;
        return same;
    };
    // Stays false on every early return; only a finished comparison sets it through compared.
    if (readable)
        *readable = false;
    const File a(first);
    const File b(second);
    if (a.fd < 0 || b.fd < 0)
        return false;
    std::vector<char> left(1 << 16);
    std::vector<char> right(left.size());
    for (;;)
    {
        const ssize_t got = a.read(left.data(), left.size());
        const ssize_t other = got < 0 ? -1 : b.read(right.data(), right.size());
        if (other < 0)
            return false;
        // For files of 65536 and 65636 bytes the first blocks match, then 0 against 100 bytes
        // settles it.
        if (other != got)
            return compared(false);
        // Both ended together with no difference found; two empty files get here at once and count
        // as the same.
        if (got == 0)
            return compared(true);
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0)
            return compared(false);
    }
}

} // namespace Sync
} // namespace Varmel
