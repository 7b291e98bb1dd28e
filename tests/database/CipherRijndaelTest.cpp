/*
 * Checks the AES class against published vectors, against OpenSSL and against its own inverse, in
 * ECB, CBC and CFB1 modes. An object has to pass init, which fixes mode, direction, key and
 * vector, before it can process data; a failed init leaves it unusable. The block calls take and
 * return lengths in bits, while the padded calls count in bytes, so the same 16-byte block is 128
 * in one and 16 in the other. Negative results are error codes, and the tests pin down which one
 * each misuse gives.
 */
#include "database/Rijndael.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

using Varmel::Misc::Rijndael;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns each pair of digits into one byte, so "2b7e" becomes 0x2b, 0x7e. A single digit left over
// at the end is dropped, so literals need an even length.
Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Gives the bytes 0, 1, 2 and so on, which is also the key pattern of the FIPS 197 examples for
// all three key lengths.
Bytes counting(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i);
    return out;
}

// SP 800-38A, appendix F: the AES-128 key, vector and four plaintext blocks.
const Bytes spKey = hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes spIv = hex("000102030405060708090a0b0c0d0e0f");
const Bytes spPlain = hex("6bc1bee22e409f96e93d7e117393172a"
                          "ae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52ef"
                          "f69f2445df4f9b17ad2b417be66c3710");

} // namespace

