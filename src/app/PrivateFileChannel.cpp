#include "app/PrivateFileChannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varmel {
namespace Sync {

void makePrivate(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

void PrivateFileChannel::open()
{
    const std::string file = getProperty(PROP_PATH);
    if (!file.empty())
        makePrivate(file);
    Poco::FileChannel::open();
    m_lastSize = size();
}

void PrivateFileChannel::log(const Poco::Message& message)
{
    Poco::FileChannel::log(message);
    // A rotation moves the full file aside and starts an empty one, which the
    // channel creates with the process's default mode.
    const Poco::UInt64 now = size();
    if (now < m_lastSize.exchange(now))
        makePrivate(path());
}

} // namespace Sync
} // namespace Varmel
