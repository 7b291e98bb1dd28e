// The process-wide client TLS context that every https session of the connector uses.
#include <fstream>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include "connector/QSConnector.h"
#include "connector/QSConnectorCertificateHandler.h"
#include "connector/QSConnectorClientPrivateKeyResponseHandler.h"
#include "core/Defaults.h"

namespace Quellstor {

namespace {

Poco::Net::Context::Usage usageFor(const std::string& level)
{
    if (level == "TLSV1_3_CLIENT_USE")
        return Poco::Net::Context::TLSV1_3_CLIENT_USE;
    if (level == "TLSV1_2_CLIENT_USE")
        return Poco::Net::Context::TLSV1_2_CLIENT_USE;
    if (level == "TLSV1_1_CLIENT_USE")
        return Poco::Net::Context::TLSV1_1_CLIENT_USE;
    if (level == "CLIENT_USE")
        return Poco::Net::Context::CLIENT_USE;
    return Poco::Net::Context::TLSV1_CLIENT_USE;
}

bool isFile(const std::string& path)
{
    Poco::File file(path);
    return file.exists() && file.isFile();
}

// A client certificate is only sent together with its key; the key may sit in
// the same PEM file, behind the certificate.
bool holdsPrivateKey(const std::string& path)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 11, "-----BEGIN ") == 0 && line.find("PRIVATE KEY-----") != std::string::npos)
            return true;
    return false;
}

} // namespace

void QSConnector::initSSL(const std::string& level, const std::string& verification,
                          const std::string& keyPassphrase)
{
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphraseHandler(
        new QSConnectorClientPrivateKeyResponseHandler(false, keyPassphrase));
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> certificateHandler(new QSConnectorCertificateHandler(false));

    Poco::Net::Context::Params params;
    const std::string& certFile = Varmel::Defs::Defaults::CLIENTCERT;
    const std::string& caFile = Varmel::Defs::Defaults::CLIENTCA;
    params.certificateFile = isFile(certFile) ? certFile : std::string();
    // Its pass phrase comes from the pass phrase handler above.
    params.privateKeyFile =
        !params.certificateFile.empty() && holdsPrivateKey(certFile) ? certFile : std::string();
    // Without the installation's own CA file the system's trusted CAs verify the server.
    if (isFile(caFile))
    {
        params.caLocation = caFile;
        params.loadDefaultCAs = false;
    }
    else
    {
        Poco::Logger::get("root").information("initSSL : " + caFile + " not found, using the system's CAs");
        params.caLocation = "";
        params.loadDefaultCAs = true;
    }
    params.verificationDepth = 9;
    params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
    params.verificationMode =
        verification == "VERIFY_NONE" ? Poco::Net::Context::VERIFY_NONE : Poco::Net::Context::VERIFY_STRICT;

    Poco::Net::Context::Ptr context(new Poco::Net::Context(usageFor(level), params));
    Poco::Net::SSLManager::instance().initializeClient(passphraseHandler, certificateHandler, context);
}

} // namespace Quellstor
