#include "app/PrivateFileChannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <Poco/NumberParser.h>
#include <Poco/PurgeStrategy.h>

namespace Varmel {
namespace Sync {

namespace {

// "<n>", "<n> K", "<n> M" (bytes, kibibytes, mebibytes) or "never" (0).
Poco::UInt64 rotationSize(const std::string& value)
{
    if (value == "never")
        return 0;
    std::string::size_type i = value.find_first_not_of(' ');
    Poco::UInt64 n = 0;
    bool digits = false;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && n < (Poco::UInt64(1) << 40); ++i)
    {
        n = n * 10 + static_cast<Poco::UInt64>(value[i] - '0');
        digits = true;
    }
    const std::string::size_type unitStart = value.find_first_not_of(' ', i);
    const std::string unit = unitStart == std::string::npos ? std::string() : value.substr(unitStart);
    if (!digits || n == 0 || (!unit.empty() && unit != "K" && unit != "M"))
        throw Poco::InvalidArgumentException("rotation", value);
    return unit == "M" ? n * 1024 * 1024 : unit == "K" ? n * 1024 : n;
}

// Whether the file's last byte is not a line's end: a line cut short by the
// disk that filled up under it.
bool endsMidLine(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1)
        last = '\n';
    ::close(fd);
    return last != '\n';
}

} // namespace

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
    m_open = true;
}

void PrivateFileChannel::close()
{
    std::lock_guard<std::mutex> lock(m_writing);
    m_open = false;
    Poco::FileChannel::close();
}

void PrivateFileChannel::log(const Poco::Message& message)
{
    try
    {
        std::lock_guard<std::mutex> lock(m_writing);
        if (m_lost > 0)
        {
            if (!write(lostLinesNotice()))
            {
                ++m_lost;
                return;
            }
            m_lost = 0;
        }
        if (!write(message))
            ++m_lost;
    }
    catch (...)
    {
        // Only the notice's text can fail here, for want of memory.
    }
}

bool PrivateFileChannel::write(const Poco::Message& message)
{
    try
    {
        // A file closed after a failure is made again as our own (a
        // rotation may have moved it away meanwhile), never through a link.
        if (m_lost > 0 && !makePrivate(path()))
            return false;
        open();
        const Poco::UInt64 now = size();
        // A stream's position of -1 is no size.
        if (m_rotateAt > 0 && now != static_cast<Poco::UInt64>(-1) && now >= m_rotateAt)
            rotate();
        Poco::FileChannel::log(message);
        return true;
    }
    catch (...)
    {
    }
    // The failed stream still holds the line and answers -1 for its size;
    // the next line opens the file afresh.
    try
    {
        Poco::FileChannel::close();
    }
    catch (...)
    {
    }
    return false;
}

void PrivateFileChannel::rotate()
{
    Poco::FileChannel::close();
    // Numbered as the framework numbers its archives: the log becomes ".0",
    // ".0" becomes ".1" and so on.
    const std::string base = path();
    const auto archive = [&base](int n) { return base + "." + std::to_string(n); };
    struct stat st;
    int count = 0;
    while (::lstat(archive(count).c_str(), &st) == 0)
        ++count;
    for (int n = count; n > 0; --n)
        ::rename(archive(n - 1).c_str(), archive(n).c_str());
    ::rename(base.c_str(), archive(0).c_str());
    makePrivate(base);
    purge();
    purgeByCount();
}

Poco::Message PrivateFileChannel::lostLinesNotice()
{
    const std::string text = std::to_string(m_lost) + (m_lost == 1 ? " log line" : " log lines") +
                             " could not be written";
    Poco::Message notice("root", text, Poco::Message::PRIO_WARNING);
    std::string line;
    if (endsMidLine(path()))
        line = "\n";
    if (m_formatter)
        m_formatter->format(notice, line);
    else
        line += text;
    return Poco::Message(notice, line);
}

void PrivateFileChannel::setProperty(const std::string& name, const std::string& value)
{
    if (name == PROP_ROTATION)
    {
        m_rotateAt = rotationSize(value);
        m_rotationText = value;
        return;
    }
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
    if (name == PROP_ROTATION)
        return m_rotationText;
    return name == PROP_PURGECOUNT ? m_purgeCountText : Poco::FileChannel::getProperty(name);
}

void PrivateFileChannel::setFormatter(Poco::Formatter* formatter)
{
    m_formatter = Poco::AutoPtr<Poco::Formatter>(formatter, true);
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
