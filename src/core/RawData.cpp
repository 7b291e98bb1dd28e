/*
 * Serialises numbers, texts, UUIDs and socket addresses into a flat byte buffer and reads them
 * back. The typed writes end in put and the typed reads mostly in take; both check the space left,
 * then move the shared cursor forward. Values carry no type mark, so a reader must ask for them in
 * the order they were written. To read back what was just written, call reset first, which rewinds
 * to the start. File loading and writing handle the buffer as a whole, and the base64 and
 * byte-swapping helpers do not touch it.
 */
#include "core/RawData.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/UUID.h>

#include "core/Exception.h"

namespace Varmel {
namespace Data {

namespace {

const char* const LoadFailed = "Cannot load RawData from file";

const unsigned char TagIPv4 = 0;
const unsigned char TagIPv6 = 1;

// Called before allocating, so an oversized request throws while the object still owns nothing.
void checkSize(unsigned long size)
{
    if (size > RawData::MaxSize)
        throw std::length_error("RawData: buffer larger than 4294967295 bytes");
}

} // namespace

RawData::RawData(const unsigned char* data, unsigned long size, bool copy)
{
    if (copy)
    {
        allocate(size);
        if (size > 0)
            std::memcpy(m_rawData, data, size);
    }
    else
    {
        // m_ownsData stays false here, so the destructor leaves the caller's memory alone.
        m_rawData = const_cast<unsigned char*>(data);
        m_cursor = m_rawData;
        m_totalBytes = m_remainingBytes = size;
    }
}

RawData::RawData(unsigned long size) { allocate(size); }

RawData::RawData(const std::string& path)
{
    Poco::File file(path);
    if (!file.exists())
        throw StdBootException(LoadFailed);
    const Poco::File::FileSize size = file.getSize();
    if (size > MaxSize)
        throw StdBootException(LoadFailed);
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    allocate(static_cast<unsigned long>(size));
    // A file that shrank after its size was taken gives a short read, which sets the fail state
    // tested below. An empty file reads 0 bytes and loads as an empty buffer.
    in.read(reinterpret_cast<char*>(m_rawData), static_cast<std::streamsize>(size));
    if (!in)
    {
        // The destructor does not run when a constructor throws, so the buffer has to be freed
        // here.
        delete[] m_rawData;
        m_rawData = nullptr;
        throw StdBootException(LoadFailed);
    }
    in.close();
}

RawData::~RawData()
{
    if (m_ownsData && m_rawData)
        delete[] m_rawData;
}

void RawData::allocate(unsigned long size)
{
    checkSize(size);
    // At least one byte is allocated, so m_rawData is not null even for size 0; the trailing
    // parentheses zero the memory.
    m_rawData = new unsigned char[size > 0 ? size : 1]();
    m_ownsData = true;
    m_cursor = m_rawData;
    m_totalBytes = m_remainingBytes = size;
}

// Makes the full capacity available again, not just the part written so far, and leaves the
// contents in place.
bool RawData::reset()
{
    m_cursor = m_rawData;
    m_remainingBytes = m_totalBytes;
    return true;
}

bool RawData::put(const unsigned char* data, unsigned long n)
{
    if (m_remainingBytes < n)
        return false;
    // Skipping the copy for n = 0 lets callers pass a null pointer with an empty block.
    if (n > 0)
    {
        std::memcpy(m_cursor, data, n);
        m_cursor += n;
        m_remainingBytes -= n;
    }
    return true;
}

bool RawData::take(unsigned char* dest, unsigned long n)
{
    if (m_remainingBytes < n)
        return false;
    std::memcpy(dest, m_cursor, n);
    m_cursor += n;
    m_remainingBytes -= n;
    return true;
}

// Lowest byte first, independent of the host's byte order: 0x01020304 with width 4 is stored as 04
// 03 02 01. The width must not exceed 8, the size of the local array.
bool RawData::putLE(std::uint64_t value, unsigned width)
{
    unsigned char bytes[8];
    for (unsigned i = 0; i < width; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return put(bytes, width);
}

bool RawData::takeLE(std::uint64_t& value, unsigned width)
{
    unsigned char bytes[8];
    if (!take(bytes, width))
        return false;
    value = 0;
    // The cast comes before the shift because a byte promoted to int could not be shifted by up to
    // 56 bits.
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return true;
}

bool RawData::writeData(unsigned char* data, unsigned long n) { return put(data, n); }
bool RawData::writeData(const unsigned char* data, unsigned long n) { return put(data, n); }
bool RawData::writeData(int value) { return putLE(static_cast<std::uint32_t>(value), 4); }
bool RawData::writeData(unsigned int value) { return putLE(value, 4); }
bool RawData::writeData(long value) { return putLE(static_cast<std::uint64_t>(value), 8); }
bool RawData::writeData(unsigned long value) { return putLE(value, 8); }

bool RawData::writeData(double value)
{
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof value, "double must be 64-bit");
    // Copies the bit pattern, so the value comes back exactly; 1.0 ends in the bytes F0 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return putLE(bits, 8);
}

bool RawData::writeData(const std::string& text)
{
    // The prefix holds length + 1 in 32 bits, so longer texts can never be stored.
    const std::uint64_t length = text.size();
    // Checks prefix, text and NUL together, so neither write below can fail halfway. "abc" needs 8
    // bytes: 04 00 00 00, the three letters and 00.
    if (length > MaxSize - 5 || m_remainingBytes < length + 5)
        return false;
    putLE(length + 1, 4);
    return put(reinterpret_cast<const unsigned char*>(text.c_str()), length + 1);
}

bool RawData::writeData(const Poco::UUID& uuid)
{
    unsigned char bytes[16];
    uuid.copyTo(reinterpret_cast<char*>(bytes));
    return put(bytes, sizeof bytes);
}

// Stores a tag byte, the raw address and the port: 7 bytes for IPv4, 19 for IPv6. An IPv6 scope is
// not stored.
bool RawData::writeData(const Poco::Net::SocketAddress& address)
{
    const Poco::Net::IPAddress host = address.host();
    unsigned char tag;
    if (host.family() == Poco::Net::IPAddress::IPv4)
        tag = TagIPv4;
    else if (host.family() == Poco::Net::IPAddress::IPv6)
        tag = TagIPv6;
    else
        return false;
    if (!put(&tag, 1))
        return false;
    if (!put(static_cast<const unsigned char*>(host.addr()), host.length()))
        return false;
    // The port goes high byte first, unlike the other numbers: 8080 (0x1F90) becomes 1F 90.
    const Poco::UInt16 port = address.port();
    const unsigned char portBytes[2] = {static_cast<unsigned char>(port >> 8),
                                        static_cast<unsigned char>(port & 0xFF)};
    return put(portBytes, 2);
}

// Asking for 0 bytes counts as failure here, though writing 0 bytes succeeds.
bool RawData::readData(unsigned char* dest, unsigned long n)
{
    if (n == 0 || dest == nullptr)
        return false;
    return take(dest, n);
}

bool RawData::readData(int& value)
{
    std::uint64_t raw;
    if (!takeLE(raw, 4))
        return false;
    // Narrowing to 32 bits first restores the sign: FE FF FF FF becomes 4294967294, then -2.
    value = static_cast<int>(static_cast<std::uint32_t>(raw));
    return true;
}

bool RawData::readData(unsigned int& value)
{
    std::uint64_t raw;
    if (!takeLE(raw, 4))
        return false;
    value = static_cast<unsigned int>(raw);
    return true;
}

bool RawData::readData(long& value)
{
    std::uint64_t raw;
    if (!takeLE(raw, 8))
        return false;
    value = static_cast<long>(raw);
    return true;
}

bool RawData::readData(unsigned long& value)
{
    std::uint64_t raw;
    if (!takeLE(raw, 8))
        return false;
    value = raw;
    return true;
}

bool RawData::readData(double& value)
{
    std::uint64_t raw;
    if (!takeLE(raw, 8))
        return false;
    std::memcpy(&value, &raw, sizeof value);
    return true;
}

bool RawData::readData(std::string& text)
{
    std::uint64_t prefix;
    if (!takeLE(prefix, 4))
        return false;
    // This bound must come before the NUL test, which indexes the buffer with a prefix taken from
    // the data.
    if (prefix > m_remainingBytes)
        return false;
    if (prefix == 0)
        return true;
    if (m_cursor[prefix - 1] != 0)
        return false;
    // The length comes from the prefix, so a text with NULs inside it survives.
    text.assign(reinterpret_cast<const char*>(m_cursor), prefix - 1);
    m_cursor += prefix;
    m_remainingBytes -= prefix;
    return true;
}

bool RawData::readData(Poco::UUID& uuid)
{
    unsigned char bytes[16];
    if (!take(bytes, sizeof bytes))
        return false;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes));
    return true;
}

