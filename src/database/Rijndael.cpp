/*
 * Encrypts and decrypts 16-byte AES blocks, through OpenSSL for ECB and CBC, and through computed
 * lookup tables for one-bit feedback or when OpenSSL cannot do the work. A successful init must
 * come first: it stores key, vector and direction, then keys one of the two engines. The block and
 * padding calls check that state and pass whole blocks to runBlocks or cfb1. Every public call
 * starts its chain from the stored vector, which none of them advances, so a CBC message split
 * over two calls comes out differently from one sent whole.
 */
#include "database/Rijndael.h"

#include <openssl/evp.h>

#include <cstring>

namespace Varmel {
namespace Misc {

namespace {

// The lookup tables are computed once from the field arithmetic of GF(2^8)
// rather than spelled out; they are the standard's tables entry for entry.
struct Tables
{
    std::uint8_t sbox[256];
    std::uint8_t invSbox[256];
    // Te[i][x]: SubBytes + MixColumns of byte x in row i; Td likewise for the
    // inverse cipher.
    std::uint32_t te[4][256];
    std::uint32_t td[4][256];
    std::uint8_t rcon[10];

    Tables()
    {
        std::uint8_t exp[256];
        std::uint8_t log[256] = {};
        std::uint8_t x = 1;
        // Walks the powers of 3, which reach each nonzero field element once, so log gets an entry
        // for every byte except 0.
        for (int i = 0; i < 255; ++i)
        {
            exp[i] = x;
            log[x] = static_cast<std::uint8_t>(i);
            x = static_cast<std::uint8_t>(x ^ xtime(x)); // multiply by the generator 3
        }
        exp[255] = exp[0];
        for (int i = 0; i < 256; ++i)
        {
            // Inverts by negating the logarithm: 3 has log 1, so its inverse is exp[254] = 0xf6.
            // The modulo brings 1, whose log is 0, back to exp[0]; 0 has no inverse and maps to
            // itself.
            std::uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
            std::uint8_t s = inv;
            // XORs in the inverse rotated left by 1 to 4 bits. For i = 1 this gives 0x1f, and the
            // constant below turns it into 0x7c.
            for (int r = 1; r <= 4; ++r)
                s ^= static_cast<std::uint8_t>((inv << r) | (inv >> (8 - r)));
            s ^= 0x63;
            sbox[i] = s;
            invSbox[s] = static_cast<std::uint8_t>(i);
        }
        for (int i = 0; i < 256; ++i)
        {
            std::uint8_t s = sbox[i];
            // Packs one MixColumns column with row 0 in the top byte: for i = 0, s is 0x63 and e
            // is 0xc66363a5.
            std::uint32_t e = word(mul(s, 2), s, s, mul(s, 3));
            std::uint8_t is = invSbox[i];
            std::uint32_t d = word(mul(is, 14), mul(is, 9), mul(is, 13), mul(is, 11));
            for (int r = 0; r < 4; ++r)
            {
                // Row r uses the same word rotated right by r bytes, so te[1][0] is 0xa5c66363.
                // Row 0 is split off because shifting a 32-bit word by 32 is undefined.
                te[r][i] = r == 0 ? e : (e >> (8 * r)) | (e << (32 - 8 * r));
                td[r][i] = r == 0 ? d : (d >> (8 * r)) | (d << (32 - 8 * r));
            }
        }
        std::uint8_t rc = 1;
        for (auto& r : rcon)
        {
            // Successive doublings from 1; after 0x80 the reduction gives 0x1b and then 0x36. Ten
            // entries suffice, as the 128-bit schedule goes furthest, to index 9.
            r = rc;
            rc = xtime(rc);
        }
    }

