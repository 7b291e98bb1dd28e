#pragma once
#include <Poco/Net/InvalidCertificateHandler.h>

namespace Quellstor {

// Logs a server certificate that failed verification; the connection is then
// refused by the TLS library.
class QSConnectorCertificateHandler : public Poco::Net::InvalidCertificateHandler
{
public:
    explicit QSConnectorCertificateHandler(bool handleErrorsOnServerSide);
    ~QSConnectorCertificateHandler() override;

    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& args) override;
};

} // namespace Quellstor
