#include "offline/OfflineFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "worker/LocalFileReplacer.h"

namespace Varmel {
namespace Sync {

int OfflineFileSystem::probeWrite(const std::string& path)
{
    // Never O_CREAT: a file that vanished since the walk must stay gone, not
    // come back empty and be uploaded over the server copy. Non-blocking, so
    // that a named pipe cannot hang the run.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    ::close(fd);
    return 0;
}

bool OfflineFileSystem::renameNoReplace(const std::string& from, const std::string& to, int& error)
{
    return LocalFileReplacer::renameNoReplace(from, to, error);
}

bool OfflineFileSystem::replace(const std::string& from, const std::string& to, int& error)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = errno;
    return false;
}

bool OfflineFileSystem::kindOf(const std::string& path, EntryKind& kind, int& error)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
    {
        error = errno;
        if (error != ENOENT)
            return false;
        kind = EntryKind::Missing;
        return true;
    }
    kind = S_ISLNK(status.st_mode)   ? EntryKind::Link
           : S_ISDIR(status.st_mode) ? EntryKind::Folder
           : S_ISREG(status.st_mode) ? EntryKind::File
                                     : EntryKind::Other;
    return true;
}

bool OfflineFileSystem::makeFolder(const std::string& path, int& error)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    error = errno;
    return false;
}

OfflineFileSystem& OfflineFileSystem::defaultFileSystem()
{
    static OfflineFileSystem fileSystem;
    return fileSystem;
}

} // namespace Sync
} // namespace Varmel
