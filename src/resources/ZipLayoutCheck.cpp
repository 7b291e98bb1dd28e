/*
 * Walks a ZIP file record by record from its first byte to its end and throws at the first record
 * it cannot accept, before the ZIP reader parses the file. The loop in run reads the signature at
 * m_pos and passes control to the method for that kind of record, which checks the declared sizes
 * and moves m_pos behind the record. Reads go to absolute positions, so m_pos alone carries the
 * progress. Whether the walk succeeds or throws, the stream is handed back cleared and at its
 * start.
 */
#include "resources/ZipLayoutCheck.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <Poco/Types.h>
#include <Poco/Zip/ZipException.h>

namespace Quellstor {

namespace {

const char LOCAL_ENTRY[] = "PK\x03\x04";
const char DIRECTORY_ENTRY[] = "PK\x01\x02";
const char END_RECORD[] = "PK\x05\x06";
const char END_RECORD_64[] = "PK\x06\x06";
const char END_LOCATOR_64[] = "PK\x06\x07";
const char DATA_DESCRIPTOR[] = "PK\x07\x08";

// Lengths of the fixed parts; names, extra fields, comments and data come on top.
const std::size_t LOCAL_ENTRY_SIZE = 30;
const std::size_t DIRECTORY_ENTRY_SIZE = 46;
const std::size_t END_RECORD_SIZE = 22;
const std::size_t DATA_DESCRIPTOR_SIZE = 16;
const Poco::UInt16 ZIP64_EXTRA_TAG = 0x0001;
const Poco::UInt64 ZIP64_OFFSET_LIMIT = 0xFFFFFFFFull;

// ZIP numbers are little-endian: the bytes 34 12 give 0x1234. Reading through unsigned char keeps
// a byte such as 0xFF from becoming -1 where char is signed.
Poco::UInt16 get16(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<Poco::UInt16>(u[0] | (u[1] << 8));
}

Poco::UInt32 get32(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<Poco::UInt32>(u[0]) | (static_cast<Poco::UInt32>(u[1]) << 8) |
           (static_cast<Poco::UInt32>(u[2]) << 16) | (static_cast<Poco::UInt32>(u[3]) << 24);
}

[[noreturn]] void refuse(const std::string& what, Poco::UInt64 at)
{
    throw Poco::Zip::ZipException("archive refused: " + what + " at byte " + std::to_string(at));
}

class Walk
{
public:
    Walk(std::istream& in, std::size_t limit) : m_in(in), m_limit(limit)
    {
        m_in.clear();
        m_in.seekg(0, std::ios::end);
        // A failed tellg gives -1, which becomes the largest 64-bit value here and is then refused
        // by the length test in run.
        m_length = static_cast<Poco::UInt64>(m_in.tellg());
    }

    void run()
    {
        if (m_length >= ZIP64_OFFSET_LIMIT)
            refuse("a file too large to be read without ZIP64", 0);
        char signature[4];
        // Each followed record moves m_pos on by at least its fixed part, so the loop ends.
        while (m_pos < m_length)
        {
            // The reader steps over bytes it does not know to the next record
            // it does, which this walk would never have seen: whatever the
            // walk cannot follow to the file's end is refused.
            if (!read(m_pos, signature, 4))
                refuse("bytes that are no record", m_pos);
            // Kept because the record methods move m_pos, while the message should name the
            // record's start.
            const Poco::UInt64 at = m_pos;
            bool followed = false;
            bool ended = false;
            if (std::memcmp(signature, LOCAL_ENTRY, 4) == 0)
                followed = localEntry();
            else if (std::memcmp(signature, DIRECTORY_ENTRY, 4) == 0)
                followed = directoryEntry();
            else if (std::memcmp(signature, END_RECORD, 4) == 0)
                followed = ended = endRecord();
            else if (std::memcmp(signature, END_RECORD_64, 4) == 0)
                refuse("a ZIP64 end record", m_pos);
            else if (std::memcmp(signature, END_LOCATOR_64, 4) == 0)
                refuse("a ZIP64 end locator", m_pos);
            else
                refuse("bytes that are no record", m_pos);
            // localEntry skips the data without reading it, so a compressed size that points past
            // the end of the file shows only in the second test.
            if (!followed || m_pos > m_length)
                refuse("a record cut short", at);
            // Nothing belongs behind the end record and its comment, but the
            // reader walks on and would take whatever records follow (a
            // second archive, say) as part of this one.
            if (ended && m_pos < m_length)
                refuse("bytes after the end record", m_pos);
        }
    }

private:
    bool read(Poco::UInt64 at, char* out, std::size_t n)
    {
        // Written as a subtraction so that a large position cannot wrap around; the first test
        // keeps the difference from going below zero.
        if (at > m_length || m_length - at < n)
            return false;
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(at));
        m_in.read(out, static_cast<std::streamsize>(n));
        return m_in.gcount() == static_cast<std::streamsize>(n);
    }

    void size(Poco::UInt64 declared, const char* what, Poco::UInt64 at)
    {
        // The limit itself is still allowed: with a limit of 1000, 1000 passes and 1001 is
        // refused.
        if (declared > m_limit)
            refuse(std::string(what) + " of " + std::to_string(declared) + " bytes, over the limit of " +
                       std::to_string(m_limit),
                   at);
    }

