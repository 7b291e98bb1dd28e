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
    std::uint32_t bits[2];
    unsigned char in[64];
};

void MD5Init(MD5Context* ctx)
{
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    ctx->bits[0] = 0;
    ctx->bits[1] = 0;
}

std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void MD5Transform(std::uint32_t buf[4], const unsigned char block[64])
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

    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
    {
        m[i] = std::uint32_t(block[4 * i]) | (std::uint32_t(block[4 * i + 1]) << 8) |
               (std::uint32_t(block[4 * i + 2]) << 16) | (std::uint32_t(block[4 * i + 3]) << 24);
    }
    // Four steps per pass, each on the next of a, b, c, d, so that no value
    // moves between steps; the compiler unrolls the passes.
    std::uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];
    for (int i = 0; i < 16; i += 4)
    {
        a = b + rotl(a + ((b & c) | (~b & d)) + k[i] + m[i], 7);
        d = a + rotl(d + ((a & b) | (~a & c)) + k[i + 1] + m[i + 1], 12);
        c = d + rotl(c + ((d & a) | (~d & b)) + k[i + 2] + m[i + 2], 17);
        b = c + rotl(b + ((c & d) | (~c & a)) + k[i + 3] + m[i + 3], 22);
    }
    for (int i = 16; i < 32; i += 4)
    {
        a = b + rotl(a + ((d & b) | (~d & c)) + k[i] + m[(5 * i + 1) % 16], 5);
        d = a + rotl(d + ((c & a) | (~c & b)) + k[i + 1] + m[(5 * i + 6) % 16], 9);
        c = d + rotl(c + ((b & d) | (~b & a)) + k[i + 2] + m[(5 * i + 11) % 16], 14);
        b = c + rotl(b + ((a & c) | (~a & d)) + k[i + 3] + m[(5 * i + 16) % 16], 20);
    }
    for (int i = 32; i < 48; i += 4)
    {
        a = b + rotl(a + (b ^ c ^ d) + k[i] + m[(3 * i + 5) % 16], 4);
        d = a + rotl(d + (a ^ b ^ c) + k[i + 1] + m[(3 * i + 8) % 16], 11);
        c = d + rotl(c + (d ^ a ^ b) + k[i + 2] + m[(3 * i + 11) % 16], 16);
        b = c + rotl(b + (c ^ d ^ a) + k[i + 3] + m[(3 * i + 14) % 16], 23);
    }
    for (int i = 48; i < 64; i += 4)
    {
        a = b + rotl(a + (c ^ (b | ~d)) + k[i] + m[(7 * i) % 16], 6);
        d = a + rotl(d + (b ^ (a | ~c)) + k[i + 1] + m[(7 * i + 7) % 16], 10);
        c = d + rotl(c + (a ^ (d | ~b)) + k[i + 2] + m[(7 * i + 14) % 16], 15);
        b = c + rotl(b + (d ^ (c | ~a)) + k[i + 3] + m[(7 * i + 21) % 16], 21);
    }
    buf[0] += a;
    buf[1] += b;
    buf[2] += c;
    buf[3] += d;
}

void MD5Update(MD5Context* ctx, const unsigned char* data, std::uint32_t len)
{
    const std::uint32_t used = (ctx->bits[0] >> 3) & 0x3f;
    const std::uint32_t lowBits = ctx->bits[0] + (len << 3);
    if (lowBits < ctx->bits[0])
        ++ctx->bits[1];
    ctx->bits[0] = lowBits;
    ctx->bits[1] += len >> 29;

    if (used)
    {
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
    unsigned char lengthBytes[8];
    for (int i = 0; i < 4; ++i)
    {
        lengthBytes[i] = static_cast<unsigned char>(ctx->bits[0] >> (8 * i));
        lengthBytes[4 + i] = static_cast<unsigned char>(ctx->bits[1] >> (8 * i));
    }
    const std::uint32_t used = (ctx->bits[0] >> 3) & 0x3f;
    static const unsigned char pad[64] = {0x80};
    MD5Update(ctx, pad, used < 56 ? 56 - used : 120 - used);
    MD5Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(ctx->buf[i] >> (8 * j));
    std::memset(ctx, 0, sizeof *ctx);
}

} // namespace

