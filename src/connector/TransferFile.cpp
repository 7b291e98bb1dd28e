/*
 * Wraps one POSIX file descriptor for reading or writing in blocks. The constructor opens it or
 * throws, while later calls report failure by their return value. A writer should call close()
 * itself, because the destructor drops an error that shows only at closing.
 */
#include "connector/TransferFile.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <Poco/Exception.h>

namespace Quellstor {

TransferFile::TransferFile(const std::string& path, Mode mode) : m_path(path)
{
    int flags = O_CLOEXEC;
    if (mode == Mode::Read)
        flags |= O_RDONLY;
    else
        flags |= O_WRONLY | O_CREAT | (mode == Mode::Truncate ? O_TRUNC : 0);
    m_fd = ::open(path.c_str(), flags, 0666);
    if (m_fd >= 0)
        return;
    // Saved at once, since later library calls may change errno.
    const int error = errno;
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        throw Poco::FileNotFoundException(path);
    case EACCES:
    case EPERM:
        throw Poco::FileAccessDeniedException(path);
    case EROFS:
        throw Poco::FileReadOnlyException(path);
    default:
        throw Poco::OpenFileException(path, std::strerror(error));
    }
}

bool TransferFile::status(struct stat& st) const
{
    return ::fstat(m_fd, &st) == 0;
}

TransferFile::~TransferFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TransferFile::seek(long offset)
{
    return ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

long TransferFile::read(char* buffer, long n)
{
    for (;;)
    {
        const ssize_t got = ::read(m_fd, buffer, static_cast<size_t>(n));
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

bool TransferFile::write(const char* buffer, long n)
{
    // A write may take fewer bytes than asked: of 100 bytes, 60 may go first, and the next round
    // sends the other 40. A result of 0 counts as failure, which keeps the loop from spinning.
    while (n > 0)
    {
        const ssize_t done = ::write(m_fd, buffer, static_cast<size_t>(n));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        buffer += done;
        n -= static_cast<long>(done);
    }
    return true;
}

bool TransferFile::close()
{
    if (m_fd < 0)
        return true;
    const int result = ::close(m_fd);
    // Cleared even when closing failed, so the destructor cannot close a number that may by then
    // belong to another file.
    m_fd = -1;
    return result == 0;
}

} // namespace Quellstor
