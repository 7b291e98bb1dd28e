// Transfers over HTTPS against the server's TLS twin: the large-block body
// reads and writes work through TLS, and a redirect to plain HTTP is refused.
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include "connector/HandshakeLimitedSession.h"
#include "connector/QSTransferFixture.h"
#include "connector/StrayBytesServer.h"
#include "server/TestCertificates.h"

using namespace FerryTest;

namespace {

class QSTransferTls : public QSTransferFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startTls());
        config()["url"] = server.httpsUrl();
        connector = loggedIn();
        ASSERT_TRUE(connector->isAuthenticated());
    }
};

} // namespace

TEST_F(QSTransferTls, DownloadAndUploadOverTls)
{
    const std::string content = pattern(300000);
    dir.write("up.bin", content);
    std::string err;
    ASSERT_TRUE(connector->uploadFile(folder, dir / "up.bin", err, "sync", -1, "")) << err;
    Poco::Event cancel;
    ASSERT_TRUE(connector->chunkedUploadFile(folder, dir / "up.bin", err, cancel, "sync", 100000, "", "")) << err;
    std::string stored;
    ASSERT_TRUE(server.readFile(USER, folder + "/up.bin", stored));
    EXPECT_EQ(content, stored);

    server.setDownloadRedirect(true);
    ASSERT_TRUE(connector->downloadFile(folder, "up.bin", dir / "down.bin", err, "sync", nullptr, -1, -1)) << err;
    EXPECT_EQ(content, dir.read("down.bin"));
    const auto all = requests();
    ASSERT_EQ(6u, all.size());
    for (const auto& request : all)
        EXPECT_TRUE(request.secure) << request.target;
    EXPECT_EQ(all[4].header("Cookie"), all[5].header("Cookie"));
}

TEST_F(QSTransferTls, RedirectFromHttpsToHttpIsRefused)
{
    ASSERT_TRUE(server.putFile(USER, folder + "/f.txt", "secret"));
    server.setDownloadRedirect(true, server.url());
    std::string err;
    EXPECT_FALSE(connector->downloadFile(folder, "f.txt", dir / "down.bin", err, "sync", nullptr, -1, -1));
    EXPECT_EQ("Failed: Download redirect from https to http refused", err);
    ASSERT_EQ(1u, requests().size());
    EXPECT_EQ("/core/downloadfile", requests()[0].path);
}

// Over TLS the bytes after an answer can wait, already decrypted, inside the
// TLS library, where no poll of the socket sees them: the end of a long body
// and stray bytes written with it arrive in one record, and the body's last
// read takes only the body. That connection is closed all the same.
TEST_F(QSTransferTls, AKeptConnectionWithBytesAfterItsAnswerIsNeverReused)
{
    TestCertificates certificates(dir / "stray-tls");
    Poco::Net::Context::Params params;
    params.certificateFile = certificates.certificateFile();
    params.privateKeyFile = certificates.keyFile();
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, params);
    // From here on the client trusts the bare server's authority.
    Poco::File(certificates.caFile()).copyTo(dir / "clientca.pem");
    Quellstor::QSConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");

    const std::string body = pattern(100000);
    for (bool stray : {false, true})
    {
        SCOPED_TRACE(stray ? "stray bytes in the body's last record" : "nothing after the answer");
        StrayBytesServer raw(StrayBytesServer::answerWith(body), context);
        if (stray)
            raw.appendToNextAnswer("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nINJECTED");
        config()["url"] = raw.url();
        connector->keepTransferConnection(true);
        std::string err;
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_TRUE(connector->downloadFile(folder, "k.bin", dir / "down.bin", err, "sync", nullptr, -1, -1))
                << err;
            const std::string got = dir.read("down.bin");
            EXPECT_TRUE(body == got) << got.size() << " bytes: " << got.substr(0, 16);
        }
        EXPECT_EQ((std::vector<int>{0, stray ? 1 : 0}), raw.connectionOfEachRequest());
    }
    connector.reset();
}

TEST_F(QSTransferTls, AnAnswerSlowerThanAHandshakeStepStillArrives)
{
    // Each step of the handshake may take a second here; the answer takes
    // three, well within the request's own time-out.
    struct StepLimit
    {
        StepLimit() { Quellstor::HandshakeLimitedSession::setStepLimit(Poco::Timespan(1, 0)); }
        ~StepLimit()
        {
            Quellstor::HandshakeLimitedSession::setStepLimit(
                Poco::Timespan(Quellstor::TLS_HANDSHAKE_STEP_SECONDS, 0));
        }
    } stepLimit;
    server.addFault(Fault::delay("/core/getfilelist", 3000));
    server.addFault(Fault::delay("/core/downloadfile", 3000));
    server.putFile(USER, folder + "/late.txt", "late");
    RecordList entries, meta;
    std::string err;
    EXPECT_TRUE(connector->getFileList(folder, entries, meta, err, 0, false, false)) << err;
    EXPECT_EQ(1u, entries.size());
    EXPECT_TRUE(connector->downloadFile(folder, "late.txt", dir / "late.txt", err, "sync", nullptr, -1, -1)) << err;
    EXPECT_EQ("late", dir.read("late.txt"));
}
