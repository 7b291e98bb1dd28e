/*
 * Checks how initSSL turns two setting words, optional certificate files and a pass phrase into
 * Poco's default client context, and what connections made with that context then accept. The
 * context is shared by the whole process, so tests read it back through SSLManager and call
 * initSSL again for each set-up. Certificate files are found by relative name, which is why the
 * tests run in a folder of their own. The later tests start local HTTPS servers, put a CA file in
 * that folder, call initSSL and only then connect; the file has to be there first.
 */
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include "connector/QSConnector.h"
#include "connector/QSConnectorClientPrivateKeyResponseHandler.h"
#include "server/TestCertificates.h"
#include "server/TestServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using Quellstor::QSConnector;

namespace {

// Runs the test inside a fresh working folder, where the TLS set-up looks for
// its certificate files.
class QSConnectorTls : public ::testing::Test
{
protected:
    // The old folder is remembered before changing, so that TearDown can go back. The temporary
    // folder object is destroyed only after TearDown, when the process has already left it.
    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(nullptr, ::getcwd(buffer, sizeof(buffer)));
        m_oldCwd = buffer;
        ASSERT_EQ(0, ::chdir(m_dir.path().c_str()));
    }
    void TearDown() override { (void)::chdir(m_oldCwd.c_str()); }

    // Ask again after each initSSL: a context's usage is fixed when it is constructed, so a new
    // level means a new object.
    Poco::Net::Context::Ptr context() { return Poco::Net::SSLManager::instance().defaultClientContext(); }

    FerryTest::TempDir m_dir;
    std::string m_oldCwd;
};

} // namespace

TEST_F(QSConnectorTls, LevelAndVerificationWords)
{
    struct Case
    {
        const char* level;
        const char* verification;
        Poco::Net::Context::Usage usage;
        Poco::Net::Context::VerificationMode mode;
    };
    // Both words must match exactly, case included. An unknown or empty level gives
    // TLSV1_CLIENT_USE, and anything but "VERIFY_NONE" gives strict verification, so "verify_none"
    // does not switch the check off.
    const Case cases[] = {
        {"TLSV1_3_CLIENT_USE", "VERIFY_STRICT", Poco::Net::Context::TLSV1_3_CLIENT_USE, Poco::Net::Context::VERIFY_STRICT},
        {"TLSV1_2_CLIENT_USE", "VERIFY_NONE", Poco::Net::Context::TLSV1_2_CLIENT_USE, Poco::Net::Context::VERIFY_NONE},
        {"TLSV1_1_CLIENT_USE", "", Poco::Net::Context::TLSV1_1_CLIENT_USE, Poco::Net::Context::VERIFY_STRICT},
        {"CLIENT_USE", "verify_none", Poco::Net::Context::CLIENT_USE, Poco::Net::Context::VERIFY_STRICT},
        {"tlsv1_2_client_use", "VERIFY_RELAXED", Poco::Net::Context::TLSV1_CLIENT_USE, Poco::Net::Context::VERIFY_STRICT},
        {"", "VERIFY_NONE", Poco::Net::Context::TLSV1_CLIENT_USE, Poco::Net::Context::VERIFY_NONE},
    };
    for (const Case& c : cases)
    {
        // No "clientca.pem" here: the set-up falls back to the system's CAs instead of failing.
        ASSERT_NO_THROW(QSConnector::initSSL(c.level, c.verification)) << c.level;
        EXPECT_EQ(c.usage, context()->usage()) << c.level;
        EXPECT_EQ(c.mode, context()->verificationMode()) << c.level << " " << c.verification;
    }
}

TEST_F(QSConnectorTls, CertificateFilesAreUsedWhenPresent)
{
    // Either file, once there, is read: a broken one fails the set-up.
    m_dir.write("clientca.pem", "not a certificate");
    EXPECT_ANY_THROW(QSConnector::initSSL("CLIENT_USE", "VERIFY_STRICT"));
    // With the broken CA file gone, the second failure can only come from the client certificate.
    Poco::File(m_dir / "clientca.pem").remove();
    m_dir.write("clientcert.pem", "not a certificate");
    EXPECT_ANY_THROW(QSConnector::initSSL("CLIENT_USE", "VERIFY_STRICT"));
}

