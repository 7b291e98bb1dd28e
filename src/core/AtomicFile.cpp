/*
 * Writes content to a uniquely named temporary file, then syncs, closes and renames it over the
 * target. That order matters: the new name must not appear before its bytes are on disk. The first
 * step that fails sets the reason, and later steps are skipped except for closing and removing the
 * temporary file.
 */
#include "core/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varmel {
namespace Data {

namespace {

std::string failure(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

bool writeAll(int fd, const std::string& content)
{
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0)
    {
        // A write may take only part of the data, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path)
{
    // "a/b" gives "a", "/b" gives "/", and a bare "b" gives the current folder.
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool AtomicFile::write(const std::string& path, const std::string& content, std::string& why, int mode)
{
    static std::atomic<unsigned> serial(0);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
        // O_EXCL refuses a name that already exists, and the loop then tries the next serial
        // number. The process id and the atomic counter keep processes and threads apart.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode >= 0 ? (mode & 0777) : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        why = failure("cannot create", temp, errno);
        return false;
    }

    // The replacement keeps the permissions of the file it replaces, unless
    // the caller names them.
    struct stat old;
    // Set before any content is written. The mode given to open() is narrowed by the umask, so
    // fchmod is what applies the exact bits.
    if (mode >= 0)
        ::fchmod(fd, mode & 07777);
    else if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);

    bool ok = writeAll(fd, content);
    if (!ok)
        why = failure("cannot write", temp, errno);
    else if (::fsync(fd) != 0)
    {
        ok = false;
        why = failure("cannot sync", temp, errno);
    }
    // The descriptor is closed on failure as well; testing ok keeps an earlier reason from being
    // overwritten.
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        why = failure("cannot close", temp, errno);
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
    {
        ok = false;
        why = failure("cannot replace", path, errno);
    }
    if (!ok)
    {
        ::unlink(temp.c_str());
        return false;
    }

    // Make the rename itself survive a crash; the content is already safe.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace Data
} // namespace Varmel