    static std::uint8_t xtime(std::uint8_t a)
    {
        // Doubles in the field: a carry out of bit 7 is folded back as 0x1b, so 0x80 becomes 0x1b.
        return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    }
    static std::uint8_t mul(std::uint8_t a, std::uint8_t b)
    {
        // Shift-and-add multiplication with XOR as the addition: for b = 3 the result is a ^
        // xtime(a).
        std::uint8_t p = 0;
        while (b)
        {
            if (b & 1)
                p ^= a;
            a = xtime(a);
            b >>= 1;
        }
        return p;
    }
    static std::uint32_t word(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
    {
        return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d;
    }
};

const Tables& tables()
{
    // Built on first use; the language makes this initialisation happen once even when several
    // threads arrive together.
    static const Tables t;
    return t;
}

std::uint32_t load(const std::uint8_t* p)
{
    // Byte 0 goes to the top of the word whatever the machine's byte order, which is what byteOf
    // and store count on.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void store(std::uint32_t w, std::uint8_t* p)
{
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

std::uint8_t byteOf(std::uint32_t w, int i) { return static_cast<std::uint8_t>(w >> (24 - 8 * i)); }

void xorBlock(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b)
{
    for (int i = 0; i < 16; ++i)
        dst[i] = a[i] ^ b[i];
}

// OpenSSL's ECB and CBC ciphers, fetched once for the life of the process
// (a fetch per use would cost more than a page's encryption); null for one
// that the library cannot give.
const EVP_CIPHER* openSslCipher(Rijndael::Mode mode, int keyBytes)
{
    static EVP_CIPHER* const ciphers[2][3] = {
        {EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr), EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr),
         EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)},
        {EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr), EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr),
         EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)},
    };
    if (mode != Rijndael::ModeECB && mode != Rijndael::ModeCBC)
        return nullptr;
    // Key sizes 16, 24 and 32 map to columns 0, 1 and 2.
    return ciphers[mode == Rijndael::ModeCBC ? 1 : 0][keyBytes / 8 - 2];
}

} // namespace

Rijndael::Rijndael()
    : m_state(Invalid)
    , m_mode(ModeECB)
    , m_direction(DirectionEncrypt)
    , m_initVector{}
    , m_rounds(0)
    , m_key{}
    , m_expandedKey{}
    , m_openSsl(nullptr)
    , m_openSslCipher(nullptr)
    , m_openSslKeyed(false)
    , m_openSslAtVector(false)
{
}

Rijndael::~Rijndael()
{
    EVP_CIPHER_CTX_free(m_openSsl);
    std::memset(m_key, 0, sizeof m_key);
}

// Delegates first so that the context pointer is null before the assignment looks at it.
Rijndael::Rijndael(const Rijndael& other)
    : Rijndael()
{
    *this = other;
}

Rijndael& Rijndael::operator=(const Rijndael& other)
{
    if (this == &other)
        return *this;
    // These plain copies are enough when the source works from the tables, since its round keys
    // come along. An OpenSSL context is owned and freed by one object, so that case is keyed again
    // below.
    m_state = other.m_state;
    m_mode = other.m_mode;
    m_direction = other.m_direction;
    std::memcpy(m_initVector, other.m_initVector, sizeof m_initVector);
    m_rounds = other.m_rounds;
    std::memcpy(m_key, other.m_key, sizeof m_key);
    std::memcpy(m_expandedKey, other.m_expandedKey, sizeof m_expandedKey);
    // The copy keys a context of its own.
    m_openSslKeyed = false;
    if (other.m_openSslKeyed && !keyOpenSsl())
        keyTables();
    return *this;
}

