#pragma once
#include <string>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>

namespace Quellstor {

// Answers the TLS library's request for the client key's pass phrase with the
// configured one.
class QSConnectorClientPrivateKeyResponseHandler : public Poco::Net::PrivateKeyPassphraseHandler
{
public:
    QSConnectorClientPrivateKeyResponseHandler(bool onServerSide, const std::string& passphrase);
    ~QSConnectorClientPrivateKeyResponseHandler() override;

    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;

private:
    std::string m_passphrase;
};

} // namespace Quellstor
