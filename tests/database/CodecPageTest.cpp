/*
 * Checks the page codec from its building blocks upwards: MD5, RC4, pass phrase padding, key
 * derivation, the page vector, and finally whole pages. A pass phrase is turned into a read key
 * and a write key; Encrypt picks one of them by its last argument, and Decrypt uses the read key.
 * Each page is then encrypted with AES-128 in CBC mode under a key and vector of its own, so a
 * page can only be read back under the same page number.
 */
#include "database/Codec.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

using Varmel::Misc::Codec;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// PadPassword fills short pass phrases from the front of these 32 bytes; an empty phrase yields
// all of them.
const Bytes padding = hex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a");

// Reference values for the pass phrase "secret", computed apart from this code.
const Bytes secretKey = hex("b2cc6ab400ec00a7edd51436996941e0");
// The page key differs from secretKey, so the derived key is never the AES key itself. The vector
// depends on the page number alone: InitialVectorOnFixedExample gets the same bytes from a codec
// without any key.
const Bytes page1Key = hex("645fe08c189b5e109372c39586fc35a6");
const Bytes page1Iv = hex("20d7420f9c37a35dca6fe92a1c6999a9");

// The step of 7 is odd, so the bytes repeat only after 256 positions and no two neighbouring
// blocks are alike.
Bytes pageContent(size_t n)
{
    Bytes page(n);
    for (size_t i = 0; i < n; ++i)
        page[i] = static_cast<unsigned char>(i * 7 + 3);
    return page;
}

// The codec carries a 64 KiB page buffer; keep it off the stack.
std::unique_ptr<Codec> keyedCodec(const std::string& phrase)
{
    auto codec = std::make_unique<Codec>();
    codec->GenerateReadKey(phrase.data(), static_cast<int>(phrase.size()));
    // Encrypt with the write key followed by Decrypt, which uses the read key, only returns the
    // original page if both keys are equal.
    codec->CopyKey(true);
    codec->m_isEncrypted = codec->m_hasReadKey = codec->m_hasWriteKey = true;
    return codec;
}

} // namespace

TEST(CodecPage, Md5MatchesRfc1321Suite)
{
    // The last two messages have 62 and 80 bytes. With at least 9 bytes of padding and length to
    // add, 62 no longer fits into one 64-byte block, so both need a second one.
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    auto codec = std::make_unique<Codec>();
    for (const auto& entry : suite)
    {
        Bytes digest(16);
        codec->GetMD5Binary(reinterpret_cast<const unsigned char*>(entry.first.data()),
                            static_cast<int>(entry.first.size()), digest.data());
        EXPECT_EQ(hex(entry.second), digest) << '"' << entry.first << '"';
    }
}

TEST(CodecPage, Rc4MatchesKnownVectorsInPlace)
{
    const struct
    {
        const char* key;
        const char* text;
        const char* cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    auto codec = std::make_unique<Codec>();
    for (const auto& c : cases)
    {
        const Bytes key = bytesOf(c.key);
        Bytes text = bytesOf(c.text);
        // Input and output are the same buffer, which works because RC4 XORs the text byte by
        // byte. One codec serves all three keys, so no cipher state may survive from one call to
        // the next.
        codec->RC4(key.data(), static_cast<int>(key.size()), text.data(), static_cast<int>(text.size()), text.data());
        EXPECT_EQ(hex(c.cipher), text) << c.key;
    }
}

TEST(CodecPage, PadPasswordFillsOrCutsToThirtyTwoBytes)
{
    auto codec = std::make_unique<Codec>();
    Bytes out(32);
    codec->PadPassword(nullptr, 0, out.data());
    EXPECT_EQ(padding, out);
    // A negative length is treated as zero, and the x is not used.
    codec->PadPassword("x", -5, out.data());
    EXPECT_EQ(padding, out);

    const std::string ten = "0123456789";
    codec->PadPassword(ten.data(), 10, out.data());
    Bytes expected = bytesOf(ten);
    // Ten characters leave room for 32 - 10 = 22 padding bytes.
    expected.insert(expected.end(), padding.begin(), padding.begin() + 22);
    EXPECT_EQ(expected, out);

    const std::string forty(40, 'k');
    codec->PadPassword(forty.data(), 40, out.data());
    EXPECT_EQ(Bytes(32, 'k'), out);
}

TEST(CodecPage, KeyDerivationOnFixedExample)
{
    auto codec = std::make_unique<Codec>();
    Bytes key(16);
    codec->GenerateEncryptionKey("secret", 6, key.data());
    EXPECT_EQ(secretKey, key);
    codec->GenerateEncryptionKey("", 0, key.data());
    EXPECT_EQ(hex("1ed0b3d11eb935d323e975766e80cc70"), key);

    // Only the first 32 bytes of a pass phrase count.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    Bytes longKey(16), cutKey(16);
    codec->GenerateEncryptionKey(forty.data(), 40, longKey.data());
    codec->GenerateEncryptionKey(forty.data(), 32, cutKey.data());
    EXPECT_EQ(cutKey, longKey);
    // At this point key still holds the result for the empty phrase, so this rules out a
    // derivation that ignores its input.
    EXPECT_NE(key, longKey);

    codec->GenerateReadKey("secret", 6);
    EXPECT_EQ(secretKey, Bytes(codec->m_readKey, codec->m_readKey + 16));
    codec->GenerateWriteKey("secret", 6);
    EXPECT_EQ(secretKey, Bytes(codec->m_writeKey, codec->m_writeKey + 16));
}

TEST(CodecPage, InitialVectorOnFixedExample)
{
    auto codec = std::make_unique<Codec>();
    // The last number, 2^20 + 1, does not fit into 16 bits and would give the vector of page 1 if
    // it were cut to them.
    const std::pair<int, const char*> cases[] = {
        {1, "20d7420f9c37a35dca6fe92a1c6999a9"},
        {2, "b2547aac5270eef583e1d267a725d988"},
        {1048577, "f87ba62b0f8827a570a9f8573f8f11e0"},
    };
    for (const auto& c : cases)
    {
        Bytes iv(16);
        codec->GenerateInitialVector(c.first, iv.data());
        EXPECT_EQ(hex(c.second), iv) << c.first;
    }
}

TEST(CodecPage, PageEncryptionIsAes128CbcUnderPageKeyAndVector)
{
    auto codec = keyedCodec("secret");
    const Bytes plain = pageContent(4096);
    Bytes page = plain;
    codec->Encrypt(1, page.data(), static_cast<int>(page.size()), true);

    Bytes reference(4096);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, page1Key.data(), page1Iv.data()));
    // 4096 is a multiple of 16 and padding is off, so the update call delivers the whole page and
    // no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(1, EVP_EncryptUpdate(ctx, reference.data(), &n, plain.data(), 4096));
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(reference, page);

    codec->Decrypt(1, page.data(), static_cast<int>(page.size()));
    EXPECT_EQ(plain, page);
}