int Rijndael::init(Mode mode, Direction dir, const std::uint8_t* key, KeyLength keyLen,
                   const std::uint8_t* initVector)
{
    // Stays Invalid on every early return, so a failed init also locks out the key set before it.
    m_state = Invalid;
    if (mode != ModeECB && mode != ModeCBC && mode != ModeCFB1)
        return UnsupportedMode;
    m_mode = mode;
    if (dir != DirectionEncrypt && dir != DirectionDecrypt)
        return UnsupportedDirection;
    m_direction = dir;
    if (initVector)
        std::memcpy(m_initVector, initVector, 16);
    else
        std::memset(m_initVector, 0, 16);

    int keyBytes;
    switch (keyLen)
    {
    case KeyLength128:
        keyBytes = 16;
        m_rounds = 10;
        break;
    case KeyLength192:
        keyBytes = 24;
        m_rounds = 12;
        break;
    case KeyLength256:
        keyBytes = 32;
        m_rounds = 14;
        break;
    default:
        return UnsupportedKeyLength;
    }
    if (!key)
        return BadKey;

    // Clears the whole array first, so no bytes of a longer earlier key remain behind a shorter
    // one. The key is kept because runBlocks and the assignment may have to key again later.
    std::memset(m_key, 0, sizeof m_key);
    std::memcpy(m_key, key, keyBytes);
    m_openSslKeyed = false;
    if (m_mode == ModeCFB1 || !keyOpenSsl())
        keyTables();
    m_state = Valid;
    return Success;
}

bool Rijndael::keyOpenSsl()
{
    // Recovers the key size from the rounds: 10, 12 and 14 give 16, 24 and 32 bytes.
    const EVP_CIPHER* cipher = openSslCipher(m_mode, 4 * (m_rounds - 6));
    if (!cipher)
        return false;
    if (!m_openSsl)
    {
        m_openSsl = EVP_CIPHER_CTX_new();
        m_openSslCipher = nullptr;
        if (!m_openSsl)
            return false;
    }
    // The cipher is handed over only when it changes: keying a context that
    // holds it already is the cheap part, and it keeps its padding setting.
    // (Were the padding back on, a decryption would come out a block short,
    // which runBlocks takes for a failure.)
    const bool sameCipher = m_openSslCipher == cipher;
    if (EVP_CipherInit_ex(m_openSsl, sameCipher ? nullptr : cipher, nullptr, m_key, m_initVector,
                          m_direction == DirectionEncrypt ? 1 : 0) != 1 ||
        (!sameCipher && EVP_CIPHER_CTX_set_padding(m_openSsl, 0) != 1))
    {
        // Forgetting the cipher makes the next attempt hand it over and switch padding off again.
        m_openSslCipher = nullptr;
        return false;
    }
    m_openSslCipher = cipher;
    m_openSslKeyed = true;
    // Keying has just loaded m_initVector, so the first run from that vector can skip reloading
    // it.
    m_openSslAtVector = true;
    return true;
}

void Rijndael::keyTables()
{
    const int keyBytes = 4 * (m_rounds - 6);
    std::uint8_t keyMatrix[MaxKeyColumns][4];
    for (int i = 0; i < keyBytes; ++i)
        keyMatrix[i / 4][i % 4] = m_key[i];
    keySched(keyMatrix);
    // CFB1 runs the forward cipher in both directions and therefore needs the encryption keys
    // untouched.
    if (m_direction == DirectionDecrypt && m_mode != ModeCFB1)
        keyEncToDec();
}

void Rijndael::keySched(const std::uint8_t key[MaxKeyColumns][4])
{
    const Tables& t = tables();
    const int nk = m_rounds - 6; // 4, 6 or 8 key columns
    const int total = 4 * (m_rounds + 1);
    std::uint32_t w[4 * (MaxRounds + 1)];
    for (int i = 0; i < nk; ++i)
        w[i] = load(key[i]);
    // Each new word is the one nk places back XORed with its predecessor, which is transformed
    // first at the start of every group of nk words.
    for (int i = nk; i < total; ++i)
    {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0)
        {
            // Rotates left by one byte, then substitutes each byte and XORs the round constant
            // into the top one.
            temp = (temp << 8) | (temp >> 24);
            temp = Tables::word(t.sbox[byteOf(temp, 0)], t.sbox[byteOf(temp, 1)], t.sbox[byteOf(temp, 2)],
                                t.sbox[byteOf(temp, 3)]) ^
                   (std::uint32_t(t.rcon[i / nk - 1]) << 24);
        }
        else if (nk > 6 && i % nk == 4)
        {
            // Reached with 256-bit keys only, halfway through each group (i = 12, 20 and so on):
            // substitution without rotation or constant.
            temp = Tables::word(t.sbox[byteOf(temp, 0)], t.sbox[byteOf(temp, 1)], t.sbox[byteOf(temp, 2)],
                                t.sbox[byteOf(temp, 3)]);
        }
        w[i] = w[i - nk] ^ temp;
    }
    for (int i = 0; i < total; ++i)
        m_expandedKey[i / 4][i % 4] = w[i];
}

