#include "core/ContentDigest.h"

#include <cctype>
#include <vector>
#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/String.h>
// The MD5 routines are marked for removal in favour of the digest
// interface, which costs more per file (see ContentDigester::Md5).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace Varmel {
namespace Util {

namespace {

const std::size_t READ_BUFFER = 256 * 1024;

bool allOf(const std::string& text, int (*test)(int))
{
    for (char c : text)
        if (!test(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

ContentDigest::Form ContentDigest::formOf(const std::string& serverChecksum)
{
    const std::string text = Poco::trim(serverChecksum);
    // A CRC-32 in decimal has at most ten digits and fits 32 bits; an MD5 is
    // 32 hex digits. Anything else (a SHA, Base64, a message) is not
    // recognised rather than misread.
    if (!text.empty() && text.size() <= 10 && allOf(text, std::isdigit) && std::stoull(text) <= 0xFFFFFFFFull)
        return Form::Crc32Decimal;
    if (text.size() == 32 && allOf(text, std::isxdigit))
        return Form::Md5Hex;
    return Form::Unknown;
}

ContentDigest::Verdict ContentDigest::against(const std::string& serverChecksum) const
{
    if (!known())
        return Verdict::CannotTell;
    const std::string text = Poco::trim(serverChecksum);
    switch (formOf(text))
    {
    case Form::Crc32Decimal:
        // A digest known by its MD5 alone has no number to compare.
        if (crc32.empty())
            return Verdict::CannotTell;
        // Leading zeros are the same number.
        return std::stoull(text) == std::stoull(crc32) ? Verdict::Same : Verdict::Differs;
    case Form::Md5Hex:
        if (md5.empty())
            return Verdict::CannotTell;
        return Poco::icompare(text, md5) == 0 ? Verdict::Same : Verdict::Differs;
    case Form::Unknown:
        break;
    }
    return Verdict::CannotTell;
}

ContentDigest::Verdict ContentDigest::against(const ContentDigest& other) const
{
    if (!known() || !other.known())
        return Verdict::CannotTell;
    if (size != other.size)
        return Verdict::Differs;
    if (!md5.empty() && !other.md5.empty())
        return md5 == other.md5 ? Verdict::Same : Verdict::Differs;
    return crc32 == other.crc32 ? Verdict::Same : Verdict::Differs;
}

ContentDigest ContentDigest::ofFile(const std::string& path, bool withMd5)
{
    ContentDigester digester(withMd5);
    try
    {
        Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
        std::vector<char> buffer(READ_BUFFER);
        while (in)
        {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got > 0)
                digester.update(buffer.data(), static_cast<std::size_t>(got));
        }
        if (in.bad())
            return ContentDigest();
        return digester.finish();
    }
    catch (const Poco::Exception&)
    {
    }
    catch (const std::exception&)
    {
    }
    return ContentDigest();
}

// The crypto library's MD5 routines, written for the processor. Its digest
// interface does the same work, but begins every digest anew through its
// providers and engine tables, and loads its configuration first: on an
// upload of many small files, more time than the reckoning itself.
struct ContentDigester::Md5
{
    Md5() { restart(); }
    void restart() { MD5_Init(&context); }
    void update(const char* data, std::size_t size) { MD5_Update(&context, data, size); }
    std::string hex()
    {
        static const char digits[] = "0123456789abcdef";
        unsigned char bytes[MD5_DIGEST_LENGTH];
        MD5_Final(bytes, &context);
        std::string text(2 * MD5_DIGEST_LENGTH, '0');
        for (std::size_t i = 0; i < MD5_DIGEST_LENGTH; ++i)
        {
            text[2 * i] = digits[bytes[i] >> 4];
            text[2 * i + 1] = digits[bytes[i] & 0x0F];
        }
        return text;
    }

    MD5_CTX context;
};

ContentDigester::ContentDigester(bool withMd5)
    : m_crc(new Poco::Checksum(Poco::Checksum::TYPE_CRC32)), m_md5(withMd5 ? new Md5 : nullptr)
{
}

ContentDigester::~ContentDigester() = default;

void ContentDigester::reset()
{
    // Nothing handed over since the last start: nothing to begin anew.
    if (m_size != 0)
        restart();
}

void ContentDigester::restart()
{
    m_size = 0;
    *m_crc = Poco::Checksum(Poco::Checksum::TYPE_CRC32);
    if (m_md5)
        m_md5->restart();
}

void ContentDigester::update(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    m_crc->update(data, static_cast<unsigned int>(size));
    if (m_md5)
        m_md5->update(data, size);
    m_size += static_cast<Poco::Int64>(size);
}

ContentDigest ContentDigester::finish()
{
    ContentDigest digest;
    digest.size = m_size;
    digest.crc32 = std::to_string(m_crc->checksum());
    if (m_md5)
        digest.md5 = m_md5->hex();
    restart();
    return digest;
}

} // namespace Util
} // namespace Varmel