TEST(CipherRijndael, Fips197ExampleVectorsInBothDirections)
{
    struct Case
    {
        Rijndael::KeyLength length;
        size_t keyBytes;
        const char* cipher;
    };
    // The key length code and the byte count must agree, since init gets only a pointer and cannot
    // check how many bytes lie behind it.
    const Case cases[] = {
        {Rijndael::KeyLength128, 16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {Rijndael::KeyLength192, 24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {Rijndael::KeyLength256, 32, "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keyBytes);
        const Bytes key = counting(c.keyBytes);
        Rijndael enc;
        ASSERT_EQ(0, enc.init(Rijndael::ModeECB, Rijndael::DirectionEncrypt, key.data(), c.length));
        Bytes out(16);
        EXPECT_EQ(128, enc.blockEncrypt(plain.data(), 128, out.data()));
        EXPECT_EQ(hex(c.cipher), out);

        Rijndael dec;
        ASSERT_EQ(0, dec.init(Rijndael::ModeECB, Rijndael::DirectionDecrypt, key.data(), c.length));
        Bytes back(16);
        EXPECT_EQ(128, dec.blockDecrypt(out.data(), 128, back.data()));
        EXPECT_EQ(plain, back);
    }
}

TEST(CipherRijndael, CbcMatchesSp80038aAndDecryptsInPlace)
{
    const Bytes expected = hex("7649abac8119b246cee98e9b12e9197d"
                               "5086cb9b507219ee95db113a917678b2"
                               "73bed6b8e3c1743b7116e69e22229516"
                               "3ff1caa1681fac09120eca307586e1a7");
    Rijndael enc;
    ASSERT_EQ(0, enc.init(Rijndael::ModeCBC, Rijndael::DirectionEncrypt, spKey.data(), Rijndael::KeyLength128,
                          spIv.data()));
    Bytes out(64);
    EXPECT_EQ(512, enc.blockEncrypt(spPlain.data(), 512, out.data()));
    EXPECT_EQ(expected, out);
    // Every call restarts the chain from the vector given to init.
    Bytes again(64);
    // A chain carried over from the first call would use its last cipher block as the vector, and
    // the first block here would already differ.
    enc.blockEncrypt(spPlain.data(), 512, again.data());
    EXPECT_EQ(expected, again);

    Rijndael dec;
    ASSERT_EQ(0, dec.init(Rijndael::ModeCBC, Rijndael::DirectionDecrypt, spKey.data(), Rijndael::KeyLength128,
                          spIv.data()));
    Bytes separate(64);
    EXPECT_EQ(512, dec.blockDecrypt(out.data(), 512, separate.data()));
    EXPECT_EQ(spPlain, separate);
    // CBC decryption XORs each block with the cipher block before it. When input and output are
    // the same memory, that cipher block has to be saved before the clear text overwrites it, or
    // every block after the first comes out wrong.
    Bytes inPlace = out;
    EXPECT_EQ(512, dec.blockDecrypt(inPlace.data(), 512, inPlace.data()));
    EXPECT_EQ(spPlain, inPlace);
}

TEST(CipherRijndael, CopiesCipherAlikeAndThenApart)
{
    const Bytes expected = hex("7649abac8119b246cee98e9b12e9197d"
                               "5086cb9b507219ee95db113a917678b2");
    const Bytes plain(spPlain.begin(), spPlain.begin() + 32);
    for (Rijndael::Mode mode : {Rijndael::ModeCBC, Rijndael::ModeECB})
    {
        SCOPED_TRACE(mode);
        Rijndael original;
        ASSERT_EQ(0, original.init(mode, Rijndael::DirectionEncrypt, spKey.data(), Rijndael::KeyLength128,
                                   spIv.data()));
        Bytes first(32);
        original.blockEncrypt(plain.data(), 256, first.data());
        Rijndael copied(original);
        Rijndael assigned;
        assigned = original;
        // The original moves on to another key; its copies keep the one they took.
        const Bytes otherKey = counting(16);
        // Running init again on the source shows whether the copies hold their own key schedule
        // and vector or still depend on the source.
        original.init(mode, Rijndael::DirectionEncrypt, otherKey.data(), Rijndael::KeyLength128, spIv.data());
        for (Rijndael* copy : {&copied, &assigned})
        {
            Bytes out(32);
            EXPECT_EQ(256, copy->blockEncrypt(plain.data(), 256, out.data()));
            EXPECT_EQ(first, out);
        }
        Bytes moved(32);
        original.blockEncrypt(plain.data(), 256, moved.data());
        // Without this check the comparison of the copies would prove nothing, as it would also
        // pass if the second init had no effect.
        EXPECT_NE(first, moved);
        // The expected bytes are the first two CBC blocks of the standard's example, so they do
        // not apply to the ECB round.
        if (mode == Rijndael::ModeCBC)
        {
            EXPECT_EQ(expected, first);
        }
    }
}

TEST(CipherRijndael, CbcChainsEqualBlocksApart)
{
    const Bytes key = counting(16);
    Bytes plain(32, 0x5a);
    Rijndael enc;
    enc.init(Rijndael::ModeCBC, Rijndael::DirectionEncrypt, key.data(), Rijndael::KeyLength128, spIv.data());
    Bytes out(32);
    enc.blockEncrypt(plain.data(), 256, out.data());
    // Both plain blocks are equal, but the first is mixed with the vector and the second with the
    // first cipher block. ECB would give two identical halves.
    EXPECT_NE(Bytes(out.begin(), out.begin() + 16), Bytes(out.begin() + 16, out.end()));
}

TEST(CipherRijndael, Cfb1MatchesOpenSslAndRoundTrips)
{
    Rijndael enc;
    ASSERT_EQ(0, enc.init(Rijndael::ModeCFB1, Rijndael::DirectionEncrypt, spKey.data(), Rijndael::KeyLength128,
                          spIv.data()));
    Bytes out(64);
    EXPECT_EQ(512, enc.blockEncrypt(spPlain.data(), 512, out.data()));
    // SP 800-38A F.3.1 lists the first sixteen bits.
    EXPECT_EQ(0x68, out[0]);
    // Bits are packed from the most significant end: 0x68 0xb3 stands for the bit sequence
    // 01101000 10110011.
    EXPECT_EQ(0xb3, out[1]);

    Bytes reference(64);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb1(), nullptr, spKey.data(), spIv.data()));
    ASSERT_EQ(1, EVP_EncryptUpdate(ctx, reference.data(), &n, spPlain.data(), 64));
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(reference, out);

    // CFB runs the block cipher forwards both when encrypting and when decrypting, so blockDecrypt
    // has to work whichever direction init was given. In ECB and CBC the wrong direction is
    // refused.
    for (Rijndael::Direction dir : {Rijndael::DirectionEncrypt, Rijndael::DirectionDecrypt})
    {
        Rijndael dec;
        dec.init(Rijndael::ModeCFB1, dir, spKey.data(), Rijndael::KeyLength128, spIv.data());
        Bytes back(64);
        EXPECT_EQ(512, dec.blockDecrypt(out.data(), 512, back.data()));
        EXPECT_EQ(spPlain, back);
    }
}

TEST(CipherRijndael, InitRejectsBadArgumentsAndLeavesObjectNotReady)
{
    const Bytes key = counting(32);
    // Plain integers allow values outside the enums, which are cast only at the call to init.
    struct Case
    {
        int mode, dir, length;
        bool withKey;
        int expected;
    };
    // Each row breaks just one argument: mode gives -1, direction -2, key length -3 and a null key
    // -4. The last row also shows that zero is accepted for the other three.
    const Case cases[] = {
        {3, 0, 0, true, -1},
        {0, 2, 0, true, -2},
        {0, 0, 3, true, -3},
        {0, 0, 0, false, -4},
    };
    Bytes out(16);
    for (const Case& c : cases)
    {
        Rijndael r;
        // The object is made ready first, so the -5 results below prove that a failed init takes
        // this state away again instead of leaving the old key in use.
        r.init(Rijndael::ModeECB, Rijndael::DirectionEncrypt, key.data(), Rijndael::KeyLength128);
        EXPECT_EQ(c.expected, r.init(static_cast<Rijndael::Mode>(c.mode), static_cast<Rijndael::Direction>(c.dir),
                                     c.withKey ? key.data() : nullptr, static_cast<Rijndael::KeyLength>(c.length)));
        EXPECT_EQ(-5, r.blockEncrypt(key.data(), 128, out.data()));
        EXPECT_EQ(-5, r.padEncrypt(key.data(), 16, out.data()));
    }
    Rijndael fresh;
    EXPECT_EQ(-5, fresh.blockDecrypt(key.data(), 128, out.data()));
}

TEST(CipherRijndael, WrongDirectionAndShortInputs)
{
    const Bytes key = counting(16);
    Rijndael dec;
    dec.init(Rijndael::ModeCBC, Rijndael::DirectionDecrypt, key.data(), Rijndael::KeyLength128);
    Bytes out(64, 0xee);
    EXPECT_EQ(-6, dec.blockEncrypt(key.data(), 128, out.data()));
    // For the wrong direction padEncrypt answers -5, the code also given by an object that is not
    // ready, while the other three calls answer -6.
    EXPECT_EQ(-5, dec.padEncrypt(key.data(), 16, out.data()));

    Rijndael enc;
    enc.init(Rijndael::ModeCBC, Rijndael::DirectionEncrypt, key.data(), Rijndael::KeyLength128);
    EXPECT_EQ(-6, enc.blockDecrypt(key.data(), 128, out.data()));
    EXPECT_EQ(-6, enc.padDecrypt(key.data(), 16, out.data()));

    // 100 bits are less than one block, so nothing is processed. The 0xee filling shows that
    // neither this call nor the refused ones above wrote any output.
    EXPECT_EQ(0, enc.blockEncrypt(key.data(), 100, out.data()));
    EXPECT_EQ(Bytes(64, 0xee), out);
    EXPECT_EQ(0, enc.blockEncrypt(nullptr, 128, out.data()));
    EXPECT_EQ(0, enc.blockEncrypt(key.data(), 0, out.data()));

    const Bytes input = counting(48);
    // Only whole blocks count: 300 bits hold two blocks, 256 bits, and the other 44 are ignored.
    // The third block of the output keeps its filling.
    EXPECT_EQ(256, enc.blockEncrypt(input.data(), 300, out.data()));
    EXPECT_EQ(Bytes(16, 0xee), Bytes(out.begin() + 32, out.begin() + 48));
}

TEST(CipherRijndael, PaddedModesRoundTripAndRejectBadPadding)
{
    const Bytes key = counting(16);
    for (Rijndael::Mode mode : {Rijndael::ModeECB, Rijndael::ModeCBC})
    {
        for (int length : {5, 16, 37})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " length " << length);
            const Bytes plain = counting(length);
            // Padding is added even when the length is already a multiple of 16: 5 gives 16, 16
            // gives 32 and 37 gives 48 bytes.
            const int expectedOut = 16 * (length / 16 + 1);
            Rijndael enc;
            enc.init(mode, Rijndael::DirectionEncrypt, key.data(), Rijndael::KeyLength128, spIv.data());
            Bytes out(expectedOut + 16);
            ASSERT_EQ(expectedOut, enc.padEncrypt(plain.data(), length, out.data()));

            // The padding is visible after a raw decryption of the blocks.
            Rijndael raw;
            raw.init(mode, Rijndael::DirectionDecrypt, key.data(), Rijndael::KeyLength128, spIv.data());
            Bytes clear(expectedOut);
            raw.blockDecrypt(out.data(), expectedOut * 8, clear.data());
            // Each padding byte holds the number of padding bytes: 16 - 5 = 11 for the shortest
            // input, and a full block of 16s for length 16.
            const int pad = expectedOut - length;
            EXPECT_EQ(plain, Bytes(clear.begin(), clear.begin() + length));
            EXPECT_EQ(Bytes(pad, static_cast<std::uint8_t>(pad)), Bytes(clear.begin() + length, clear.end()));

            Bytes back(expectedOut);
            EXPECT_EQ(length, raw.padDecrypt(out.data(), expectedOut, back.data()));
            EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + length));
        }
    }

    // Blocks whose clear text ends in 0, 17, or in unequal padding bytes.
    Rijndael ecbEnc;
    ecbEnc.init(Rijndael::ModeECB, Rijndael::DirectionEncrypt, key.data(), Rijndael::KeyLength128);
    Rijndael ecbDec;
    ecbDec.init(Rijndael::ModeECB, Rijndael::DirectionDecrypt, key.data(), Rijndael::KeyLength128);
    Bytes out(32);
    // Padded input must be a multiple of 16 bytes, so 15 is refused with the same code as bad
    // padding.
    EXPECT_EQ(-7, ecbDec.padDecrypt(key.data(), 15, out.data()));
    // A valid last byte lies between 1 and 16, which rules out 0 and 17. The third block ends in
    // 03 02 03: its last byte claims three padding bytes, but the middle one is not 3, so checking
    // the last byte alone would let it through.
    for (const Bytes& last : {Bytes(16, 0), Bytes(16, 17), hex("00000000000000000000000000030203")})
    {
        const Bytes& block = last;
        Bytes cipher(16);
        ecbEnc.blockEncrypt(block.data(), 128, cipher.data());
        EXPECT_EQ(-7, ecbDec.padDecrypt(cipher.data(), 16, out.data()));
    }
}