void Rijndael::keyEncToDec()
{
    // InvMixColumns of a word: the Td tables hold InvSubBytes + InvMixColumns,
    // so feeding them SubBytes of each byte leaves InvMixColumns alone.
    const Tables& t = tables();
    // The first and last round keys stay as they are, because decrypt applies them outside the
    // rounds that mix columns.
    for (int r = 1; r < m_rounds; ++r)
    {
        for (auto& w : m_expandedKey[r])
        {
            w = t.td[0][t.sbox[byteOf(w, 0)]] ^ t.td[1][t.sbox[byteOf(w, 1)]] ^ t.td[2][t.sbox[byteOf(w, 2)]] ^
                t.td[3][t.sbox[byteOf(w, 3)]];
        }
    }
}

void Rijndael::encrypt(const std::uint8_t a[16], std::uint8_t b[16]) const
{
    const Tables& t = tables();
    std::uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = load(a + 4 * c) ^ m_expandedKey[0][c];
    for (int r = 1; r < m_rounds; ++r)
    {
        std::uint32_t n[4];
        for (int c = 0; c < 4; ++c)
        {
            // One lookup per row does SubBytes and MixColumns, and the column offsets do
            // ShiftRows: column 3 takes its row 1 byte from column 0. The results go to n because
            // every new column reads all four old ones.
            n[c] = t.te[0][byteOf(s[c], 0)] ^ t.te[1][byteOf(s[(c + 1) & 3], 1)] ^
                   t.te[2][byteOf(s[(c + 2) & 3], 2)] ^ t.te[3][byteOf(s[(c + 3) & 3], 3)] ^ m_expandedKey[r][c];
        }
        std::memcpy(s, n, sizeof s);
    }
    std::uint32_t out[4];
    for (int c = 0; c < 4; ++c)
    {
        // The last round does not mix columns, so it uses the plain S-box.
        out[c] = Tables::word(t.sbox[byteOf(s[c], 0)], t.sbox[byteOf(s[(c + 1) & 3], 1)],
                              t.sbox[byteOf(s[(c + 2) & 3], 2)], t.sbox[byteOf(s[(c + 3) & 3], 3)]) ^
                 m_expandedKey[m_rounds][c];
    }
    for (int c = 0; c < 4; ++c)
        store(out[c], b + 4 * c);
}

// Runs the rounds backwards on the keys prepared by keyEncToDec; with plain encryption keys the
// result would be wrong. Output is stored only at the end, so a and b may be the same block.
void Rijndael::decrypt(const std::uint8_t a[16], std::uint8_t b[16]) const
{
    const Tables& t = tables();
    std::uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = load(a + 4 * c) ^ m_expandedKey[m_rounds][c];
    for (int r = m_rounds - 1; r > 0; --r)
    {
        std::uint32_t n[4];
        for (int c = 0; c < 4; ++c)
        {
            // Rows shift the opposite way from encrypt: (c + 3) & 3 is the column to the left, so
            // column 0 takes its row 1 byte from column 3.
            n[c] = t.td[0][byteOf(s[c], 0)] ^ t.td[1][byteOf(s[(c + 3) & 3], 1)] ^
                   t.td[2][byteOf(s[(c + 2) & 3], 2)] ^ t.td[3][byteOf(s[(c + 1) & 3], 3)] ^ m_expandedKey[r][c];
        }
        std::memcpy(s, n, sizeof s);
    }
    std::uint32_t out[4];
    for (int c = 0; c < 4; ++c)
    {
        out[c] = Tables::word(t.invSbox[byteOf(s[c], 0)], t.invSbox[byteOf(s[(c + 3) & 3], 1)],
                              t.invSbox[byteOf(s[(c + 2) & 3], 2)], t.invSbox[byteOf(s[(c + 1) & 3], 3)]) ^
                 m_expandedKey[0][c];
    }
    for (int c = 0; c < 4; ++c)
        store(out[c], b + 4 * c);
}

