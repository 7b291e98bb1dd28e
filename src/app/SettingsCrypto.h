#pragma once
// The ciphers around the stored credential and the companions' shared
// material, and the packing of a connection's login cookies into one text.
#include <string>

#include "connector/QSConnector.h"

namespace Varmel {
namespace Sync {

// AES-256-CBC under a key derived at run time from the salt (the salt is a
// UUID text stored beside the ciphertext); Base64 with line breaks. Any
// failure gives an empty text.
std::string encryptAES(const std::string& plain, const std::string& salt);
std::string decryptAES(const std::string& base64, const std::string& salt);

// AES-128-CBC as the desktop companions read it, with the salt and the
// initialisation vector (32 hex digits) of the client settings "interopsalt"
// and "interopiv". Any failure gives an empty text.
std::string encryptAESInterOp(const std::string& plain, const std::string& passphrase, const std::string& salt,
                              const std::string& ivHex);

// The values of the connection's last "varmel-login-hash", "varmel-login-seed"
// and "varmel-login-user" cookies joined by "#" ("##" without any).
std::string packCookies(const Quellstor::QSConnectorPtr& connector);

} // namespace Sync
} // namespace Varmel
