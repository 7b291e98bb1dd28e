// Reads encrypted database files with an implementation of the page format
// that shares nothing with the codec: OpenSSL's MD5 and AES, and RC4 below.
#include "EncryptedDbFixture.h"

#include <openssl/evp.h>

#include <cstdint>

using namespace FerryTest;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes md5(const Bytes& data)
{
    Bytes digest(16);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_md5(), nullptr);
    return digest;
}

// Works on its own copy of the data and returns it. Encrypting and decrypting are the same
// operation. The key must not be empty, because its length is a divisor below.
Bytes rc4(const Bytes& key, Bytes data)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i)
    {
        // The key repeats as often as needed to cover all 256 positions; a 16-byte key is used 16
        // times.
        j = (j + s[i] + key[i % key.size()]) % 256;
        std::swap(s[i], s[j]);
    }
    for (size_t n = 0, i = 0, j = 0; n < data.size(); ++n)
    {
        i = (i + 1) % 256;
        j = (j + s[i]) % 256;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) % 256];
    }
    return data;
}

// Hashes 51 times in all: once over the input of any length, then 50 times over the 16-byte
// digest.
Bytes md5Chain(Bytes d)
{
    d = md5(d);
    for (int i = 0; i < 50; ++i)
        d = md5(d);
    return d;
}

// The PDF standard security handler's key (revision 3, empty owner password).
Bytes databaseKey(const std::string& phrase)
{
    const Bytes pad = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
                       0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    Bytes user(phrase.begin(), phrase.begin() + std::min<size_t>(phrase.size(), 32));
    // Fills the phrase up to 32 bytes from the front of the pad. A phrase of 24 bytes takes 8 of
    // them; one of 40 is cut to 32 first and takes none.
    user.insert(user.end(), pad.begin(), pad.begin() + (32 - user.size()));
    const Bytes ownerKey = md5Chain(pad);
    Bytes x = user;
    // Twenty passes, each over the output of the one before, with every key byte XORed with the
    // pass number. Pass 0 uses the key unchanged.
    for (int i = 0; i < 20; ++i)
    {
        Bytes k = ownerKey;
        for (auto& b : k)
            b ^= static_cast<unsigned char>(i);
        x = rc4(k, x);
    }
    Bytes material = user;
    material.insert(material.end(), x.begin(), x.end());
    return md5Chain(material);
}

// Writes the low byte first on any host: 0x01020304 becomes 04 03 02 01.
void appendLe32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Bytes pageIv(std::uint32_t pgno)
{
    // Adding 1 before the first step gives page 1 the start value 2. Its first product is 81384,
    // below the modulus, and is stored as E8 3D 01 00.
    std::int64_t z = static_cast<std::int64_t>(pgno) + 1;
    Bytes seed;
    for (int i = 0; i < 4; ++i)
    {
        z = (z * 40692) % 2147483399; // the same generator, computed in 64 bits
        appendLe32(seed, static_cast<std::uint32_t>(z));
    }
    return md5(seed);
}

Bytes decryptPage(const Bytes& key, std::uint32_t pgno, const unsigned char* in, int len)
{
    // The order is part of the format: 16 key bytes, the page number in 4, then 4 fixed bytes, 24
    // in all. Each page thus gets its own AES key.
    Bytes material = key;
    appendLe32(material, pgno);
    material.insert(material.end(), {'s', 'A', 'l', 'T'});
    const Bytes pageKey = md5(material);
    const Bytes iv = pageIv(pgno);
    Bytes out(len);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, pageKey.data(), iv.data());
    // Pages carry no padding. Left on, it would make OpenSSL hold back the last block, which no
    // final call fetches here. So len must be a multiple of 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &n, in, len);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Requires raw to be a whole number of pages, since each round reads pageSize bytes from its
// offset. Page numbers start at 1: with 4096-byte pages, offset 4096 is page 2.
std::string decryptFile(const std::string& raw, const std::string& phrase, int pageSize)
{
    const Bytes key = databaseKey(phrase);
    std::string plain;
    for (size_t off = 0; off < raw.size(); off += pageSize)
    {
        const std::uint32_t pgno = static_cast<std::uint32_t>(off / pageSize + 1);
        const Bytes page =
            decryptPage(key, pgno, reinterpret_cast<const unsigned char*>(raw.data()) + off, pageSize);
        plain.append(page.begin(), page.end());
    }
    return plain;
}

} // namespace

TEST(EncryptedFormat, OpenSslDecryptsEveryPageIntoAPlainDatabase)
{
    for (int pageSize : {1024, 4096, 65536})
    {
        SCOPED_TRACE(pageSize);
        TempDir dir;
        const std::string path = dir / "format.db";
        const std::string phrase = "format check pass phrase";
        sqlite3* db = openDb(path, phrase);
        mustExec(db, "PRAGMA page_size=" + std::to_string(pageSize));
        fillRows(db, 250);
        const std::string summary = rowSummary(db);
        sqlite3_close(db);

        const std::string raw = readFile(path);
        ASSERT_EQ(0u, raw.size() % pageSize);
        const std::string plain = decryptFile(raw, phrase, pageSize);
        // Page 1 is encrypted whole and no page keeps reserved bytes.
        ASSERT_EQ(0u, plain.find(std::string("SQLite format 3", 16)));
        EXPECT_EQ(0, plain[20]);

        const std::string plainPath = dir / "plain.db";
        writeFile(plainPath, plain);
        // Ordinary SQLite, given no key, is the judge of the decrypted file: it must find the same
        // rows and an intact structure.
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(plainPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
        EXPECT_EQ(summary, rowSummary(db));
        EXPECT_EQ("ok", queryText(db, "PRAGMA integrity_check"));
        sqlite3_close(db);
    }
}

TEST(EncryptedFormat, LongPassPhrasesCountTheirFirst32Bytes)
{
    TempDir dir;
    const std::string path = dir / "long.db";
    const std::string phrase(40, 'p');
    sqlite3* db = openDb(path, phrase);
    fillRows(db, 5);
    sqlite3_close(db);
    // The file was made with 40 bytes, so opening it with the first 32 shows that the rest has no
    // influence on the key.
    db = openDb(path, phrase.substr(0, 32));
    EXPECT_EQ("5", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);
    // Checks the same limit from outside the codec: the independent key derivation with 32 bytes
    // must also find the header at the start.
    EXPECT_EQ(0u, decryptFile(readFile(path), phrase.substr(0, 32), 4096).find("SQLite format 3"));
}
