#pragma once
// What a file's bytes are, in the forms a file server may name them by: the
// CRC-32 as unsigned decimal text, and the MD5 as 32 hex digits. Sizes and
// seconds tell two versions of a file apart only where they differ; these
// tell them apart where both agree (a one-character edit keeps the size).
//
// The CRC-32 is always kept: it costs little next to a transfer. The MD5 is
// kept unless the caller leaves it out: on loopback it costs about as much as
// the transfer of the same bytes, so it is reckoned by the system's crypto
// library, whose MD5 is written for the processor.
#include <cstddef>
#include <memory>
#include <string>
#include <Poco/Types.h>

namespace Poco {
class Checksum;
}

namespace Varmel {
namespace Util {

struct ContentDigest
{
    // The forms a server's checksum text may take, told by its shape.
    enum class Form
    {
        Unknown,
        Crc32Decimal,
        Md5Hex
    };
    // Whether a server's checksum names the bytes a digest was made of.
    enum class Verdict
    {
        Same,
        Differs,
        CannotTell
    };

    // -1: no digest (nothing was read, or not to its end).
    Poco::Int64 size = -1;
    std::string crc32;
    // Empty when it was not kept.
    std::string md5;

    bool known() const { return size >= 0; }
    static Form formOf(const std::string& serverChecksum);
    // Same or Differs only for a known digest and a checksum text of a form
    // it kept; CannotTell for anything else.
    Verdict against(const std::string& serverChecksum) const;
    // Whether two digests of a form both kept agree; CannotTell when they
    // share no form.
    Verdict against(const ContentDigest& other) const;

    // The digest of a whole file; unknown when it cannot be read to its end.
    static ContentDigest ofFile(const std::string& path, bool withMd5);
};

// Makes a digest of bytes handed to it piece by piece, as they are sent.
class ContentDigester
{
public:
    explicit ContentDigester(bool withMd5 = false);
    ~ContentDigester();
    ContentDigester(const ContentDigester&) = delete;
    ContentDigester& operator=(const ContentDigester&) = delete;

    void update(const char* data, std::size_t size);
    // The digest of everything handed over since construction or the last reset.
    ContentDigest finish();
    void reset();

private:
    // Begins anew, whatever was handed over.
    void restart();

    Poco::Int64 m_size = 0;
    std::unique_ptr<Poco::Checksum> m_crc;
    struct Md5;
    std::unique_ptr<Md5> m_md5;
};

} // namespace Util
} // namespace Varmel
