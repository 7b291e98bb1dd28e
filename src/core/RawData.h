#pragma once
#include <cstdint>
#include <string>

namespace Poco {
class UUID;
namespace Net { class SocketAddress; }
}

namespace Varmel {
namespace Data {

// Fixed-capacity byte buffer with one cursor shared by writes and reads.
// Numbers are little-endian; a text is a 32-bit prefix holding its length + 1,
// its bytes and a NUL. No write or read throws for lack of space or data: each
// returns false, and (except for a socket address) a failed write writes nothing.
// Buffers are shared through boost::shared_ptr, never copied.
class RawData
{
public:
    // Largest buffer the byte forms can describe: sizes are 32-bit on the wire.
    static const unsigned long MaxSize = 0xFFFFFFFFUL;

    // With copy the bytes are duplicated into an owned buffer; without it the
    // caller's memory is wrapped (and written into) and must outlive the buffer.
    // Throws std::length_error when an owned buffer of more than MaxSize is asked for.
    RawData(const unsigned char* data, unsigned long size, bool copy);
    // Zero-filled owned buffer; throws std::length_error above MaxSize.
    explicit RawData(unsigned long size);
    // Loads a whole file; throws StdBootException when it is missing, larger
    // than MaxSize or cannot be read completely.
    explicit RawData(const std::string& path);
    ~RawData();

    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    bool reset();
    unsigned long getTotalBytes() const { return m_totalBytes; }
    unsigned long getRemainingBytes() const { return m_remainingBytes; }
    unsigned char* getRawData() const { return m_rawData; }

    bool writeData(unsigned char* data, unsigned long n);
    bool writeData(const unsigned char* data, unsigned long n);
    bool writeData(int value);
    bool writeData(unsigned int value);
    bool writeData(long value);
    bool writeData(unsigned long value);
    bool writeData(double value);
    bool writeData(const std::string& text);
    bool writeData(const Poco::UUID& uuid);
    // Written piece by piece: a failure after the tag leaves the pieces that fitted.
    bool writeData(const Poco::Net::SocketAddress& address);

    bool readData(unsigned char* dest, unsigned long n);
    bool readData(int& value);
    bool readData(unsigned int& value);
    bool readData(long& value);
    bool readData(unsigned long& value);
    bool readData(double& value);
    // A failed read after the 4 prefix bytes leaves them consumed.
    bool readData(std::string& text);
    bool readData(Poco::UUID& uuid);
    bool readData(Poco::Net::SocketAddress& address);

    // Writes the whole memory from its start, whatever the cursor position.
    bool writeFile(const std::string& path);

    static void encode64(std::string& out, unsigned char* data, unsigned long n);
    // Appends the decoded bytes to out; stops quietly at the first bad character.
    static void decode64(const std::string& in, std::string& out);

private:
    bool put(const unsigned char* data, unsigned long n);
    bool take(unsigned char* dest, unsigned long n);
    bool putLE(std::uint64_t value, unsigned width);
    bool takeLE(std::uint64_t& value, unsigned width);
    void allocate(unsigned long size);

    bool m_ownsData = false;
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_remainingBytes = 0;
    unsigned char* m_cursor = nullptr;
    unsigned char* m_rawData = nullptr;
};

// Writes the count bytes of src into dst in reverse order; dst and src must not overlap.
void SwapBytes(unsigned char* src, unsigned char* dst, int count);

} // namespace Data
} // namespace Varmel
