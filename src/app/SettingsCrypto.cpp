/*
 * Wraps ciphers so that a failure comes back as an empty text instead of an exception, and packs
 * login cookies. encryptAES and decryptAES build the same cipher afresh from the salt on each
 * call, so a text can be read back only with the salt it was written with.
 */
#include "app/SettingsCrypto.h"

#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

#include "connector/Utility.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Crypto::Cipher::Ptr credentialCipher(const std::string& salt)
{
    // The pass phrase is never stored: it is the name-based UUID of the salt.
    const std::string passphrase = Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(), salt).toString();
    // The key and the initialisation vector both come out of this derivation, so only the salt is
    // needed again. Changing the cipher, the count or the digest makes texts already stored
    // unreadable.
    Poco::Crypto::CipherKey key("aes-256-cbc", passphrase, salt, 2000, "md5");
    return Poco::Crypto::Cipher::Ptr(Poco::Crypto::CipherFactory::defaultFactory().createCipher(key));
}

} // namespace

std::string encryptAES(const std::string& plain, const std::string& salt)
{
    try
    {
        return credentialCipher(salt)->encryptString(plain, Poco::Crypto::Cipher::ENC_BASE64);
    }
    catch (...)
    {
        return std::string();
    }
}

// An empty result can mean a failure or an encrypted empty text; the caller cannot tell them
// apart.
std::string decryptAES(const std::string& base64, const std::string& salt)
{
    try
    {
        return credentialCipher(salt)->decryptString(base64, Poco::Crypto::Cipher::ENC_BASE64);
    }
    catch (...)
    {
        return std::string();
    }
}

std::string encryptAESInterOp(const std::string& plain, const std::string& passphrase, const std::string& salt,
                              const std::string& ivHex)
{
    try
    {
        return Quellstor::Utility::encryptAESInterOp(plain, passphrase, salt, ivHex);
    }
    catch (...)
    {
        return std::string();
    }
}

std::string packCookies(const Quellstor::QSConnectorPtr& connector)
{
    std::string hash, seed, user;
    if (connector)
    {
        for (const Poco::Net::HTTPCookie& cookie : connector->getCookies())
        {
            if (cookie.getName() == "varmel-login-hash")
                hash = cookie.getValue();
            else if (cookie.getName() == "varmel-login-seed")
                seed = cookie.getValue();
            else if (cookie.getName() == "varmel-login-user")
                user = cookie.getValue();
        }
    }
    // Each value keeps its place when others are missing: hash "a" and user "bob" without a seed
    // give "a##bob".
    return hash + "#" + seed + "#" + user;
}

} // namespace Sync
} // namespace Varmel
