#pragma once
// Archives built by the tests at run time, so every fixture shows in the test
// what it holds and how each member is stored.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <Poco/DateTime.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

namespace FerryTest {

struct ZipMember
{
    std::string name;
    std::string bytes;
    bool deflate = true;
};

// sizesAfterData: written as to a stream that cannot seek back, so each
// entry's sizes follow its data in a descriptor.
inline void writeZip(const std::string& path, const std::vector<ZipMember>& members, bool sizesAfterData = false)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Poco::Zip::Compress zip(out, !sizesAfterData);
    for (const ZipMember& m : members)
    {
        std::istringstream in(m.bytes);
        zip.addFile(in, Poco::DateTime(), Poco::Path(m.name, Poco::Path::PATH_UNIX),
                    m.deflate ? Poco::Zip::ZipCommon::CM_DEFLATE : Poco::Zip::ZipCommon::CM_STORE);
    }
    zip.close();
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string gzip(const std::string& text)
{
    std::ostringstream packed;
    Poco::DeflatingOutputStream deflater(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
    deflater << text;
    deflater.close();
    return packed.str();
}

} // namespace FerryTest
