// Device access, the security-question exchange and its bounds.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::Fault;
using FerryTest::XmlAnswer;
using Quellstor::QSConnector;

using QSConnectorAuth = FerryTest::ConnectorServerFixture;

// Drives device access requests and logins by security question against the fixture's test server,
// then reads the flags and the last error each call leaves on the connector. An account setting or
// a one-time answer is put on the server before the call it is meant for. One connector serves a
// whole test, so the later checks also show that state left by an earlier call is replaced.
TEST_F(QSConnectorAuth, DeviceAccessRequest)
{
    auto c = makeConnector();
    ASSERT_TRUE(c->requestDeviceAccess());
    EXPECT_TRUE(c->isDevAuthCodeRequired());
    EXPECT_FALSE(c->isAdminApprovalRequired());
    EXPECT_EQ("Enter the device authorization code", c->getLastError());

    server.withAccount(USER, [](FerryTest::Account& a) { a.adminApproval = true; });
    ASSERT_TRUE(c->requestDeviceAccess());
    EXPECT_TRUE(c->isDevAuthCodeRequired());
    EXPECT_TRUE(c->isAdminApprovalRequired());

    // The connector already exists here, so the changed profile counts only because the request
    // reads the settings when it is made.
    config()["profile"] = "nobody";
    EXPECT_FALSE(c->requestDeviceAccess());
    EXPECT_TRUE(c->isBadLogin());
    EXPECT_EQ("Unknown user", c->getLastError());

    // Well-formed, but without a command record: the call fails and empties the last error, so
    // "Unknown user" from the step above does not linger.
    answerOnce("/core/requestdeviceaccess", "<r/>");
    EXPECT_FALSE(c->requestDeviceAccess());
    EXPECT_EQ("", c->getLastError());
}

TEST_F(QSConnectorAuth, SecurityQuestionLogsNoSecrets)
{
    server.withAccount(USER, [](FerryTest::Account& a) {
        a.securityQuestion = "First pet?";
        a.securityAnswer = "Rex & Co";
    });
    config()["remoteans"] = "Rex & Co";
    FerryTest::LogCapture log({"root"});
    auto c = makeConnector();
    ASSERT_TRUE(c->doRemoteLogin("First pet?"));
    EXPECT_TRUE(c->isAuthenticated());
    EXPECT_FALSE(c->getCookies().empty());

    const std::string hash = QSConnector::getSHA1Hash(PASSWORD);
    for (const auto& line : log.lines())
    {
        EXPECT_EQ(std::string::npos, line.text.find(hash)) << line.text;
        // Only the first word is searched for, since percent-encoding would change the rest of the
        // answer.
        EXPECT_EQ(std::string::npos, line.text.find("Rex")) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("pa%26ss")) << line.text;
    }
    EXPECT_TRUE(log.contains("secretqn=First%20pet%3F&secretans=<hidden>&password=<hidden>"));

    // A stored hash is sent as it is, even an empty one.
    config()["sha1password"] = "";
    server.recorder().clear();
    EXPECT_FALSE(c->doRemoteLogin("First pet?"));
    EXPECT_TRUE(c->isBadLogin());
    EXPECT_EQ("Wrong answer", c->getLastError());
    const std::string body = requests().at(0).body;
    // "&password=" has 10 characters, so this compares the very end of the body and shows that no
    // value follows.
    EXPECT_EQ("&password=", body.substr(body.size() - 10));
}

TEST_F(QSConnectorAuth, FollowUpAnswersOfTheExchange)
{
    auto c = makeConnector();
    // A second question is followed; a second-factor demand stores its token.
    answerOnce("/core/authenticateprofile", XmlAnswer::command("2", "Second question?"));
    answerOnce("/core/authenticateprofile", XmlAnswer::command("3", "tok-1"));
    EXPECT_FALSE(c->doRemoteLogin("First?"));
    EXPECT_TRUE(c->is2FARequired());
    EXPECT_FALSE(c->isBadLogin());
    const auto sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0u, sent[1].body.find("secretqn=Second%20question%3F&"));

    answerOnce("/core/authenticateprofile", "<r/>");
    EXPECT_FALSE(c->doRemoteLogin("Q"));
    EXPECT_TRUE(c->isBadLogin());
}

TEST_F(QSConnectorAuth, SecurityQuestionsAreBounded)
{
    Fault again = Fault::answer("/core/authenticateprofile", 200, XmlAnswer::command("2", "And another?"));
    // The fault is not used up, so only the connector's own bound ends the exchange: the first
    // request and four more.
    again.times = -1;
    server.addFault(again);
    auto c = makeConnector();
    EXPECT_FALSE(c->doRemoteLogin("First?"));
    EXPECT_FALSE(c->isAuthenticated());
    EXPECT_TRUE(c->isBadLogin());
    EXPECT_EQ(5u, server.recorder().count());
}
