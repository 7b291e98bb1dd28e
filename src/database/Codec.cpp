/*
 * Derives a 16-byte database key from a pass phrase and uses it to encrypt or decrypt single
 * pages. Key generation runs PadPassword, repeated MD5 and RC4 in a fixed sequence and stores the
 * result as read or write key. Encrypt and Decrypt then pass one of these keys to AES, which
 * derives a separate key and vector for each page number. A key must therefore be in place before
 * any page is processed. The cipher object is set up anew on each AES call and shared by all of
 * them, so one Codec must not process two pages at the same time.
 */
#include "database/Codec.h"

#include <cstdint>
#include <cstring>

namespace Varmel {
namespace Misc {

namespace {

// Password padding string of the PDF standard security handler.
const unsigned char padding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                   0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                   0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Mixed into every page key; changing it makes every existing file unreadable.
const unsigned char pageKeySalt[4] = {0x73, 0x41, 0x6C, 0x54}; // "sAlT"

// MD5 of RFC 1321.
struct MD5Context
{
    std::uint32_t buf[4];
    // Message length in bits, low word first. It also tells how full the block buffer is: after 70
    // bytes the low word is 560, and 560 / 8 modulo 64 leaves 6 bytes waiting in the buffer.
    std::uint32_t bits[2];
    unsigned char in[64];
};

void MD5Init(MD5Context* ctx)
{
    // The block buffer needs no clearing, because a bit count of zero marks it as empty.
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    ctx->bits[0] = 0;
    ctx->bits[1] = 0;
}

// The count must lie between 1 and 31, since 0 would shift a 32-bit value by 32, which is
// undefined. The steps below use 4 to 23.
std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// The compression of `Lanes` independent messages side by side: MD5 is one
// long chain of dependent steps, so two chains fill the processor's idle
// cycles of one.
template <int Lanes>
void MD5Transform(std::uint32_t (&buf)[Lanes][4], const unsigned char* const (&blocks)[Lanes])
{
    static const std::uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

    std::uint32_t m[Lanes][16];
    std::uint32_t a[Lanes], b[Lanes], c[Lanes], d[Lanes];
    for (int l = 0; l < Lanes; ++l)
    {
        for (int i = 0; i < 16; ++i)
        {
            const unsigned char* w = blocks[l] + 4 * i;
            // Building the word from single bytes makes it little-endian on any processor and
            // needs no alignment of the block.
            m[l][i] = std::uint32_t(w[0]) | (std::uint32_t(w[1]) << 8) | (std::uint32_t(w[2]) << 16) |
                      (std::uint32_t(w[3]) << 24);
        }
        a[l] = buf[l][0];
        b[l] = buf[l][1];
        c[l] = buf[l][2];
        d[l] = buf[l][3];
    }
    // Four steps per pass, each on the next of a, b, c, d, so that no value
    // moves between steps; the compiler unrolls the passes and the lanes.
    for (int i = 0; i < 16; i += 4)
    {
        for (int l = 0; l < Lanes; ++l)
        {
            a[l] = b[l] + rotl(a[l] + ((b[l] & c[l]) | (~b[l] & d[l])) + k[i] + m[l][i], 7);
            d[l] = a[l] + rotl(d[l] + ((a[l] & b[l]) | (~a[l] & c[l])) + k[i + 1] + m[l][i + 1], 12);
            c[l] = d[l] + rotl(c[l] + ((d[l] & a[l]) | (~d[l] & b[l])) + k[i + 2] + m[l][i + 2], 17);
            b[l] = c[l] + rotl(b[l] + ((c[l] & d[l]) | (~c[l] & a[l])) + k[i + 3] + m[l][i + 3], 22);
        }
    }
    // The added 1, 6, 11 and 16 are the formula 5 * step + 1 for four consecutive steps. For i =
    // 16 the message words are 1, 6, 11 and 0.
    for (int i = 16; i < 32; i += 4)
    {
        for (int l = 0; l < Lanes; ++l)
        {
            a[l] = b[l] + rotl(a[l] + ((d[l] & b[l]) | (~d[l] & c[l])) + k[i] + m[l][(5 * i + 1) % 16], 5);
            d[l] = a[l] + rotl(d[l] + ((c[l] & a[l]) | (~c[l] & b[l])) + k[i + 1] + m[l][(5 * i + 6) % 16], 9);
            c[l] = d[l] + rotl(c[l] + ((b[l] & d[l]) | (~b[l] & a[l])) + k[i + 2] + m[l][(5 * i + 11) % 16], 14);
            b[l] = c[l] + rotl(b[l] + ((a[l] & c[l]) | (~a[l] & d[l])) + k[i + 3] + m[l][(5 * i + 16) % 16], 20);
        }
    }
    // Word index 3 * step + 5, written out for four steps: i = 32 takes words 5, 8, 11 and 14.
    for (int i = 32; i < 48; i += 4)
    {
        for (int l = 0; l < Lanes; ++l)
        {
            a[l] = b[l] + rotl(a[l] + (b[l] ^ c[l] ^ d[l]) + k[i] + m[l][(3 * i + 5) % 16], 4);
            d[l] = a[l] + rotl(d[l] + (a[l] ^ b[l] ^ c[l]) + k[i + 1] + m[l][(3 * i + 8) % 16], 11);
            c[l] = d[l] + rotl(c[l] + (d[l] ^ a[l] ^ b[l]) + k[i + 2] + m[l][(3 * i + 11) % 16], 16);
            b[l] = c[l] + rotl(b[l] + (c[l] ^ d[l] ^ a[l]) + k[i + 3] + m[l][(3 * i + 14) % 16], 23);
        }
    }
    // Word index 7 * step: i = 48 takes words 0, 7, 14 and 5.
    for (int i = 48; i < 64; i += 4)
    {
        for (int l = 0; l < Lanes; ++l)
        {
            a[l] = b[l] + rotl(a[l] + (c[l] ^ (b[l] | ~d[l])) + k[i] + m[l][(7 * i) % 16], 6);
            d[l] = a[l] + rotl(d[l] + (b[l] ^ (a[l] | ~c[l])) + k[i + 1] + m[l][(7 * i + 7) % 16], 10);
            c[l] = d[l] + rotl(c[l] + (a[l] ^ (d[l] | ~b[l])) + k[i + 2] + m[l][(7 * i + 14) % 16], 15);
            b[l] = c[l] + rotl(b[l] + (d[l] ^ (c[l] | ~a[l])) + k[i + 3] + m[l][(7 * i + 21) % 16], 21);
        }
    }
    for (int l = 0; l < Lanes; ++l)
    {
        // The state from before the block is added back in, so buf must stay untouched until all
        // 64 steps are done.
        buf[l][0] += a[l];
        buf[l][1] += b[l];
        buf[l][2] += c[l];
        buf[l][3] += d[l];
    }
}

void MD5Transform(std::uint32_t buf[4], const unsigned char block[64])
{
    std::uint32_t state[1][4] = {{buf[0], buf[1], buf[2], buf[3]}};
    const unsigned char* const blocks[1] = {block};
    MD5Transform<1>(state, blocks);
    // The size is taken from the local array; buf is really a pointer here, and its sizeof would
    // not be 16.
    std::memcpy(buf, state[0], sizeof state[0]);
}

// The digests of two messages of up to 55 bytes each (one block with its
// padding), computed side by side.
void MD5Pair(const unsigned char* first, int firstLength, unsigned char firstDigest[16],
             const unsigned char* second, int secondLength, unsigned char secondDigest[16])
{
    // The zeros provide the padding and the upper four length bytes, so only the marker and the
    // low length word are written below.
    unsigned char blocks[2][64] = {};
    const unsigned char* data[2] = {first, second};
    const int lengths[2] = {firstLength, secondLength};
    std::uint32_t state[2][4];
    for (int l = 0; l < 2; ++l)
    {
        std::memcpy(blocks[l], data[l], lengths[l]);
        // With 55 bytes the marker lands at index 55, right before the length field at 56. A
        // longer message would run into that field.
        blocks[l][lengths[l]] = 0x80;
        // The 24 bytes of key material give 192 bits, stored as C0 00 00 00 from index 56.
        const std::uint32_t bits = static_cast<std::uint32_t>(lengths[l]) * 8;
        for (int i = 0; i < 4; ++i)
            blocks[l][56 + i] = static_cast<unsigned char>(bits >> (8 * i));
        state[l][0] = 0x67452301;
        state[l][1] = 0xefcdab89;
        state[l][2] = 0x98badcfe;
        state[l][3] = 0x10325476;
    }
    const unsigned char* const blockPointers[2] = {blocks[0], blocks[1]};
    MD5Transform<2>(state, blockPointers);
    unsigned char* digests[2] = {firstDigest, secondDigest};
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                digests[l][4 * i + j] = static_cast<unsigned char>(state[l][i] >> (8 * j));
}

// The sixteen bytes whose digest is a page's initial vector: L'Ecuyer's
// multiplicative generator (modulus 2147483399, multiplier 40692) by
// Schrage's method, which never overflows 32 bits.
void initialVectorSeed(int seed, unsigned char bytes[16])
{
    // The addition is unsigned so that the largest int does not overflow. Adding 1 keeps page 0
    // from starting at zero, a value the generator would repeat forever.
    std::int32_t z = static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) + 1u);
    for (int i = 0; i < 4; ++i)
    {
        // Here 52774 and 3791 are quotient and remainder of the modulus divided by 40692. Seed 0
        // gives z = 1 and then 40692, stored as F4 9E 00 00. For z = 52774 the result is -3791,
        // which the correction below turns into 2147479608.
        z = 40692 * (z % 52774) - 3791 * (z / 52774);
        if (z < 0)
            z += 2147483399;
        const std::uint32_t u = static_cast<std::uint32_t>(z);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(u >> (8 * b));
    }
}

void MD5Update(MD5Context* ctx, const unsigned char* data, std::uint32_t len)
{
    // Must be read before the count is advanced, as it says where the new bytes go in the buffer.
    const std::uint32_t used = (ctx->bits[0] >> 3) & 0x3f;
    const std::uint32_t lowBits = ctx->bits[0] + (len << 3);
    // A smaller sum means that the low word wrapped, so one is carried. The three bits that len <<
    // 3 pushes out are added to the high word separately.
    if (lowBits < ctx->bits[0])
        ++ctx->bits[1];
    ctx->bits[0] = lowBits;
    ctx->bits[1] += len >> 29;

    if (used)
    {
        // Tops up the waiting block first. With 60 bytes waiting and 10 new ones, 4 complete the
        // block and the other 6 are stored at the end of the method.
        const std::uint32_t room = 64 - used;
        if (len < room)
        {
            std::memcpy(ctx->in + used, data, len);
            return;
        }
        std::memcpy(ctx->in + used, data, room);
        MD5Transform(ctx->buf, ctx->in);
        data += room;
        len -= room;
    }
    while (len >= 64)
    {
        MD5Transform(ctx->buf, data);
        data += 64;
        len -= 64;
    }
    std::memcpy(ctx->in, data, len);
}

void MD5Final(unsigned char digest[16], MD5Context* ctx)
{
    // The length is saved before padding, because MD5Update counts the padding bytes as well and
    // would change it.
    unsigned char lengthBytes[8];
    for (int i = 0; i < 4; ++i)
    {
        lengthBytes[i] = static_cast<unsigned char>(ctx->bits[0] >> (8 * i));
        lengthBytes[4 + i] = static_cast<unsigned char>(ctx->bits[1] >> (8 * i));
    }
    const std::uint32_t used = (ctx->bits[0] >> 3) & 0x3f;
    static const unsigned char pad[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 16 bytes waiting it
    // adds 40; with 60 it adds 60 and spills into another block. At least one byte is added, so
    // the 0x80 marker is always present.
    MD5Update(ctx, pad, used < 56 ? 56 - used : 120 - used);
    MD5Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(ctx->buf[i] >> (8 * j));
    // The context is unusable after this until MD5Init runs again.
    std::memset(ctx, 0, sizeof *ctx);
}

} // namespace

// The page buffer is not initialised, so its content is indeterminate until something is written
// to it.
Codec::Codec()
    : m_isEncrypted(false)
    , m_hasReadKey(false)
    , m_readKey{}
    , m_hasWriteKey(false)
    , m_writeKey{}
{
}

Codec::~Codec() = default;

// Sets the key bytes only; m_hasReadKey and m_isEncrypted are left for the caller to maintain. The
// same holds for the write key.
void Codec::GenerateReadKey(const char* userPassword, int passwordLength)
{
    GenerateEncryptionKey(userPassword, passwordLength, m_readKey);
}

void Codec::GenerateWriteKey(const char* userPassword, int passwordLength)
{
    GenerateEncryptionKey(userPassword, passwordLength, m_writeKey);
}

void Codec::PadPassword(const char* password, int pswdlen, unsigned char pswd[32])
{
    // Only the first 32 bytes of a pass phrase count. A shorter one is filled from the start of
    // the padding, so 3 bytes are followed by the first 29 padding bytes; a null or
    // negative-length one becomes the padding alone.
    int n = pswdlen > 32 ? 32 : pswdlen;
    if (n < 0 || !password)
        n = 0;
    if (n > 0)
        std::memcpy(pswd, password, n);
    std::memcpy(pswd + n, padding, 32 - n);
}

// The pad, the order of the steps and the loop counts all determine the key, so changing one of
// them makes databases already encrypted under a pass phrase unreadable.
void Codec::GenerateEncryptionKey(const char* userPassword, int passwordLength, unsigned char encryptionKey[16])
{
    unsigned char userPad[32];
    unsigned char ownerPad[32];
    PadPassword(userPassword, passwordLength, userPad);
    PadPassword(nullptr, 0, ownerPad);

    // The owner value: RC4 of the user pad under twenty keys derived from the
    // (empty) owner password.
    unsigned char digest[16];
    GetMD5Binary(ownerPad, 32, digest);
    // Input and output may be the same array, because GetMD5Binary writes the digest only after it
    // has consumed the data.
    for (int i = 0; i < 50; ++i)
        GetMD5Binary(digest, 16, digest);
    unsigned char ownerKey[32];
    std::memcpy(ownerKey, userPad, 32);
    for (int i = 0; i < 20; ++i)
    {
        unsigned char k[16];
        // Round 0 uses the digest unchanged, and the later rounds flip its bits with 1 to 19. Each
        // round encrypts the output of the one before it.
        for (int j = 0; j < 16; ++j)
            k[j] = static_cast<unsigned char>(digest[j] ^ i);
        RC4(k, 16, ownerKey, 32, ownerKey);
    }

    unsigned char material[64];
    std::memcpy(material, userPad, 32);
    std::memcpy(material + 32, ownerKey, 32);
    GetMD5Binary(material, 64, digest);
    for (int i = 0; i < 50; ++i)
        GetMD5Binary(digest, 16, digest);
    std::memcpy(encryptionKey, digest, 16);
}

void Codec::RC4(const unsigned char* key, int keylen, const unsigned char* textin, int textlen,
                unsigned char* textout)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    // Avoids a modulo by zero: with an empty key the table simply keeps its initial order.
    if (keylen > 0)
    {
        int j = 0;
        for (int i = 0; i < 256; ++i)
        {
            j = (j + s[i] + key[i % keylen]) & 0xff;
            unsigned char t = s[i];
            s[i] = s[j];
            s[j] = t;
        }
    }
    int i = 0;
    int j = 0;
    for (int n = 0; n < textlen; ++n)
    {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
        // The input byte is read before the output byte at the same index is written, which is
        // what lets both be one buffer. The table is local, so every call starts a new key stream,
        // and running the same call on its output restores the input.
        textout[n] = static_cast<unsigned char>(textin[n] ^ s[(s[i] + s[j]) & 0xff]);
    }
}

