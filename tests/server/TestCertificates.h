#pragma once
#include <string>

namespace FerryTest {

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost (or for one other host name), made in-process at
// start and written as PEM files into a folder. Each instance has its own CA,
// so a client that trusts one server's CA refuses another server.
class TestCertificates
{
public:
    // Throws std::runtime_error when OpenSSL cannot make or write them.
    explicit TestCertificates(const std::string& folder, const std::string& hostName = std::string());

    const std::string& caFile() const { return m_caFile; }
    const std::string& certificateFile() const { return m_certificateFile; }
    const std::string& keyFile() const { return m_keyFile; }

    // Writes a self-signed client certificate into one PEM file, followed,
    // when keyPassphrase is not empty, by its key encrypted under that pass
    // phrase (AES-256-CBC). Throws like the constructor.
    static void writeClientCertificate(const std::string& path, const std::string& keyPassphrase);

private:
    std::string m_caFile;
    std::string m_certificateFile;
    std::string m_keyFile;
};

} // namespace FerryTest
