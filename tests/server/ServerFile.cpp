/*
 * Wraps one POSIX descriptor for block-wise transfers. Reads name their offset and leave the file
 * position alone, while writes continue from it or, in append mode, go to the end.
 */
#include "server/ServerFile.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FerryTest {

ServerFile::~ServerFile()
{
    close();
}

bool ServerFile::open(const std::string& path, Mode mode)
{
    close();
    int flags = O_RDONLY;
    // Truncate creates a missing file; Append does not, so opening one that is absent fails.
    if (mode == Mode::Truncate) flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == Mode::Append) flags = O_WRONLY | O_APPEND;
    m_fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

long long ServerFile::size() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

long ServerFile::read(char* buffer, std::size_t n, long long offset) const
{
    ssize_t got;
    do
        got = ::pread(m_fd, buffer, n, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

bool ServerFile::writeAll(const char* data, std::size_t n)
{
    while (n > 0)
    {
        ssize_t put = ::write(m_fd, data, n);
        // A signal before any byte was written is no failure; the same rest is tried again.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool ServerFile::close()
{
    if (m_fd < 0) return true;
    int result = ::close(m_fd);
    // Cleared even when ::close fails, so the destructor cannot close a reused number.
    m_fd = -1;
    return result == 0;
}

} // namespace FerryTest
