// Transfers over HTTPS against the server's TLS twin: the large-block body
// reads and writes work through TLS, and a redirect to plain HTTP is refused.
#include <unistd.h>
#include <gtest/gtest.h>
#include "connector/QSTransferFixture.h"

using namespace FerryTest;

namespace {

class QSTransferTls : public QSTransferFixture
{
protected:
    void SetUp() override
    {
        // The TLS set-up looks for "clientca.pem" in the working folder.
        char buffer[4096];
        ASSERT_NE(nullptr, ::getcwd(buffer, sizeof(buffer)));
        m_oldCwd = buffer;
        ASSERT_EQ(0, ::chdir(dir.path().c_str()));
        ASSERT_TRUE(server.startHttps());
        ASSERT_TRUE(server.writeCaFile("clientca.pem"));
        Quellstor::QSConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");
        config()["url"] = server.httpsUrl();
        connector = loggedIn();
        ASSERT_TRUE(connector->isAuthenticated());
    }
    void TearDown() override { (void)::chdir(m_oldCwd.c_str()); }

    std::string m_oldCwd;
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
