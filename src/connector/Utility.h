#pragma once
#include <string>

namespace Quellstor {

// Client settings that hold the cipher material shared with desktop companions,
// and their defaults (which companions already use to decrypt).
inline const std::string INTEROP_SALT_KEY = "interopsalt";
inline const std::string INTEROP_IV_KEY = "interopiv";
inline const std::string DEFAULT_INTEROP_SALT = "pebkomra";
inline const std::string DEFAULT_INTEROP_IV = "5175656c6c73746f72496e7465724f70";

class Utility
{
public:
    // AES-128-CBC of the text under the pass phrase (key by the MD5 pass-phrase
    // derivation with one round), with a fixed salt and initialisation vector,
    // as Base64 with line breaks. Any failure is thrown as the integer 42.
    static std::string encryptAESInterOp(const std::string& plaintext, const std::string& passphrase);
    // The same with the salt text and the initialisation vector (32 hex digits) from the settings.
    static std::string encryptAESInterOp(const std::string& plaintext, const std::string& passphrase,
                                         const std::string& salt, const std::string& ivHex);
};

} // namespace Quellstor