void Codec::GetMD5Binary(const unsigned char* data, int length, unsigned char digest[16])
{
    MD5Context ctx;
    MD5Init(&ctx);
    // An empty or negative length yields the digest of the empty message, and data is not touched.
    if (length > 0)
        MD5Update(&ctx, data, static_cast<std::uint32_t>(length));
    MD5Final(digest, &ctx);
}

void Codec::GenerateInitialVector(int seed, unsigned char initkey[16])
{
    unsigned char bytes[16];
    initialVectorSeed(seed, bytes);
    GetMD5Binary(bytes, 16, initkey);
}

void Codec::AES(int page, bool encrypt, const unsigned char encryptionKey[16], const unsigned char* datain,
                int datalen, unsigned char* dataout)
{
    // Layout: the database key in bytes 0 to 15, the page number in 16 to 19 with the low byte
    // first, the salt in 20 to 23. Page 258 is stored as 02 01 00 00.
    unsigned char material[24];
    std::memcpy(material, encryptionKey, 16);
    const std::uint32_t pageNumber = static_cast<std::uint32_t>(page);
    for (int b = 0; b < 4; ++b)
        material[16 + b] = static_cast<unsigned char>(pageNumber >> (8 * b));
    std::memcpy(material + 20, pageKeySalt, 4);
    // The page key is the digest of the material, the vector that of the
    // page's seed (as GenerateInitialVector makes it).
    unsigned char seed[16];
    initialVectorSeed(page, seed);
    unsigned char pageKey[16];
    unsigned char iv[16];
    // The 24 and 16 bytes hashed here are within the 55 that MD5Pair can take; keep that limit in
    // mind when extending the material.
    MD5Pair(material, sizeof material, pageKey, seed, sizeof seed, iv);

    // Repeated for each page, since key, vector and direction can all differ from the previous
    // call. The CBC chain thus starts afresh, and pages can be processed in any order.
    m_aes.init(Rijndael::ModeCBC, encrypt ? Rijndael::DirectionEncrypt : Rijndael::DirectionDecrypt, pageKey,
               Rijndael::KeyLength128, iv);
    // The cipher takes its length in bits, rounded down to whole blocks: 4096 bytes give 32768 and
    // 100 bytes give 768.
    const int bits = (datalen / 16) * 128;
    if (encrypt)
        m_aes.blockEncrypt(datain, bits, dataout);
    else
        m_aes.blockDecrypt(datain, bits, dataout);
    // For 100 bytes this copies the last 4 from offset 96. When working in place they are already
    // where they belong.
    if (dataout != datain && datalen % 16 != 0)
        std::memcpy(dataout + datalen - datalen % 16, datain + datalen - datalen % 16, datalen % 16);
}

