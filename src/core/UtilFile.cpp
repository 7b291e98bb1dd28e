#include "core/Util.h"

#include <algorithm>
#include <vector>

#include <Poco/Checksum.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>

namespace {

// Largest step a relative seek is trusted with.
const long kMaxSeekStep = 2147483647L;
const std::size_t kCrcChunk = 64 * 1024;
const long kCrcRetryDelayMs = 1000;

Poco::Logger& rootLogger()
{
    return Poco::Logger::get("root");
}

template <class Stream, class Seek>
bool seekFromStart(Stream* stream, long offset, const char* name, Seek seek)
{
    try
    {
        stream->clear();
        seek(*stream, 0, std::ios::beg);
        while (offset != 0)
        {
            long step = std::min(offset, kMaxSeekStep);
            seek(*stream, step, std::ios::cur);
            offset -= step;
            if (stream->fail())
                return false;
        }
        return true;
    }
    catch (const Poco::Exception& e)
    {
        rootLogger().error(std::string(name) + "Exception " + e.displayText());
    }
    catch (const std::exception&)
    {
        rootLogger().error(std::string(name) + "std::exception ");
    }
    return false;
}

// One attempt of getFileCRC; Poco exceptions go to the caller, which retries once.
bool crcAttempt(const std::string& path, std::string& crc, long offset, long length,
                volatile bool* stop, int& chunkCounter)
{
    Poco::File file(path);
    if (!file.exists())
        return false;
    long start = offset == -1 ? 0 : offset;
    if (length == -1)
        length = std::max(0L, static_cast<long>(file.getSize()) - start);
    if (length < 0)
    {
        rootLogger().error("getFileCRC" + std::string("Negative length for ") + path);
        return false;
    }

    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    if (in.fail())
        return false;
    if (!Varmel::Util::largeFileSeekg(&in, start))
        return false;

    Poco::Checksum sum(Poco::Checksum::TYPE_CRC32);
    std::vector<char> buffer(kCrcChunk);
    long remaining = length;
    while (remaining > 0)
    {
        if (stop && *stop)
            break;
        std::size_t chunk = static_cast<std::size_t>(std::min<long>(remaining, kCrcChunk));
        in.read(buffer.data(), static_cast<std::streamsize>(chunk));
        if (in.fail())
        {
            // A checksum of part of the range would be stored as the file's
            // checksum and make an unchanged file look changed, or hide a change.
            rootLogger().error("getFileCRC" + std::string("Cannot read the range of ") + path);
            return false;
        }
        sum.update(buffer.data(), static_cast<unsigned>(chunk));
        if (chunkCounter == 50)
        {
            Poco::Thread::yield();
            chunkCounter = 0;
        }
        else
        {
            ++chunkCounter;
        }
        remaining -= static_cast<long>(chunk);
    }
    crc = std::to_string(sum.checksum());
    return true;
}

} // namespace

namespace Varmel {
namespace Util {

void createDirectories(Poco::File dir)
{
    try
    {
        if (dir.exists())
            return;
        Poco::Path path(dir.path());
        path.makeDirectory();
        // Only deep paths create their parents: the top two levels must exist.
        if (path.depth() > 2)
            createDirectories(Poco::File(path.parent()));
        dir.createDirectory();
    }
    catch (const Poco::Exception& e)
    {
        rootLogger().error("createDirectoriesException " + e.displayText());
    }
}

bool largeFileSeekg(Poco::FileInputStream* stream, long offset)
{
    return seekFromStart(stream, offset, "largeFileSeekg",
                         [](std::istream& s, long off, std::ios::seekdir dir) { s.seekg(off, dir); });
}

bool largeFileSeekp(Poco::FileOutputStream* stream, long offset)
{
    return seekFromStart(stream, offset, "largeFileSeekp",
                         [](std::ostream& s, long off, std::ios::seekdir dir) { s.seekp(off, dir); });
}

bool getFileCRC(const std::string& path, std::string& crc, long offset, long length,
                volatile bool* stop)
{
    rootLogger().trace("CHECKSUM CALC:[" + path + "][" + std::to_string(offset) + "][" +
                       std::to_string(length) + "] START");
    bool result = false;
    int chunkCounter = 0;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            result = crcAttempt(path, crc, offset, length, stop, chunkCounter);
            break;
        }
        catch (const Poco::Exception& e)
        {
            rootLogger().error("getFileCRCException " + e.displayText());
            if (attempt == 0)
                Poco::Thread::sleep(kCrcRetryDelayMs);
        }
        catch (const std::exception& e)
        {
            rootLogger().error("getFileCRCstd::exception " + std::string(e.what()));
            break;
        }
    }
    rootLogger().trace("CHECKSUM CALC:[" + path + "] END");
    return result;
}

std::string getMacID()
{
    return Poco::Environment::nodeId();
}

bool setCustomPermissions(const std::string&, bool)
{
    return true;
}

bool isFixedDrive(const std::string&)
{
    return true;
}

} // namespace Util
} // namespace Varmel
