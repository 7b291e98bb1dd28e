/*
 * Checks that text encrypted by the utility can be read by a separate decryptor built directly on
 * Poco, that leaving out salt and IV equals passing the default constants, and that malformed
 * material surfaces as a thrown int.
 */
#include <gtest/gtest.h>
#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include "connector/Utility.h"

using Quellstor::Utility;

namespace {

// What a companion holding the same material does to read the text.
std::string companionDecrypt(const std::string& base64, const std::string& passphrase)
{
    Poco::Crypto::CipherKey key("aes-128-cbc", passphrase, "pebkomra", 1, "md5");
    key.setIV({0x51, 0x75, 0x65, 0x6c, 0x6c, 0x73, 0x74, 0x6f, 0x72, 0x49, 0x6e, 0x74, 0x65, 0x72, 0x4f, 0x70});
    Poco::Crypto::Cipher::Ptr cipher(Poco::Crypto::CipherFactory::defaultFactory().createCipher(key));
    return cipher->decryptString(base64, Poco::Crypto::Cipher::ENC_BASE64);
}

} // namespace

TEST(QSConnectorInterop, EncryptsForTheCompanion)
{
    const std::string empty = Utility::encryptAESInterOp("", "secret");
    // Padding turns the empty text into one full 16-byte block, and Base64 writes 16 bytes as 24
    // characters.
    EXPECT_EQ(24u, empty.size());
    EXPECT_EQ(empty, Utility::encryptAESInterOp("", "secret"));
    EXPECT_NE(empty, Utility::encryptAESInterOp("", "other"));

    const std::string text(200, 'x');
    // The 200 bytes are padded to 208, which Base64 spreads over 280 characters, enough to need
    // more than one line.
    const std::string encrypted = Utility::encryptAESInterOp(text, "secret");
    // Base64 with line breaks for long output.
    EXPECT_NE(std::string::npos, encrypted.find('\n'));
    EXPECT_EQ(text, companionDecrypt(encrypted, "secret"));
}

TEST(QSConnectorInterop, MaterialComesFromSettingsWithTheOldDefaults)
{
    EXPECT_EQ(Utility::encryptAESInterOp("config", "pw"),
              Utility::encryptAESInterOp("config", "pw", Quellstor::DEFAULT_INTEROP_SALT,
                                         Quellstor::DEFAULT_INTEROP_IV));
    // This check and the next replace one parameter at a time, so salt and IV are each shown to
    // affect the result.
    EXPECT_NE(Utility::encryptAESInterOp("config", "pw"),
              Utility::encryptAESInterOp("config", "pw", "othersal", Quellstor::DEFAULT_INTEROP_IV));
    EXPECT_NE(Utility::encryptAESInterOp("config", "pw"),
              Utility::encryptAESInterOp("config", "pw", Quellstor::DEFAULT_INTEROP_SALT,
                                         "00000000000000000000000000000000"));
}

TEST(QSConnectorInterop, FailureIsThrownAsFortyTwo)
{
    try
    {
        Utility::encryptAESInterOp("x", "pw", "pebkomra", "not-hex");
        // Reached if nothing was thrown; without it the test would pass silently.
        FAIL() << "no exception";
    }
    catch (int code)
    {
        EXPECT_EQ(42, code);
    }
}