TEST_F(QSConnectorTls, PassphraseComesFromTheSetting)
{
    Quellstor::QSConnectorClientPrivateKeyResponseHandler byDefault(false, Quellstor::DEFAULT_SSL_KEY_PASSPHRASE);
    // Starts with other text to show that the handler replaces the answer instead of appending to
    // it; the repeated call below checks that it gives the same phrase again. The sender is null,
    // so the handler must manage without it.
    std::string answer = "old text";
    byDefault.onPrivateKeyRequested(nullptr, answer);
    EXPECT_EQ("quobra", answer);
    byDefault.onPrivateKeyRequested(nullptr, answer);
    EXPECT_EQ("quobra", answer);

    Quellstor::QSConnectorClientPrivateKeyResponseHandler configured(false, "s3cret");
    configured.onPrivateKeyRequested(nullptr, answer);
    EXPECT_EQ("s3cret", answer);
}

TEST_F(QSConnectorTls, AKeyBesideTheClientCertificateIsOpenedWithThePassphraseSetting)
{
    // Without its key a client certificate is never sent; the key is only
    // usable once the configured pass phrase has opened it.
    FerryTest::TestCertificates::writeClientCertificate("clientcert.pem", "s3cret words");
    QSConnector::initSSL("CLIENT_USE", "VERIFY_STRICT", "s3cret words");
    // OpenSSL returns 1 only if the context holds a private key that fits its certificate, so this
    // covers the loading of both.
    EXPECT_EQ(1, SSL_CTX_check_private_key(context()->sslContext()));
    // The built-in pass phrase does not open it: a clear failure, not a client without its key.
    EXPECT_ANY_THROW(QSConnector::initSSL("CLIENT_USE", "VERIFY_STRICT"));

    // A certificate file without a key is taken as it is.
    FerryTest::TestCertificates::writeClientCertificate("clientcert.pem", "");
    QSConnector::initSSL("CLIENT_USE", "VERIFY_STRICT", "s3cret words");
    EXPECT_NE(1, SSL_CTX_check_private_key(context()->sslContext()));
    // The failed check leaves an entry in OpenSSL's error queue for this thread, where a later TLS
    // call could report it as its own.
    ERR_clear_error();
}

namespace {

// Adds two HTTPS servers to the temporary folder. Logins go to the first, which has the account;
// the second serves as the source of a CA that did not issue the first one's certificate.
class QSConnectorTlsServer : public QSConnectorTls
{
protected:
    void SetUp() override
    {
        // Runs first so that the working folder is already the temporary one when a test writes
        // its CA file.
        QSConnectorTls::SetUp();
        ASSERT_TRUE(server.startHttps());
        ASSERT_TRUE(other.startHttps());
        server.addAccount("ann", "pw");
    }

    // Builds a new connector for each attempt, so no session carries over between rows, and copies
    // the error text out before the connector is gone. The connection uses whatever the latest
    // initSSL call set up.
    bool login(std::string& lastError)
    {
        RecordList settings{RecordPtr(new Record{{"url", server.httpsUrl()}, {"profile", "ann"}, {"password", "pw"}})};
        QSConnector connector(settings, false, "Client", {});
        const bool ok = connector.Authenticate(true, false);
        lastError = connector.getLastError();
        return ok;
    }

    FerryTest::TestServer server;
    FerryTest::TestServer other;
};

} // namespace

