// The update check against a manifest served over TLS by the test server,
// and the download of the profile and login images.
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "connector/QSConnector.h"
#include "localweb/FakeController.h"
#include "localweb/LoginImages.h"
#include "localweb/UpdateCheck.h"
#include "server/Exchange.h"
#include "server/TestServer.h"
#include "support/LogCapture.h"

using namespace FerryTest;
using Varmel::Sync::LoginImages;
using Varmel::Sync::UpdateCheck;

namespace {

// Checks two downloads against the test server: the update manifest over TLS and the two images
// over plain HTTP. The first fixture prepares the certificate file and the TLS set-up, and its
// handler returns the body last given to serve(). The tests then compare the result, the link, the
// controller's newVersion flag and the requests the server saw. The second fixture provides an
// account and both images, and its tests look at the files written to the controller's folder.
const std::string MANIFEST = "/varmelferrylink/live/filesyncversion.xml";

// Both values are inserted as they are, so a link with "&" would have to be passed already
// escaped.
std::string manifest(const std::string& version, const std::string& link)
{
    return "<?xml version=\"1.0\"?><infos><info><version>" + version + "</version><linuxurl>" + link +
           "</linuxurl></info></infos>";
}

class UpdateCheckTest : public ::testing::Test
{
protected:
    UpdateCheckTest() : log({"root"}) {}

    void SetUp() override
    {
        // The TLS set-up reads "clientca.pem" from the working folder.
        char buffer[4096];
        // Remembered before the change of folder, so that TearDown() can go back; the working
        // folder belongs to the whole process and would otherwise affect later tests.
        ASSERT_NE(nullptr, ::getcwd(buffer, sizeof(buffer)));
        m_oldCwd = buffer;
        ASSERT_EQ(0, ::chdir(controller.dir.path().c_str()));
        ASSERT_TRUE(server.startHttps());
        // The name is relative, so the file lands in the controller's folder only because chdir()
        // came first. It must be there before initSSL() below reads it.
        ASSERT_TRUE(server.writeCaFile("clientca.pem"));
        Quellstor::QSConnector::initSSL("TLSV1_2_CLIENT_USE", "VERIFY_STRICT");
        server.handlers().add(
            MANIFEST, [this](Exchange& ex) { ex.sendText(200, served(), "text/xml"); }, false);
    }
    // Runs before the members are destroyed, so the process has left the controller's folder by
    // then.
    void TearDown() override { (void)::chdir(m_oldCwd.c_str()); }

    // The test writes the body while the server's handler reads it through served(), so both take
    // the mutex. The handler asks anew for each request, which lets a test change the manifest
    // between checks.
    void serve(const std::string& body)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body = body;
    }
    std::string served()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_body;
    }
    bool check(std::string& link, const std::string& url)
    {
        return UpdateCheck::checkForUpdates(controller, url, link);
    }
    std::string httpsManifest() const { return server.httpsUrl() + MANIFEST; }

    FakeController controller;
    TestServer server;
    LogCapture log;

private:
    std::string m_oldCwd;
    std::mutex m_mutex;
    std::string m_body;
};

} // namespace

TEST_F(UpdateCheckTest, NewerVersionIsOffered)
{
    serve(manifest("21.1.2.0", "https://downloads.example/ferry-21.1.2.0.deb"));
    std::string link;
    EXPECT_TRUE(check(link, httpsManifest()));
    EXPECT_EQ("https://downloads.example/ferry-21.1.2.0.deb", link);
    EXPECT_TRUE(controller.newVersion.load());
    const auto requests = server.recorder().forPath(MANIFEST);
    ASSERT_EQ(1u, requests.size());
    // Pins the protocol version of the request line as well as the use of TLS.
    EXPECT_EQ("HTTP/1.0", requests[0].version);
    EXPECT_TRUE(requests[0].secure);
}

// The last two rows carry a version that is newer, so only the link can be the reason for refusing
// them. "22.0.0" would be newer too, but it lacks the fourth part.
TEST_F(UpdateCheckTest, NothingNewerNothingChanges)
{
    const struct
    {
        const char* name;
        std::string body;
    } cases[] = {
        {"same version", manifest(UpdateCheck::CLIENT_VERSION, "https://downloads.example/a.deb")},
        {"older version", manifest("21.1.1.5000", "https://downloads.example/a.deb")},
        {"three parts", manifest("22.0.0", "https://downloads.example/a.deb")},
        {"no version", "<infos><info><linuxurl>https://downloads.example/a.deb</linuxurl></info></infos>"},
        {"no info record", "<infos></infos>"},
        {"not XML", "garbage"},
        {"download over plain http", manifest("22.0.0.1", "http://downloads.example/a.deb")},
        {"download without address", manifest("22.0.0.1", "")},
    };
    for (const auto& c : cases)
    {
        serve(c.body);
        // Starts with a text of its own, so that a link cleared by the check would be noticed as
        // well as one that was set.
        std::string link = "unchanged";
        EXPECT_FALSE(check(link, httpsManifest())) << c.name;
        EXPECT_EQ("unchanged", link) << c.name;
        EXPECT_FALSE(controller.newVersion.load()) << c.name;
    }
}

