/*
 * Passes each request to the system and reports a failure as a return value plus the errno value.
 * The object holds no state, so the one instance from system() can serve every caller. The error
 * argument is written on failure only: after a success it still holds what the caller had in it.
 */
#include "worker/ReplaceFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varmel {
namespace Sync {

ReplaceFileSystem::~ReplaceFileSystem() = default;

bool ReplaceFileSystem::device(const std::string& path, dev_t& device, int& error)
{
    // stat follows symbolic links, so a link answers with the device of its target.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
    {
        error = errno;
        return false;
    }
    device = status.st_dev;
    return true;
}

bool ReplaceFileSystem::rename(const std::string& from, const std::string& to, int& error)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
    {
        error = errno;
        return false;
    }
    return true;
}

bool ReplaceFileSystem::renameExclusive(const std::string& from, const std::string& to, int& error)
{
    // The kernel checks for a taken name and renames in one step, so a file that appears at the
    // last moment is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    {
        error = errno;
        return false;
    }
    return true;
}

bool ReplaceFileSystem::link(const std::string& from, const std::string& to, int& error)
{
    if (::link(from.c_str(), to.c_str()) != 0)
    {
        error = errno;
        return false;
    }
    return true;
}

bool ReplaceFileSystem::remove(const std::string& path, bool folder, int& error)
{
    // unlink refuses a folder and rmdir anything else, so a wrong folder flag ends in an error,
    // not a removal.
    if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0)
    {
        error = errno;
        return false;
    }
    return true;
}

int ReplaceFileSystem::createFile(const std::string& path, int flags, mode_t mode, int& error)
{
    // The descriptor is the caller's to close.
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0)
        error = errno;
    return fd;
}

bool ReplaceFileSystem::makeFolder(const std::string& path, int& error)
{
    if (::mkdir(path.c_str(), 0777) != 0)
    {
        error = errno;
        return false;
    }
    return true;
}

bool ReplaceFileSystem::openForReading(const std::string& path, int& error)
{
    // Without blocking: a named pipe put in the file's place cannot hang the pass.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

ReplaceFileSystem& ReplaceFileSystem::system()
{
    static ReplaceFileSystem fileSystem;
    return fileSystem;
}

} // namespace Sync
} // namespace Varmel
