#include "app/PrivateFileChannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/PurgeStrategy.h>

namespace Varmel {
namespace Sync {

bool makePrivate(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (file)
        ::fchmod(fd, 0600);
    ::close(fd);
    return file;
}

void PrivateFileChannel::open()
{
    // The framework calls this before every line; only the first call opens.
    if (m_open.load())
    {
        Poco::FileChannel::open();
        return;
    }
    const std::string file = getProperty(PROP_PATH);
    // The file is made here, as a file of our own; the channel below then
    // finds it in place. A link at the name stops the open.
    if (!file.empty() && !makePrivate(file))
        throw Poco::FileException("the log file is not a file of its own", file);
    Poco::FileChannel::open();
    m_lastSize = size();
    m_open = true;
}

void PrivateFileChannel::close()
{
    m_open = false;
    Poco::FileChannel::close();
}

void PrivateFileChannel::log(const Poco::Message& message)
{
    Poco::FileChannel::log(message);
    // A rotation moves the full file aside and starts an empty one, which the
    // channel creates with the process's default mode.
    const Poco::UInt64 now = size();
    if (now < m_lastSize.exchange(now))
    {
        makePrivate(path());
        purgeByCount();
    }
}

void PrivateFileChannel::setProperty(const std::string& name, const std::string& value)
{
    if (name != PROP_PURGECOUNT)
    {
        Poco::FileChannel::setProperty(name, value);
        return;
    }
    int count = 0;
    if (value != "none" && !value.empty() && (!Poco::NumberParser::tryParse(value, count) || count < 1))
        throw Poco::InvalidArgumentException("purgeCount", value);
    m_purgeCountText = value;
    m_purgeCount = count;
}

std::string PrivateFileChannel::getProperty(const std::string& name) const
{
    return name == PROP_PURGECOUNT ? m_purgeCountText : Poco::FileChannel::getProperty(name);
}

void PrivateFileChannel::purgeByCount()
{
    if (m_purgeCount < 1)
        return;
    try
    {
        Poco::PurgeByCountStrategy(m_purgeCount).purge(path());
    }
    catch (...)
    {
        // An archive that another rotation moved meanwhile is purged next time.
    }
}

} // namespace Sync
} // namespace Varmel