TEST_F(QSConnectorTlsServer, ServerCertificateIsVerifiedAgainstTheClientCa)
{
    struct Case
    {
        const char* name;
        FerryTest::TestServer* ca;      // whose CA is "clientca.pem"; none: the system's CAs
        const char* verification;
        bool accepted;
    };
    const Case cases[] = {
        {"own CA, strict", &server, "VERIFY_STRICT", true},
        {"other CA, strict", &other, "VERIFY_STRICT", false},
        {"system CAs, strict", nullptr, "VERIFY_STRICT", false},
        {"other CA, unknown word", &other, "VERIFY_RELAXED", false},
        {"other CA, verification off", &other, "VERIFY_NONE", true},
    };
    for (const Case& c : cases)
    {
        Poco::File caFile("clientca.pem");
        // The file of the round before must go: the third row wants the system's CAs, but the
        // second row has just written the other server's CA.
        if (caFile.exists())
            caFile.remove();
        if (c.ca)
        {
            ASSERT_TRUE(c.ca->writeCaFile("clientca.pem"));
        }
        QSConnector::initSSL("TLSV1_2_CLIENT_USE", c.verification);
        FerryTest::LogCapture log({"root"});
        server.recorder().clear();
        std::string lastError;
        EXPECT_EQ(c.accepted, login(lastError)) << c.name << ": " << lastError;
        // A refused certificate ends the connection before any HTTP request, so the password never
        // reaches the server; an accepted login takes exactly one request.
        EXPECT_EQ(c.accepted ? 1u : 0u, server.recorder().count()) << c.name;
        if (c.accepted)
        {
            EXPECT_TRUE(server.recorder().all()[0].secure);
        }
        else
        {
            EXPECT_NE("", lastError) << c.name;
        }
        // The log line is required only where a foreign CA file led to the refusal; the row with
        // the system's CAs is checked by result and error text alone.
        if (c.ca == &other && !c.accepted)
        {
            EXPECT_TRUE(log.contains("onInvalidCertificate : Server certificate refused: ")) << c.name;
        }
    }
}

TEST_F(QSConnectorTlsServer, CertificateOfTheTrustedCaForAnotherHostIsRefused)
{
    // Issued by the CA the client trusts, but for 127.0.0.2 only.
    FerryTest::TestServer elsewhere;
    ASSERT_TRUE(elsewhere.startHttps(0, "127.0.0.2"));
    elsewhere.addAccount("ann", "pw");
    ASSERT_TRUE(elsewhere.writeCaFile("clientca.pem"));
    QSConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");
    const std::string port = std::to_string(elsewhere.httpsPort());
    // The same server is reached by address and by name; its certificate fits neither, so both
    // must fail.
    for (const std::string& url : {"https://127.0.0.1:" + port, "https://localhost:" + port})
    {
        FerryTest::LogCapture log({"root"});
        RecordList settings{RecordPtr(new Record{{"url", url}, {"profile", "ann"}, {"password", "pw"}})};
        QSConnector connector(settings, false, "Client", {});
        EXPECT_FALSE(connector.Authenticate(true, false)) << url;
        const std::string lastError = connector.getLastError();
        EXPECT_NE(std::string::npos, lastError.find("Unacceptable certificate")) << url << ": " << lastError;
        // The chain itself was good: only the host name failed.
        EXPECT_FALSE(log.contains("onInvalidCertificate")) << url;
        // The host name is checked before the login request goes out.
        EXPECT_EQ(0u, elsewhere.recorder().count()) << url;
    }
}

TEST_F(QSConnectorTlsServer, LanDetectionNeverLeavesHttps)
{
    ASSERT_TRUE(server.writeCaFile("clientca.pem"));
    QSConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");
    RecordList settings{RecordPtr(new Record{{"url", server.httpsUrl()}})};
    // One connector serves all rows, and the only accepted address comes last, because from then
    // on the connector's own address is no longer the one the other rows expect.
    QSConnector connector(settings, false, "Client", {});
    struct Case
    {
        std::string lanAddress;
        std::string expected;
    } cases[] = {
        {server.url(), server.httpsUrl()},
        {"HTTP://10.0.0.5:8080", server.httpsUrl()},
        // Without a scheme of its own the address would be spoken to in plain HTTP.
        {"//10.0.0.5:8080", server.httpsUrl()},
        {"https://10.0.0.5:8443", "https://10.0.0.5:8443"},
    };
    for (const Case& c : cases)
    {
        {
            // The lock ends with this inner block, before detectLan sends a request that the
            // server answers from the same state; held longer, it could block that answer.
            auto lock = server.state().lock();
            server.state().lanRedirect = c.lanAddress;
        }
        connector.detectLan();
        EXPECT_EQ(c.expected, connector.getServerURI()) << c.lanAddress;
    }
}
