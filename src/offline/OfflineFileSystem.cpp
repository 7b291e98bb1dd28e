#include "offline/OfflineFileSystem.h"

#include <cerrno>
#include <fcntl.h>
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

OfflineFileSystem& OfflineFileSystem::defaultFileSystem()
{
    static OfflineFileSystem fileSystem;
    return fileSystem;
}

} // namespace Sync
} // namespace Varmel