Codec::Codec()
    : m_isEncrypted(false)
    , m_hasReadKey(false)
    , m_readKey{}
    , m_hasWriteKey(false)
    , m_writeKey{}
{
}

Codec::~Codec() = default;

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
    int n = pswdlen > 32 ? 32 : pswdlen;
    if (n < 0 || !password)
        n = 0;
    if (n > 0)
        std::memcpy(pswd, password, n);
    std::memcpy(pswd + n, padding, 32 - n);
}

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
    for (int i = 0; i < 50; ++i)
        GetMD5Binary(digest, 16, digest);
    unsigned char ownerKey[32];
    std::memcpy(ownerKey, userPad, 32);
    for (int i = 0; i < 20; ++i)
    {
        unsigned char k[16];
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
        textout[n] = static_cast<unsigned char>(textin[n] ^ s[(s[i] + s[j]) & 0xff]);
    }
}

void Codec::GetMD5Binary(const unsigned char* data, int length, unsigned char digest[16])
{
    MD5Context ctx;
    MD5Init(&ctx);
    if (length > 0)
        MD5Update(&ctx, data, static_cast<std::uint32_t>(length));
    MD5Final(digest, &ctx);
}

void Codec::GenerateInitialVector(int seed, unsigned char initkey[16])
{
    // L'Ecuyer's multiplicative generator (modulus 2147483399, multiplier
    // 40692) by Schrage's method, which never overflows 32 bits.
    unsigned char bytes[16];
    std::int32_t z = static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) + 1u);
    for (int i = 0; i < 4; ++i)
    {
        z = 40692 * (z % 52774) - 3791 * (z / 52774);
        if (z < 0)
            z += 2147483399;
        const std::uint32_t u = static_cast<std::uint32_t>(z);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(u >> (8 * b));
    }
    GetMD5Binary(bytes, 16, initkey);
}

void Codec::AES(int page, bool encrypt, const unsigned char encryptionKey[16], const unsigned char* datain,
                int datalen, unsigned char* dataout)
{
    unsigned char material[24];
    std::memcpy(material, encryptionKey, 16);
    const std::uint32_t pageNumber = static_cast<std::uint32_t>(page);
    for (int b = 0; b < 4; ++b)
        material[16 + b] = static_cast<unsigned char>(pageNumber >> (8 * b));
    std::memcpy(material + 20, pageKeySalt, 4);
    unsigned char pageKey[16];
    GetMD5Binary(material, 24, pageKey);
    unsigned char iv[16];
    GenerateInitialVector(page, iv);

    m_aes.init(Rijndael::ModeCBC, encrypt ? Rijndael::DirectionEncrypt : Rijndael::DirectionDecrypt, pageKey,
               Rijndael::KeyLength128, iv);
    const int bits = (datalen / 16) * 128;
    if (encrypt)
        m_aes.blockEncrypt(datain, bits, dataout);
    else
        m_aes.blockDecrypt(datain, bits, dataout);
    if (dataout != datain && datalen % 16 != 0)
        std::memcpy(dataout + datalen - datalen % 16, datain + datalen - datalen % 16, datalen % 16);
}

void Codec::Encrypt(int page, unsigned char* data, int len, bool useWriteKey)
{
    AES(page, true, useWriteKey ? m_writeKey : m_readKey, data, len, data);
}

void Codec::Decrypt(int page, unsigned char* data, int len)
{
    AES(page, false, m_readKey, data, len, data);
}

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
    m_aes = Rijndael();
}

} // namespace Misc
} // namespace Varmel
