/*
 * Checks how a client gets a session and what it can reach with and without one. The login tests
 * post raw forms, because they need the result code and the cookie of each outcome; the others use
 * the client's own login and then query the account, the system status or the start page. Each
 * test starts its own server, so accounts, sessions and state fields set in one do not reach the
 * next.
 */
#include "server/ServerTestClient.h"
#include "server/TestServer.h"
#include <gtest/gtest.h>

using FerryTest::ServerTestClient;
using FerryTest::TestServer;

namespace {

// The user and the secret go into the form as given, so a caller must encode what the form syntax
// would split: "pa&ss=1" left raw would end the field after "pa". secretField chooses between a
// password and a device code ("dsc").
std::string loginBody(const std::string& user, const std::string& secretField, const std::string& secret)
{
    return "userid=" + user + "&" + secretField + "=" + secret +
           "&remote_client_id=c1&remote_client_api_level=4&remote_client_disp_name=x%20(pc)"
           "&remote_client_app_version=1&remote_client_os_type=Linux&remote_client_os_version=6"
           "&remote_client_type=0&no2facode=0";
}

// A reply without exactly one command record gives "none", which matches no expected code, so the
// check fails with a readable text instead of indexing an empty list.
std::string result(const ServerTestClient::Reply& reply)
{
    auto commands = ServerTestClient::records(reply.body, "command");
    return commands.size() == 1 ? commands[0]["result"] : "none";
}

} // namespace

TEST(TestServerSession, LoginOutcomes)
{
    TestServer server;
    server.addAccount("alice", "pa&ss=1");
    server.addAccount("carol", "pw");
    server.setTwoFactor("carol", "123456");
    std::string valid = server.issueDeviceCode("alice", true);
    std::string stale = server.issueDeviceCode("alice", false);

    // The outcome is in the result code, not in the HTTP status, which is 200 throughout: "1" logs
    // in, "0" refuses, "3" asks for the second factor and "10" answers a device code issued as no
    // longer valid. Only "1" comes with a cookie.
    struct Case
    {
        std::string field, user, secret, expected;
        bool cookie;
    } cases[] = {
        {"password", "alice", ServerTestClient::encode("pa&ss=1"), "1", true},
        {"password", "alice", "wrong", "0", false},
        {"password", "nobody", "pw", "0", false},
        {"password", "carol", "pw", "3", false},
        {"dsc", "alice", valid, "1", true},
        {"dsc", "alice", stale, "10", false},
        {"dsc", "alice", "bogus", "0", false},
    };
    for (const Case& c : cases)
    {
        // A new client for each case, since a cookie left from an accepted login would spoil the
        // cookie check of the next one.
        ServerTestClient client(server.url());
        auto reply = client.post("/core/loginguest", loginBody(c.user, c.field, c.secret));
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ(c.expected, result(reply)) << c.user << " " << c.field << " " << c.secret;
        EXPECT_EQ(c.cookie, !client.m_cookies.empty()) << c.user << " " << c.field;
    }
}

TEST(TestServerSession, SecondFactorCompletesLogin)
{
    TestServer server;
    server.addAccount("carol", "pw");
    server.setTwoFactor("carol", "123456");
    ServerTestClient client(server.url());
    auto first = client.post("/core/loginguest", loginBody("carol", "password", "pw"));
    auto commands = ServerTestClient::records(first.body, "command");
    ASSERT_EQ(1u, commands.size());
    ASSERT_EQ("3", commands[0]["result"]);
    // The reply that asks for the code carries in its message the token that ties the second
    // request to this login.
    std::string token = commands[0]["message"];

    // The wrong code goes first on purpose: it must not use up the token, which the right code
    // needs on the next line.
    EXPECT_EQ("0", result(client.post("/core/2falogin", "userid=carol&code=999999&token=" + token)));
    EXPECT_EQ("1", result(client.post("/core/2falogin", "userid=carol&code=123456&token=" + token)));
    EXPECT_FALSE(client.m_cookies.empty());
    EXPECT_FALSE(ServerTestClient::records(client.get("/core/getpluginlaunchlist").body, "plugin").empty());
}

TEST(TestServerSession, SessionRequiredForAccountRequests)
{
    TestServer server;
    server.addAccount("alice", "pw");
    ServerTestClient client(server.url());

    auto refused = client.get("/core/getpluginlaunchlist");
    EXPECT_EQ(401, refused.status);
    EXPECT_TRUE(ServerTestClient::records(refused.body, "plugin").empty());
    EXPECT_NE(std::string::npos, refused.body.find("Authentication Failed"));

    ASSERT_TRUE(client.login("alice", "pw"));
    auto plugins = ServerTestClient::records(client.get("/core/getpluginlaunchlist").body, "plugin");
    bool sync = false;
    for (auto& p : plugins) sync = sync || p["name"] == "sync";
    EXPECT_TRUE(sync);

    // The client still sends its cookie here, so the 401 shows that the session ended on the
    // server's side.
    server.expireSessions("alice");
    EXPECT_EQ(401, client.get("/core/getpluginlaunchlist").status);

    // A cookie that the server never issued opens nothing.
    ServerTestClient forger(server.url());
    forger.m_cookies.emplace_back("ferrysid", "00112233445566778899aabbccddeeff");
    EXPECT_EQ(401, forger.get("/core/getauthenticationinfo").status);
}

TEST(TestServerSession, StatusAndAccountQueries)
{
    TestServer server;
    server.addAccount("alice", "pw");
    server.setStatusField("rmclevel", "1");
    ServerTestClient client(server.url());
    ASSERT_TRUE(client.login("alice", "pw"));

    auto status = ServerTestClient::records(client.get("/core/getsystemstatus?nousage=0").body, "status");
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("VARMEL_CLOUD", status[0]["OS"]);
    EXPECT_EQ("alice", status[0]["currentprofile"]);
    EXPECT_EQ("1", status[0]["rmclevel"]);

    auto info = ServerTestClient::records(client.get("/core/getauthenticationinfo").body, "info");
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ("alice", info[0]["profile"]);

    auto ts = client.get("/core/serverts");
    EXPECT_EQ(200, ts.status);
    EXPECT_FALSE(ts.body.empty());
}

TEST(TestServerSession, StartPageAndLoginImage)
{
    TestServer server;
    ServerTestClient client(server.url());
    EXPECT_EQ(200, client.get("/").status);
    EXPECT_EQ(404, client.get("/core/getcustomimage?type=login").status);
    {
        // The inner scope releases the lock before the next request; a handler waiting for the
        // same lock would block while the test waits for its reply.
        auto lock = server.state().lock();
        server.state().lanRedirect = "http://10.0.0.5:8080";
        server.state().customImage = "PNGDATA";
    }
    auto redirect = client.get("/");
    EXPECT_EQ(302, redirect.status);
    EXPECT_EQ("http://10.0.0.5:8080/ui/core/index.html", redirect.header("Location"));
    EXPECT_EQ("PNGDATA", client.get("/core/getcustomimage?type=login").body);
    // The absolute form of the same target reaches the same endpoint.
    EXPECT_EQ("PNGDATA", client.get(server.url() + "/core/getcustomimage?type=login").body);
    // The recorded path has lost the scheme, the host and the query of the absolute target.
    EXPECT_EQ("/core/getcustomimage", server.recorder().all().back().path);
}