    // Extra blocks are a tag and a length each; a ZIP64 block replaces the
    // sizes and offsets of its entry with 64-bit ones.
    bool extraField(Poco::UInt64 at, std::size_t length)
    {
        std::string extra(length, '\0');
        if (length > 0 && !read(at, &extra[0], length))
            return false;
        // Each step covers the four-byte head plus the block's length: a block of length 5 at 0
        // puts the next one at 9. Fewer than four remaining bytes hold no head and end the loop.
        for (std::size_t i = 0; i + 4 <= length; i += 4 + get16(&extra[i + 2]))
        {
            if (get16(&extra[i]) == ZIP64_EXTRA_TAG)
                refuse("a ZIP64 size field", at + i);
        }
        return true;
    }

    bool localEntry()
    {
        char h[LOCAL_ENTRY_SIZE];
        if (!read(m_pos, h, sizeof(h)))
            return false;
        const Poco::UInt16 flags = get16(h + 6);
        const Poco::UInt16 method = get16(h + 8);
        const Poco::UInt32 compressed = get32(h + 18);
        // The sizes in the header are checked even when a descriptor after the data will supply
        // the ones that count.
        size(compressed, "a compressed size", m_pos + 18);
        size(get32(h + 22), "an uncompressed size", m_pos + 22);
        const Poco::UInt16 nameLength = get16(h + 26);
        const Poco::UInt16 extraLength = get16(h + 28);
        if (!extraField(m_pos + LOCAL_ENTRY_SIZE + nameLength, extraLength))
            return false;
        const Poco::UInt64 data = m_pos + LOCAL_ENTRY_SIZE + nameLength + extraLength;
        // Stored and deflated entries may carry their sizes in a descriptor
        // after the data; the reader takes the first descriptor whose
        // compressed size reaches back exactly to the data's start.
        const bool sizesAfterData = (flags & 0x0008) != 0 && (method == 0 || method == 8);
        if (!sizesAfterData)
        {
            // Other compression methods land here even with the descriptor flag set, so their
            // header size decides where the next record starts.
            m_pos = data + compressed;
            return true;
        }
        return dataDescriptor(data);
    }

    bool dataDescriptor(Poco::UInt64 data)
    {
        const std::size_t CHUNK = 65536;
        std::string window;
        for (Poco::UInt64 start = data; start < m_length; start += CHUNK)
        {
            // Three extra bytes let a signature that begins at the chunk's last byte be seen
            // whole. The inner loop stops at CHUNK, so the overlap is not tested twice.
            const std::size_t n = static_cast<std::size_t>(std::min<Poco::UInt64>(CHUNK + 3, m_length - start));
            window.assign(n, '\0');
            if (!read(start, &window[0], n))
                return false;
            for (std::size_t i = 0; i + 4 <= n && i < CHUNK; ++i)
            {
                if (std::memcmp(&window[i], DATA_DESCRIPTOR, 4) != 0)
                    continue;
                const Poco::UInt64 at = start + i;
                char d[DATA_DESCRIPTOR_SIZE];
                // When 16 bytes no longer fit here, they cannot fit at a later position either, so
                // the search ends.
                if (!read(at, d, sizeof(d)))
                    return false;
                // Compressed data can contain the signature by chance. With data starting at 100
                // and a match at 350, the descriptor must record 250, or the search goes on.
                if (get32(d + 8) != at - data)
                    continue;
                size(get32(d + 12), "an uncompressed size", at + 12);
                m_pos = at + DATA_DESCRIPTOR_SIZE;
                return true;
            }
        }
        return false;
    }

    bool directoryEntry()
    {
        char h[DIRECTORY_ENTRY_SIZE];
        if (!read(m_pos, h, sizeof(h)))
            return false;
        size(get32(h + 20), "a compressed size", m_pos + 20);
        size(get32(h + 24), "an uncompressed size", m_pos + 24);
        // This value marks an offset that is held in a ZIP64 block instead.
        if (get32(h + 42) == ZIP64_OFFSET_LIMIT)
            refuse("a ZIP64 entry offset", m_pos + 42);
        const Poco::UInt16 nameLength = get16(h + 28);
        const Poco::UInt16 extraLength = get16(h + 30);
        const Poco::UInt16 commentLength = get16(h + 32);
        if (!extraField(m_pos + DIRECTORY_ENTRY_SIZE + nameLength, extraLength))
            return false;
        // A nine-byte name without extra field or comment moves on by 46 + 9 = 55 bytes. The
        // comment is not read; run notices when it passes the end.
        m_pos += DIRECTORY_ENTRY_SIZE + nameLength + extraLength + commentLength;
        return true;
    }

    bool endRecord()
    {
        char h[END_RECORD_SIZE];
        if (!read(m_pos, h, sizeof(h)))
            return false;
        // The archive comment's length is at byte 20, so a ten-byte comment makes the record 32
        // bytes long.
        m_pos += END_RECORD_SIZE + get16(h + 20);
        return true;
    }

    std::istream& m_in;
    const std::size_t m_limit;
    Poco::UInt64 m_length = 0;
    // Start of the record being followed; moved only after that record's reads have succeeded, and
    // possibly past m_length, which run then tests.
    Poco::UInt64 m_pos = 0;
};

} // namespace

void ZipLayoutCheck::check(std::istream& in, std::size_t sizeLimit)
{
    try
    {
        Walk(in, sizeLimit).run();
    }
    catch (...)
    {
        in.clear();
        in.seekg(0);
        throw;
    }
    // The state is cleared first because seekg does not move a stream that is still marked as
    // failed.
    in.clear();
    in.seekg(0);
}

} // namespace Quellstor
