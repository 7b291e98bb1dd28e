#include "resources/VirtualFS.h"
#include <stdexcept>
#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/Glob.h>
#include <Poco/InflatingStream.h>
#include <Poco/LogStream.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipStream.h>
#include "resources/ZipLayoutCheck.h"

namespace Quellstor {

namespace {

const std::streamsize COPY_BUFFER_SIZE = 8192;

Poco::Logger& logger()
{
    return Poco::Logger::get("VirtualFS");
}

// The end-of-directory record closes every ZIP archive, within its last 22
// bytes plus at most a 65535-byte comment. The ZIP reader walks the file from
// the front and takes any other file, or one cut short, for an archive with
// fewer members, so its absence is what tells a damaged file apart.
bool hasEndOfDirectory(std::istream& in)
{
    static const std::string SIGNATURE("PK\x05\x06", 4);
    const std::streamoff TAIL = 22 + 65535;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 22)
        return false;
    const std::streamoff start = length > TAIL ? length - TAIL : 0;
    std::string tail(static_cast<std::size_t>(length - start), '\0');
    in.seekg(start);
    in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
    const bool found = in.good() && tail.rfind(SIGNATURE, tail.size() - 22) != std::string::npos;
    in.clear();
    in.seekg(0);
    return found;
}

std::size_t contentLength(const std::ostringstream& out)
{
    return out.str().size();
}

} // namespace

VirtualFS::VirtualFS() = default;

VirtualFS::~VirtualFS()
{
    dropArchive();
}

void VirtualFS::setInflateLimit(std::size_t limit)
{
    Poco::Mutex::ScopedLock lock(m_lock);
    m_inflateLimit = limit;
}

std::size_t VirtualFS::getInflateLimit() const
{
    Poco::Mutex::ScopedLock lock(m_lock);
    return m_inflateLimit;
}

void VirtualFS::dropArchive()
{
    m_archivePath.clear();
    if (m_archiveStream)
    {
        m_archiveStream->close();
        m_archiveStream.reset();
    }
    m_archive.reset();
}

void VirtualFS::setArchive(const std::string& path)
{
    Poco::Mutex::ScopedLock lock(m_lock);
    if (path == m_archivePath)
        return;
    dropArchive();

    if (!Poco::File(path).exists())
        throw std::runtime_error("VFS Load Failed");
    boost::shared_ptr<Poco::FileInputStream> stream(
        new Poco::FileInputStream(path, std::ios::in | std::ios::binary));
    if (!stream->good())
        throw std::runtime_error("VFS Load Failed");
    if (!hasEndOfDirectory(*stream))
        throw Poco::Zip::ZipException("not a ZIP archive or cut short", path);
    try
    {
        ZipLayoutCheck::check(*stream, m_inflateLimit);
    }
    catch (const Poco::Exception& e)
    {
        logger().error("setArchive: " + path + ": " + e.message());
        throw;
    }
    // Only a directory that could be read is kept; the stream of an archive
    // that failed to parse is closed with it instead of staying open.
    boost::shared_ptr<Poco::Zip::ZipArchive> archive(new Poco::Zip::ZipArchive(*stream));
    m_archiveStream = stream;
    m_archive = archive;
    m_archivePath = path;
}

void VirtualFS::getArchiveMembers(std::vector<std::string>& members, const std::string& pattern)
{
    Poco::Mutex::ScopedLock lock(m_lock);
    if (!m_archive)
    {
        logger().error("getArchiveMembers: VFS is not loaded. Unable to list " + pattern);
        return;
    }
    Poco::Glob glob(pattern.empty() ? std::string("*") : pattern);
    for (auto it = m_archive->fileInfoBegin(); it != m_archive->fileInfoEnd(); ++it)
    {
        if (glob.match(it->first))
            members.push_back(it->first);
    }
}

Poco::Zip::ZipArchive::FileHeaders::const_iterator VirtualFS::findMember(const char* operation,
                                                                         const std::string& member) const
{
    if (!m_archive)
    {
        logger().error(std::string(operation) + ": VFS is not loaded. Unable to read " + member);
        throw std::runtime_error("VFS Not Loaded");
    }
    auto it = m_archive->findHeader(member);
    if (it == m_archive->headerEnd())
        throw std::runtime_error("VFS File Not Found");
    return it;
}

void VirtualFS::copyCapped(std::istream& in, std::ostringstream& out, const std::string& member) const
{
    // A stream swallows its buffer's exceptions unless told otherwise; the
    // inflater's and the archive reader's own errors are the ones to report.
    in.exceptions(std::ios::badbit);
    char buffer[COPY_BUFFER_SIZE];
    std::size_t copied = 0;
    while (in)
    {
        in.read(buffer, COPY_BUFFER_SIZE);
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        copied += static_cast<std::size_t>(n);
        if (copied > m_inflateLimit)
        {
            Poco::LogStream(logger()).error()
                << "File: " << member << " grows beyond the limit of " << m_inflateLimit << " bytes" << std::endl;
            throw std::runtime_error("VFS File Too Large");
        }
        out.write(buffer, n);
    }
}

void VirtualFS::readFile(const std::string& member, std::ostringstream& out, unsigned int& size)
{
    Poco::Mutex::ScopedLock lock(m_lock);
    auto it = findMember("readFile", member);
    const Poco::UInt64 recorded = it->second.getUncompressedSize();
    if (recorded > m_inflateLimit)
    {
        Poco::LogStream(logger()).error()
            << "File: " << member << " records " << recorded << " bytes, beyond the limit of "
            << m_inflateLimit << " bytes" << std::endl;
        throw std::runtime_error("VFS File Too Large");
    }
    Poco::Zip::ZipInputStream zipIn(*m_archiveStream, it->second, true);
    copyCapped(zipIn, out, member);
    const std::size_t n = contentLength(out);
    if (recorded != n)
    {
        Poco::LogStream(logger()).error()
            << "File: " << member << " size mismatch! Uncompressed :" << recorded << "StreamSize: " << n << std::endl;
        Poco::Bugcheck::assertion("it->second.getUncompressedSize() == size", __FILE__, __LINE__);
    }
    size = static_cast<unsigned int>(n);
}

void VirtualFS::readFileGZ(const std::string& member, std::ostringstream& out, unsigned int& size)
{
    Poco::Mutex::ScopedLock lock(m_lock);
    auto it = findMember("readFileGZ", member);
    Poco::Zip::ZipInputStream zipIn(*m_archiveStream, it->second, true);
    zipIn.exceptions(std::ios::badbit);
    // Inflating on the reading side lets the copy stop at the limit instead of
    // the whole member being pushed through first.
    Poco::InflatingInputStream gzIn(zipIn, Poco::InflatingStreamBuf::STREAM_GZIP);
    copyCapped(gzIn, out, member);
    size = static_cast<unsigned int>(contentLength(out));
}

} // namespace Quellstor
