/*
 * Keeps a pass phrase from construction on and copies it out when the TLS library needs it to open
 * the client's private key.
 */
#include "connector/QSConnectorClientPrivateKeyResponseHandler.h"

namespace Quellstor {

QSConnectorClientPrivateKeyResponseHandler::QSConnectorClientPrivateKeyResponseHandler(bool onServerSide,
                                                                                       const std::string& passphrase)
    : Poco::Net::PrivateKeyPassphraseHandler(onServerSide), m_passphrase(passphrase)
{
}

QSConnectorClientPrivateKeyResponseHandler::~QSConnectorClientPrivateKeyResponseHandler() = default;

void QSConnectorClientPrivateKeyResponseHandler::onPrivateKeyRequested(const void*, std::string& privateKey)
{
    // Despite its name the parameter is the output for the pass phrase, not a key.
    privateKey = m_passphrase;
}

} // namespace Quellstor