// Runs a full block encryption for every bit, 128 per 16-byte block, and uses only the top bit of
// each result.
void Rijndael::cfb1(const std::uint8_t* input, int blocks, std::uint8_t* outBuffer, bool encrypting) const
{
    std::uint8_t reg[16];
    std::uint8_t ks[16];
    std::memcpy(reg, m_initVector, 16);
    const long bits = long(blocks) * 128;
    for (long k = 0; k < bits; ++k)
    {
        const long byte = k / 8;
        // Bits go from the top of each byte down: k = 10 is byte 1, shift 5.
        const int shift = 7 - int(k % 8);
        encrypt(reg, ks);
        const int inBit = (input[byte] >> shift) & 1;
        const int outBit = inBit ^ (ks[0] >> 7);
        // The ciphertext bit enters the register in both directions, which keeps the two sides in
        // step.
        const int feedback = encrypting ? outBit : inBit;
        for (int i = 0; i < 15; ++i)
            reg[i] = static_cast<std::uint8_t>((reg[i] << 1) | (reg[i + 1] >> 7));
        reg[15] = static_cast<std::uint8_t>((reg[15] << 1) | feedback);
        outBuffer[byte] = static_cast<std::uint8_t>((outBuffer[byte] & ~(1 << shift)) | (outBit << shift));
    }
}

void Rijndael::runBlocks(const std::uint8_t* input, int count, std::uint8_t* outBuffer, const std::uint8_t* initVector)
{
    if (count <= 0)
        return;
    if (m_openSslKeyed)
    {
        // Compares addresses, not contents: the reload is skipped only for a freshly keyed context
        // asked to start at the stored vector. The null arguments keep cipher and key, and -1
        // keeps the direction.
        if (m_mode == ModeCBC && !(m_openSslAtVector && initVector == m_initVector))
            EVP_CipherInit_ex(m_openSsl, nullptr, nullptr, nullptr, initVector, -1);
        int written = 0;
        if (EVP_CipherUpdate(m_openSsl, outBuffer, &written, input, 16 * count) == 1 && written == 16 * count)
        {
            m_openSslAtVector = false;
            return;
        }
        // A context that failed once is not trusted again for this key.
        m_openSslKeyed = false;
        keyTables();
    }
    const bool encrypting = m_direction == DirectionEncrypt;
    std::uint8_t chain[16];
    // Works on a copy, as the chain moves with every block while initVector may point to
    // m_initVector or into the output.
    std::memcpy(chain, initVector, 16);
    for (int i = 0; i < count; ++i)
    {
        const std::uint8_t* in = input + 16 * i;
        std::uint8_t* out = outBuffer + 16 * i;
        if (m_mode == ModeECB)
        {
            encrypting ? encrypt(in, out) : decrypt(in, out);
        }
        else if (encrypting)
        {
            std::uint8_t block[16];
            xorBlock(block, in, chain);
            encrypt(block, out);
            std::memcpy(chain, out, 16);
        }
        else
        {
            std::uint8_t cipher[16];
            std::uint8_t block[16];
            // Saves the ciphertext before out is written: in and out may be the same block, and
            // the next one chains from it.
            std::memcpy(cipher, in, 16);
            decrypt(cipher, block);
            xorBlock(out, block, chain);
            std::memcpy(chain, cipher, 16);
        }
    }
}