TEST_F(UpdateCheckTest, ManifestOnlyOverHttps)
{
    // The manifest would be accepted over https, so the refusals below come from the address
    // alone.
    serve(manifest("22.0.0.1", "https://downloads.example/a.deb"));
    std::string link;
    EXPECT_FALSE(check(link, server.url() + MANIFEST));
    EXPECT_FALSE(check(link, "not a url"));
    // No request arrived: the scheme is checked before anything is sent.
    EXPECT_TRUE(server.recorder().forPath(MANIFEST).empty());
    EXPECT_FALSE(controller.newVersion.load());
}

TEST_F(UpdateCheckTest, BadStatusIsLogged)
{
    // The fault answers in place of the handler, so no manifest needs to be served.
    server.addFault(Fault::answer(MANIFEST, 404, "gone"));
    std::string link;
    EXPECT_FALSE(check(link, httpsManifest()));
    EXPECT_TRUE(log.contains("LoadURL: Downloaded Manifest, Bad HTTP Get Status"));
}

TEST_F(UpdateCheckTest, ProxyFromTheSettings)
{
    // A proxy that is not there: the check fails instead of going direct.
    controller.setSetting("httpproxyhost", "127.0.0.1");
    controller.setSetting("httpproxyport", "1");
    serve(manifest("22.0.0.1", "https://downloads.example/a.deb"));
    std::string link;
    EXPECT_FALSE(check(link, httpsManifest()));
    // The server is reachable directly, so an empty record shows that the check did not fall back
    // to a direct connection.
    EXPECT_TRUE(server.recorder().forPath(MANIFEST).empty());
}

namespace {

class LoginImagesTest : public ::testing::Test
{
protected:
    LoginImagesTest() : log({"root"})
    {
        server.addAccount("ann", "pw");
        server.handlers().add("/core/getprofileimage",
                              [](Exchange& ex) { ex.sendText(200, "PROFILE", "image/png"); });
        {
            // The state is shared with the server's handlers, so it is changed under its lock; the
            // inner block releases the lock before the settings are made.
            auto lock = server.state().lock();
            server.state().customImage = "LOGIN";
        }
        controller.setSetting("url", server.url());
        controller.setSetting("profile", "ann");
        controller.setSetting("password", "pw");
    }

    std::string image(const std::string& name) { return controller.dir / name; }

    FakeController controller;
    TestServer server;
    LogCapture log;
};

} // namespace

TEST_F(LoginImagesTest, BothImagesLandInTheDataDirectory)
{
    LoginImages::downloadLoginImage(controller);
    EXPECT_EQ("PROFILE", controller.dir.read("profile.png"));
    EXPECT_EQ("LOGIN", controller.dir.read("login.png"));
    const auto login = server.recorder().forPath("/core/getcustomimage");
    ASSERT_EQ(1u, login.size());
    // The recorded target holds the full address with its query, whereas the lookup above goes by
    // the path without it.
    EXPECT_EQ(server.url() + "/core/getcustomimage?type=login", login[0].target);
}

// The profile image comes first, and its failure ends the whole download: the login image is not
// even requested.
TEST_F(LoginImagesTest, NoLoginImageAfterAFailedProfileImage)
{
    server.addFault(Fault::answer("/core/getprofileimage", 404, "none"));
    LoginImages::downloadLoginImage(controller);
    EXPECT_FALSE(Poco::File(image("login.png")).exists());
    EXPECT_TRUE(server.recorder().forPath("/core/getcustomimage").empty());
    // The two spaces before the file name and the one after it are part of the message and must
    // match.
    EXPECT_TRUE(log.contains("downloadLoginImage: Unable to download to file  " + image("profile.png") + " "));
}

TEST_F(LoginImagesTest, NothingWithoutAnAccountOrLogin)
{
    controller.eraseSetting("password");
    LoginImages::downloadLoginImage(controller);
    // Without a password no request is sent at all, not even a login.
    EXPECT_EQ(0u, server.recorder().count());

    controller.setSetting("password", "wrong");
    LoginImages::downloadLoginImage(controller);
    // With a wrong password the settings are complete, but the refused login stops the download
    // before the first image.
    EXPECT_TRUE(server.recorder().forPath("/core/getprofileimage").empty());
    EXPECT_FALSE(Poco::File(image("profile.png")).exists());
}
