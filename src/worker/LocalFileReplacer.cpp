#include "worker/LocalFileReplacer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include "scan/AttributeManager.h"

namespace Varmel {
namespace Sync {

const char* const LocalFileReplacer::TEMP_PREFIX = ".ferry-part-";

namespace {

std::string failure(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes its descriptor on every way out.
struct Descriptor
{
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int release()
    {
        const int value = fd;
        fd = -1;
        return value;
    }
    int fd;
};

bool copyAll(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;)
    {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        const char* data = buffer.data();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0)
        {
            const ssize_t put = ::write(to, data, left);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            data += put;
            left -= static_cast<std::size_t>(put);
        }
    }
}

void setTimes(int fd, const Poco::Timestamp& modified)
{
    struct timeval times[2];
    const Poco::Timestamp::TimeVal micros = modified.epochMicroseconds();
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(micros / 1000000);
    times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>(micros % 1000000);
    if (micros < 0 && times[0].tv_usec != 0)
    {
        times[0].tv_sec = times[1].tv_sec -= 1;
        times[0].tv_usec = times[1].tv_usec += 1000000;
    }
    ::futimes(fd, times);
}

void readPlacedTime(int fd, Poco::Int64* placedNs)
{
    if (!placedNs)
        return;
    struct stat status;
    *placedNs = ::fstat(fd, &status) == 0 ? AttributeManager::nanosOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)
                                           : AttributeManager::NO_NANOS;
}

// The rename half of moveOver: false, with nothing renamed, whenever the
// copy has to do the work instead.
bool renameOver(const std::string& source, const std::string& target, const Poco::Timestamp& modified,
                ReplaceFileSystem& fileSystem, bool sourceSynced, Poco::Int64* placedNs)
{
    // Only a plain file is moved: a link in the cache would otherwise land in
    // the sync folder as a link instead of the content the copy puts there.
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status;
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    dev_t targetDevice = 0;
    int error = 0;
    if (!fileSystem.device(folderOf(target), targetDevice, error) || targetDevice != status.st_dev)
        return false;
    // The same permissions and time as a copy would get, and the content on
    // disk before the name points at it, as the copy's fsync ensures.
    // The download job set both already as a rule: each is changed only
    // where it differs.
    if ((status.st_mode & 07777) != (status.st_mode & 0777) && ::fchmod(in.fd, status.st_mode & 0777) != 0)
        return false;
    const Poco::Int64 had = AttributeManager::nanosOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    const bool retime = had == AttributeManager::NO_NANOS || had != AttributeManager::nanosOf(modified, 0);
    if (retime)
        setTimes(in.fd, modified);
    if (!sourceSynced && ::fsync(in.fd) != 0)
        return false;
    // Untouched, the file keeps the time just read.
    if (retime)
        readPlacedTime(in.fd, placedNs);
    else if (placedNs)
        *placedNs = had;
    ::close(in.release());
    return fileSystem.rename(source, target, error);
}

} // namespace

bool LocalFileReplacer::moveOver(const std::string& source, const std::string& target,
                                 const Poco::Timestamp& modified, std::string& why, bool& moved,
                                 ReplaceFileSystem& fileSystem, bool sourceSynced, Poco::Int64* placedNs)
{
    if (placedNs)
        *placedNs = AttributeManager::NO_NANOS;
    moved = renameOver(source, target, modified, fileSystem, sourceSynced, placedNs);
    return moved || replace(source, target, modified, why, placedNs, fileSystem);
}

int LocalFileReplacer::createTemporary(const std::string& folder, const std::string& suffix, std::string& path,
                                       int mode, ReplaceFileSystem& fileSystem, int* errorOut)
{
    static std::atomic<unsigned> serial(0);
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        path = folder + "/" + TEMP_PREFIX + std::to_string(::getpid()) + "-" + std::to_string(serial++) + suffix;
        fd = fileSystem.createFile(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode), error);
        if (fd < 0 && error != EEXIST)
            break;
    }
    if (fd < 0)
        errno = error;
    if (errorOut)
        *errorOut = error;
    return fd;
}

bool LocalFileReplacer::renameNoReplace(const std::string& from, const std::string& to, int& error,
                                        ReplaceFileSystem& fileSystem)
{
    if (fileSystem.renameExclusive(from, to, error))
        return true;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return false;
    // A link fails on a taken name as the rename would; only then is the
    // old name let go.
    if (!fileSystem.link(from, to, error))
        return false;
    int ignored = 0;
    fileSystem.remove(from, false, ignored);
    return true;
}

bool LocalFileReplacer::replace(const std::string& source, const std::string& target,
                                const Poco::Timestamp& modified, std::string& why, Poco::Int64* placedNs,
                                ReplaceFileSystem& fileSystem)
{
    if (placedNs)
        *placedNs = AttributeManager::NO_NANOS;
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0)
    {
        why = failure("cannot read", source, errno);
        return false;
    }

    std::string temp;
    int error = 0;
    Descriptor out(createTemporary(folderOf(target), "", temp, 0600, fileSystem, &error));
    if (out.fd < 0)
    {
        why = failure("cannot create a file in", folderOf(target), error);
        return false;
    }

    bool ok = copyAll(in.fd, out.fd);
    if (!ok)
        why = failure("cannot copy to", temp, errno);
    if (ok && ::fchmod(out.fd, status.st_mode & 0777) != 0)
    {
        ok = false;
        why = failure("cannot set the permissions of", temp, errno);
    }
    if (ok && ::fsync(out.fd) != 0)
    {
        ok = false;
        why = failure("cannot sync", temp, errno);
    }
    // A file that keeps the copy's time is still the right content; the
    // next comparison with the server only downloads it again.
    if (ok)
    {
        setTimes(out.fd, modified);
        readPlacedTime(out.fd, placedNs);
    }
    if (::close(out.release()) != 0 && ok)
    {
        ok = false;
        why = failure("cannot close", temp, errno);
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
    {
        ok = false;
        why = failure("cannot replace", target, errno);
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace Sync
} // namespace Varmel