int Rijndael::blockEncrypt(const std::uint8_t* input, int inputLenBits, std::uint8_t* outBuffer)
{
    if (m_state != Valid || m_direction == DirectionDecrypt)
        return m_state != Valid ? NotInitialized : BadDirection;
    if (!input || inputLenBits <= 0)
        return 0;
    // Drops a trailing partial block: 300 bits make 2 blocks, and 256 is returned.
    const int count = inputLenBits / 128;
    if (m_mode == ModeCFB1)
        cfb1(input, count, outBuffer, true);
    else
        runBlocks(input, count, outBuffer, m_initVector);
    return 128 * count;
}

int Rijndael::blockDecrypt(const std::uint8_t* input, int inputLenBits, std::uint8_t* outBuffer)
{
    if (m_state != Valid)
        return NotInitialized;
    // CFB1 decrypts under either direction because its keys are the same for both.
    if (m_mode != ModeCFB1 && m_direction == DirectionEncrypt)
        return BadDirection;
    if (!input || inputLenBits <= 0)
        return 0;
    const int count = inputLenBits / 128;
    if (m_mode == ModeCFB1)
        cfb1(input, count, outBuffer, false);
    else
        runBlocks(input, count, outBuffer, m_initVector);
    return 128 * count;
}

int Rijndael::padEncrypt(const std::uint8_t* input, int inputOctets, std::uint8_t* outBuffer)
{
    if (m_state != Valid || m_direction == DirectionDecrypt)
        return NotInitialized;
    if (!input || inputOctets <= 0)
        return 0;
    if (m_mode != ModeECB && m_mode != ModeCBC)
        return UnsupportedMode;
    const int blocks = inputOctets / 16;
    const int rest = inputOctets % 16;
    // Always between 1 and 16, so input that already fills its blocks gains a whole one. 20 bytes
    // give blocks = 1, rest = 4 and padLen = 12, and 32 bytes are written; outBuffer must have
    // room for that.
    const int padLen = 16 - rest;
    std::uint8_t last[16];
    std::memcpy(last, input + 16 * blocks, rest);
    std::memset(last + rest, padLen, padLen);

    blockEncrypt(input, 128 * blocks, outBuffer);
    // The final block continues the chain from the last full block.
    runBlocks(last, 1, outBuffer + 16 * blocks, blocks > 0 ? outBuffer + 16 * (blocks - 1) : m_initVector);
    return 16 * (blocks + 1);
}

int Rijndael::padDecrypt(const std::uint8_t* input, int inputOctets, std::uint8_t* outBuffer)
{
    if (m_state != Valid)
        return NotInitialized;
    if (m_direction == DirectionEncrypt)
        return BadDirection;
    if (!input || inputOctets <= 0)
        return 0;
    if (inputOctets % 16 != 0)
        return CorruptedData;
    if (m_mode != ModeECB && m_mode != ModeCBC)
        return UnsupportedMode;
    const int blocks = inputOctets / 16;
    std::uint8_t lastCipher[16];
    std::uint8_t chain[16];
    // Both blocks are copied before any output is written, since decrypting in place would
    // overwrite the ciphertext they come from.
    std::memcpy(lastCipher, input + 16 * (blocks - 1), 16);
    std::memcpy(chain, blocks > 1 ? input + 16 * (blocks - 2) : m_initVector, 16);

    // The last block is decrypted aside, so padding never reaches outBuffer. If the padding then
    // proves bad, the earlier blocks have already been written.
    blockDecrypt(input, 128 * (blocks - 1), outBuffer);
    std::uint8_t last[16];
    runBlocks(lastCipher, 1, last, chain);

    const int padLen = last[15];
    if (padLen == 0 || padLen > 16)
        return CorruptedData;
    for (int i = 16 - padLen; i < 16; ++i)
        if (last[i] != padLen)
            return CorruptedData;
    // A padLen of 16 copies nothing. For 32 octets ending in 12 padding bytes, 4 are copied and 20
    // is returned.
    std::memcpy(outBuffer + 16 * (blocks - 1), last, 16 - padLen);
    return inputOctets - padLen;
}

} // namespace Misc
} // namespace Varmel
