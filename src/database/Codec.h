#pragma once
// Encryption state of one SQLite database: every page is encrypted on its own
// with AES-128-CBC under a key and an initial vector derived from the database
// key and the page number. The database key comes from a pass phrase through
// the PDF standard security handler's key algorithm (revision 3).
#include "database/Rijndael.h"

namespace Varmel {
namespace Misc {

class Codec
{
public:
    // Largest SQLite page size.
    enum
    {
        MaxPageSize = 65536
    };

    Codec();
    ~Codec();

    void GenerateReadKey(const char* userPassword, int passwordLength);
    void GenerateWriteKey(const char* userPassword, int passwordLength);
    void GenerateEncryptionKey(const char* userPassword, int passwordLength, unsigned char encryptionKey[16]);
    void PadPassword(const char* password, int pswdlen, unsigned char pswd[32]);
    // Output may be the input.
    void RC4(const unsigned char* key, int keylen, const unsigned char* textin, int textlen,
             unsigned char* textout);
    void GetMD5Binary(const unsigned char* data, int length, unsigned char digest[16]);
    void GenerateInitialVector(int seed, unsigned char initkey[16]);
    // Whole 16-byte blocks of datalen; a tail shorter than a block is left as it is.
    void AES(int page, bool encrypt, const unsigned char encryptionKey[16], const unsigned char* datain,
             int datalen, unsigned char* dataout);
    void Encrypt(int page, unsigned char* data, int len, bool useWriteKey);
    void Decrypt(int page, unsigned char* data, int len);
    // true: write key = read key; false: read key = write key.
    void CopyKey(bool read2Write);
    // Takes over the flags and both keys; not the page buffer.
    void Copy(const Codec& other);

    // Scratch room for the encrypted copy of a page on its way to the file.
    unsigned char* PageBuffer() { return m_page; }

    bool m_isEncrypted;
    bool m_hasReadKey;
    unsigned char m_readKey[16];
    bool m_hasWriteKey;
    unsigned char m_writeKey[16];

private:
    Rijndael m_aes;
    unsigned char m_page[MaxPageSize];
};

} // namespace Misc
} // namespace Varmel
