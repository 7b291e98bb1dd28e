/*
 * Leaves a failed certificate check in force and writes the library's message, the chain depth and
 * the certificate subject to the root logger.
 */
#include "connector/QSConnectorCertificateHandler.h"
#include <Poco/Logger.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Net/X509Certificate.h>

namespace Quellstor {

QSConnectorCertificateHandler::QSConnectorCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide)
{
}

QSConnectorCertificateHandler::~QSConnectorCertificateHandler() = default;

void QSConnectorCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& args)
{
    // Comes before the log line is put together, so the refusal stands even if building or writing
    // that line throws.
    args.setIgnoreError(false);
    Poco::Logger::get("root").error("onInvalidCertificate : Server certificate refused: " + args.errorMessage() +
                                    " (depth " + std::to_string(args.errorDepth()) + ", subject " +
                                    args.certificate().subjectName() + ")");
}

} // namespace Quellstor
