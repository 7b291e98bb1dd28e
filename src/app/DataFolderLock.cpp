/*
 * Holds an flock on a file in the data folder for as long as the object keeps its descriptor open.
 * Two helpers find the topmost missing folder of a path and remove empty folders upwards.
 */
#include "app/DataFolderLock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Varmel {
namespace Sync {

const char* const DataFolderLock::FILE_NAME = "syncclient.lock";

DataFolderLock::DataFolderLock(const std::string& dataPath)
{
    const std::string file = dataPath + "/" + FILE_NAME;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        m_failure = file + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // close may overwrite errno, which is still needed to tell a lock held elsewhere from
        // other failures.
        const int error = errno;
        ::close(fd);
        m_busy = error == EWOULDBLOCK;
        m_failure = file + ": " + std::strerror(error);
        return;
    }
    m_fd = fd;
}

DataFolderLock::~DataFolderLock()
{
    release();
}

void DataFolderLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// With only "/h" present, "/h/a/b" gives "/h/a"; an existing path gives an empty result, on which
// removeEmptyFolders does nothing.
std::string firstMissingFolder(const std::string& path)
{
    std::string missing;
    std::string at = path;
    while (!at.empty() && at != "/")
    {
        struct stat st;
        if (::lstat(at.c_str(), &st) == 0)
            break;
        missing = at;
        const std::string::size_type slash = at.find_last_of('/');
        if (slash == std::string::npos)
            break;
        at = at.substr(0, slash);
    }
    return missing;
}

void removeEmptyFolders(const std::string& path, const std::string& top)
{
    if (top.empty() || path.compare(0, top.size(), top) != 0)
        return;
    std::string at = path;
    // For path "/h/a/b" and top "/h/a", b goes first, then a, and the length check ends the loop
    // before "/h".
    for (;;)
    {
        // rmdir refuses a folder that holds anything, and a link.
        if (::rmdir(at.c_str()) != 0 || at.size() <= top.size())
            return;
        at = at.substr(0, at.find_last_of('/'));
    }
}

} // namespace Sync
} // namespace Varmel