bool RawData::readData(Poco::Net::SocketAddress& address)
{
    unsigned char tag;
    if (!take(&tag, 1))
        return false;
    unsigned char addr[16];
    unsigned length;
    if (tag == TagIPv4)
        length = 4;
    else if (tag == TagIPv6)
        length = 16;
    else
        return false;
    // The tag, and the address if only the port is short, stay consumed on failure.
    unsigned char port[2];
    if (!take(addr, length) || !take(port, 2))
        return false;
    const Poco::Net::IPAddress host =
        length == 4 ? Poco::Net::IPAddress(addr, length) : Poco::Net::IPAddress(addr, length, 0);
    address = Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>((port[0] << 8) | port[1]));
    return true;
}

bool RawData::writeFile(const std::string& path)
{
    Poco::FileOutputStream out(path, std::ios::out | std::ios::trunc);
    if (!out.good())
        return false;
    out.write(reinterpret_cast<const char*>(m_rawData), static_cast<std::streamsize>(m_totalBytes));
    // Closing flushes buffered bytes, so a write error that shows up only then still makes the
    // result false.
    out.close();
    return out.good();
}

void RawData::encode64(std::string& out, unsigned char* data, unsigned long n)
{
    std::ostringstream text;
    Poco::Base64Encoder encoder(text, 0);
    encoder.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    // Closing writes out the last, incomplete group of three bytes with its padding, so it must
    // precede text.str().
    encoder.close();
    out = text.str();
}

void RawData::decode64(const std::string& in, std::string& out)
{
    std::istringstream text(in);
    Poco::Base64Decoder decoder(text, 0);
    try
    {
        for (int c = decoder.get(); c != std::char_traits<char>::eof(); c = decoder.get())
            out += static_cast<char>(c);
    }
    catch (const std::exception&)
    {
        // Bad input ends the text like its end does; what was decoded stays.
    }
}

// For count 3, the bytes 1 2 3 become 3 2 1; a count of 0 or less writes nothing.
void SwapBytes(unsigned char* src, unsigned char* dst, int count)
{
    for (int i = 0; i < count; ++i)
        dst[i] = src[count - 1 - i];
}

} // namespace Data
} // namespace Varmel