// Works in place, so the cipher gets the same buffer as input and output.
void Codec::Encrypt(int page, unsigned char* data, int len, bool useWriteKey)
{
    AES(page, true, useWriteKey ? m_writeKey : m_readKey, data, len, data);
}

void Codec::Decrypt(int page, unsigned char* data, int len)
{
    // Always the read key: a page written under a different write key can be decrypted here only
    // after CopyKey(false).
    AES(page, false, m_readKey, data, len, data);
}

// Moves key bytes only; the two flags telling whether a key exists do not change.
void Codec::CopyKey(bool read2Write)
{
    if (read2Write)
        std::memcpy(m_writeKey, m_readKey, 16);
    else
        std::memcpy(m_readKey, m_writeKey, 16);
}

void Codec::Copy(const Codec& other)
{
    m_isEncrypted = other.m_isEncrypted;
    m_hasReadKey = other.m_hasReadKey;
    std::memcpy(m_readKey, other.m_readKey, 16);
    m_hasWriteKey = other.m_hasWriteKey;
    std::memcpy(m_writeKey, other.m_writeKey, 16);
    // AES sets up the cipher on every call, so there is no state worth taking over and a fresh
    // object will do.
    m_aes = Rijndael();
}

} // namespace Misc
} // namespace Varmel
