/*
 * Encrypts a text for another program by deriving a key from the pass phrase and salt, then
 * replacing the initialisation vector with the one given in hex.
 */
#include "connector/Utility.h"
#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

namespace Quellstor {

namespace {

Poco::Crypto::CipherKey::ByteVec ivFromHex(const std::string& hex)
{
    // Two digits make one byte, so 32 digits fill the 16-byte block that AES chains on.
    if (hex.size() != 32)
        throw Poco::InvalidArgumentException("initialisation vector must be 32 hex digits");
    Poco::Crypto::CipherKey::ByteVec iv;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        iv.push_back(static_cast<unsigned char>(Poco::NumberParser::parseHex(hex.substr(i, 2))));
    return iv;
}

} // namespace

std::string Utility::encryptAESInterOp(const std::string& plaintext, const std::string& passphrase)
{
    return encryptAESInterOp(plaintext, passphrase, DEFAULT_INTEROP_SALT, DEFAULT_INTEROP_IV);
}

std::string Utility::encryptAESInterOp(const std::string& plaintext, const std::string& passphrase,
                                       const std::string& salt, const std::string& ivHex)
{
    try
    {
        Poco::Crypto::CipherFactory& factory = Poco::Crypto::CipherFactory::defaultFactory();
        Poco::Crypto::CipherKey key("aes-128-cbc", passphrase, salt, 1, "md5");
        // Must follow the key's construction, because the derivation from the pass phrase sets a
        // vector of its own.
        key.setIV(ivFromHex(ivHex));
        Poco::Crypto::Cipher::Ptr cipher(factory.createCipher(key));
        return cipher->encryptString(plaintext, Poco::Crypto::Cipher::ENC_BASE64);
    }
    catch (const std::exception&)
    {
        // An int is not caught by a handler for std::exception, so callers need one for int.
        throw 42;
    }
}

} // namespace Quellstor