TEST(CodecPage, PagesDifferByNumberAndKeepTheirTail)
{
    auto codec = keyedCodec("secret");
    const Bytes plain = pageContent(1024);
    Bytes one = plain, two = plain;
    codec->Encrypt(1, one.data(), 1024, false);
    codec->Encrypt(2, two.data(), 1024, false);
    EXPECT_NE(one, two);
    // Encrypting page 1 again after page 2 gives the same bytes, so nothing carries over between
    // pages.
    Bytes oneAgain = plain;
    codec->Encrypt(1, oneAgain.data(), 1024, false);
    EXPECT_EQ(one, oneAgain);

    Bytes odd = pageContent(1000);
    const Bytes oddPlain = odd;
    codec->Encrypt(3, odd.data(), 1000, true);
    // 1000 bytes hold 62 whole blocks, 992 bytes. The last 8 bytes stay in clear, as the page must
    // keep its size.
    EXPECT_EQ(Bytes(oddPlain.begin() + 992, oddPlain.end()), Bytes(odd.begin() + 992, odd.end()));
    EXPECT_NE(Bytes(oddPlain.begin(), oddPlain.begin() + 992), Bytes(odd.begin(), odd.begin() + 992));
    codec->Decrypt(3, odd.data(), 1000);
    EXPECT_EQ(oddPlain, odd);

    Bytes separate(1000, 0);
    // With a separate output the clear tail has to be copied across; the zero filling would show
    // if it were not.
    codec->AES(3, true, codec->m_readKey, oddPlain.data(), 1000, separate.data());
    EXPECT_EQ(Bytes(oddPlain.begin() + 992, oddPlain.end()), Bytes(separate.begin() + 992, separate.end()));
}

TEST(CodecPage, KeyCopiesAndCodecCopy)
{
    auto codec = std::make_unique<Codec>();
    EXPECT_FALSE(codec->m_isEncrypted || codec->m_hasReadKey || codec->m_hasWriteKey);

    codec->GenerateReadKey("old", 3);
    codec->GenerateWriteKey("new", 3);
    const Bytes plain = pageContent(512);
    Bytes underRead = plain, underWrite = plain;
    codec->Encrypt(5, underRead.data(), 512, false);
    codec->Encrypt(5, underWrite.data(), 512, true);
    EXPECT_NE(underRead, underWrite);

    // True copies the read key over the write key, so encrypting with the write key now gives the
    // read key's result.
    codec->CopyKey(true);
    Bytes copied = plain;
    codec->Encrypt(5, copied.data(), 512, true);
    EXPECT_EQ(underRead, copied);

    codec->GenerateWriteKey("new", 3);
    // False copies the other way, which lets Decrypt open a page written under the "new" key.
    codec->CopyKey(false);
    Bytes decrypted = underWrite;
    codec->Decrypt(5, decrypted.data(), 512);
    EXPECT_EQ(plain, decrypted);

    codec->m_isEncrypted = true;
    codec->m_hasWriteKey = true;
    auto other = std::make_unique<Codec>();
    other->Copy(*codec);
    EXPECT_TRUE(other->m_isEncrypted);
    // Both keys were derived above, but only two flags were raised by hand, and the copy carries
    // exactly those.
    EXPECT_FALSE(other->m_hasReadKey);
    EXPECT_TRUE(other->m_hasWriteKey);
    Bytes viaCopy = underWrite;
    other->Decrypt(5, viaCopy.data(), 512);
    EXPECT_EQ(plain, viaCopy);
}
