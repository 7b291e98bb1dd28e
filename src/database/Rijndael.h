#pragma once
// The AES block cipher (FIPS-197; 128-bit blocks, 128/192/256-bit keys) with
// ECB, CBC and one-bit cipher feedback, plus PKCS #7 padded ECB and CBC.
#include <cstdint>

struct evp_cipher_ctx_st;

namespace Varmel {
namespace Misc {

class Rijndael
{
public:
    // Fixed underlying types: callers may hand in any int, which init() rejects.
    enum Mode : int
    {
        ModeECB = 0,
        ModeCBC = 1,
        ModeCFB1 = 2
    };
    enum Direction : int
    {
        DirectionEncrypt = 0,
        DirectionDecrypt = 1
    };
    enum KeyLength : int
    {
        KeyLength128 = 0,
        KeyLength192 = 1,
        KeyLength256 = 2
    };

    enum Result : int
    {
        Success = 0,
        UnsupportedMode = -1,
        UnsupportedDirection = -2,
        UnsupportedKeyLength = -3,
        BadKey = -4,
        NotInitialized = -5,
        BadDirection = -6,
        CorruptedData = -7
    };

    Rijndael();
    ~Rijndael();
    Rijndael(const Rijndael& other);
    Rijndael& operator=(const Rijndael& other);

    // Sets up the key schedule; initVector (16 bytes) may be null for zeros.
    int init(Mode mode, Direction dir, const std::uint8_t* key, KeyLength keyLen,
             const std::uint8_t* initVector = nullptr);

    // Whole 16-byte blocks of inputLenBits; returns the bits processed.
    int blockEncrypt(const std::uint8_t* input, int inputLenBits, std::uint8_t* outBuffer);
    int blockDecrypt(const std::uint8_t* input, int inputLenBits, std::uint8_t* outBuffer);

    // PKCS #7 padding; padEncrypt returns the bytes written, padDecrypt the
    // plaintext bytes.
    int padEncrypt(const std::uint8_t* input, int inputOctets, std::uint8_t* outBuffer);
    int padDecrypt(const std::uint8_t* input, int inputOctets, std::uint8_t* outBuffer);

protected:
    enum
    {
        MaxRounds = 14,
        MaxKeyColumns = 8
    };

    void keySched(const std::uint8_t key[MaxKeyColumns][4]);
    void keyEncToDec();
    void encrypt(const std::uint8_t a[16], std::uint8_t b[16]) const;
    void decrypt(const std::uint8_t a[16], std::uint8_t b[16]) const;

private:
    enum State : int
    {
        Valid = 0,
        Invalid = 1
    };

    void cfb1(const std::uint8_t* input, int blocks, std::uint8_t* outBuffer, bool encrypting) const;
    // ECB or CBC in the object's direction over whole blocks, the chain (CBC)
    // starting from `initVector`.
    void runBlocks(const std::uint8_t* input, int count, std::uint8_t* outBuffer, const std::uint8_t* initVector);
    // Keys OpenSSL's cipher for ECB and CBC; false when OpenSSL cannot serve.
    bool keyOpenSsl();
    // Sets up the tables' round keys.
    void keyTables();

    int m_state;
    Mode m_mode;
    Direction m_direction;
    std::uint8_t m_initVector[16];
    int m_rounds;
    std::uint8_t m_key[4 * MaxKeyColumns];
    // Round keys as big-endian column words; after an init for decryption
    // (not CFB1) rounds 1..m_rounds-1 hold the equivalent inverse cipher's
    // keys. Set up only where the tables do the work: CFB1 always, ECB and
    // CBC only when OpenSSL cannot serve.
    std::uint32_t m_expandedKey[MaxRounds + 1][4];
    // ECB and CBC run on OpenSSL's AES, which uses the processor's AES
    // instructions where it has them. The context is kept from one init to
    // the next (the page codec keys it anew for every page).
    evp_cipher_ctx_st* m_openSsl;
    const void* m_openSslCipher;
    // The context serves the current init; its chain still starts at m_initVector.
    bool m_openSslKeyed;
    bool m_openSslAtVector;
};

} // namespace Misc
} // namespace Varmel
