// Server status and account queries.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::XmlAnswer;

using QSConnectorStatus = FerryTest::ConnectorServerFixture;

TEST_F(QSConnectorStatus, ServerStatus)
{
    server.setStatusField("OS", "VARMEL_CLOUD");
    auto c = loggedIn();
    RecordList status;
    FerryTest::LogCapture log({"root"});
    ASSERT_TRUE(c->getServerStatus(status, true));
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("VARMEL_CLOUD", (*status[0])["OS"]);
    EXPECT_TRUE(log.contains("getServerStatus : Elapsed time = "));

    // Refused statuses are silent and leave the list alone.
    for (int code : {302, 401})
    {
        // Drops the elapsed-time line of the successful call, and in the second round anything
        // left by the first, so the empty log below speaks for this status alone.
        log.clear();
        // The refused answer carries a well-formed record with a different value, so the old value
        // surviving shows that its body was not used.
        answerOnce("/core/getsystemstatus", XmlAnswer().record("status", {{"OS", "x"}}).str(), code);
        EXPECT_FALSE(c->getServerStatus(status, true)) << code;
        EXPECT_EQ("VARMEL_CLOUD", (*status[0])["OS"]) << code;
        EXPECT_TRUE(log.lines().empty()) << code;
    }

    // No records in an accepted answer is a success that empties the list, unlike a refused
    // status.
    answerOnce("/core/getsystemstatus", "<statuses/>");
    EXPECT_TRUE(c->getServerStatus(status, true));
    EXPECT_TRUE(status.empty());

    // Without a login only the caller that does not ask for one gets an answer.
    auto fresh = makeConnector();
    log.clear();
    server.recorder().clear();
    EXPECT_FALSE(fresh->getServerStatus(status, true));
    // The refusal must come before any request is sent, not from the server's answer.
    EXPECT_EQ(0u, server.recorder().count());
    EXPECT_TRUE(log.contains("getServerStatus : Not authenticated. Cannot get server status"));
    EXPECT_FALSE(log.contains("getServerStatus : Elapsed time"));
    EXPECT_TRUE(fresh->getServerStatus(status, false));
}

TEST_F(QSConnectorStatus, AuthenticationInfoComparesProfilesExactly)
{
    auto c = loggedIn();
    bool different = true;
    ASSERT_TRUE(c->getAuthenticationInfo(different));
    EXPECT_FALSE(different);
    // Changed after the login, so the comparison has to see the setting as it is at the time of
    // the call.
    config()["profile"] = "Ann@example";
    ASSERT_TRUE(c->getAuthenticationInfo(different));
    EXPECT_TRUE(different);

    // Neither profile below equals the configured one, so any comparison would set the flag to
    // true. Staying false proves that an answer with two records is rejected before comparing.
    different = false;
    answerOnce("/core/getauthenticationinfo",
               XmlAnswer().record("info", {{"profile", "a"}}).record("info", {{"profile", "b"}}).str());
    EXPECT_FALSE(c->getAuthenticationInfo(different));
    EXPECT_FALSE(different);
}

TEST_F(QSConnectorStatus, TimeStampPluginsAndRandomPassword)
{
    auto c = loggedIn();
    std::string ts;
    ASSERT_TRUE(c->getServerTs(ts));
    EXPECT_FALSE(ts.empty());
    answerOnce("/core/serverts", "1700000000\r\nline two\n");
    ASSERT_TRUE(c->getServerTs(ts));
    // The body is handed over as it came, line ends and second line included, with no trimming or
    // number parsing.
    EXPECT_EQ("1700000000\r\nline two\n", ts);
    answerOnce("/core/serverts", "1", 500);
    EXPECT_FALSE(c->getServerTs(ts));
    // A failed status keeps the caller's earlier text.
    EXPECT_EQ("1700000000\r\nline two\n", ts);

    RecordList plugins;
    FerryTest::LogCapture log({"root"});
    ASSERT_TRUE(c->getInstalledPluginList(plugins));
    ASSERT_EQ(3u, plugins.size());
    EXPECT_EQ("sync", (*plugins[0])["name"]);
    EXPECT_TRUE(log.contains("3 records received "));

    RecordList password;
    ASSERT_TRUE(c->getRandomPassword(password));
    ASSERT_EQ(1u, password.size());
    EXPECT_EQ("1", (*password[0])["result"]);
}
