// Share management against the server's state: a share's life from quick
// share to deletion, members and their permissions, the share update form and
// what its log lines may show.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::LogCapture;
using FerryTest::XmlAnswer;

namespace {

// Seeds the server before a test logs in: a second account that can become a member, one folder to
// share and two groups to search and add. Tests compare what the connector returns with what the
// server holds, read back through stored().
class QSConnectorShares : public FerryTest::ConnectorServerFixture
{
protected:
    QSConnectorShares()
    {
        server.addAccount("bob@example", "x");
        server.makeFolder(USER, root + "/Team Docs");
        server.withAccount(USER, [](FerryTest::Account& a) { a.extras.groups = {{"g1", "Sales"}, {"g2", "Staff"}}; });
    }

    // The single "command" record's result, or "none".
    static std::string result(const RecordList& records)
    {
        // Reading the field only for exactly one record keeps an empty answer from being indexed,
        // and makes an empty or doubled answer fail a comparison with "1" or "0".
        return records.size() == 1 ? (*records[0])["result"] : "none";
    }

    // Copies the share out of the server's own state, so a check does not depend on the
    // connector's parsing. An unknown id makes at() throw, which fails the test.
    FerryTest::Share stored(const std::string& id)
    {
        FerryTest::Share share;
        server.withAccount(USER, [&](FerryTest::Account& a) { share = a.extras.shares.at(id); });
        return share;
    }

    // Initialised before the constructor body runs, which already builds the folder's path from
    // it.
    const std::string root = std::string("/") + USER;
};

} // namespace

// The steps build on each other: the id stays the same throughout while the link changes halfway.
// A call's return value says that the request completed; whether the server agreed is in the
// record's "result".
TEST_F(QSConnectorShares, LifeOfAShare)
{
    auto c = loggedIn();
    RecordList shares, meta, out;
    // Captured only from here, after the login, and counted before the second quick share, so
    // exactly one answer line is due.
    LogCapture log({"root"});
    ASSERT_TRUE(c->quickShare(root + "/Team Docs", shares, meta));
    ASSERT_EQ(1u, shares.size());
    ASSERT_EQ(1u, meta.size());
    const std::string id = (*shares[0])["shareid"];
    const std::string link = (*shares[0])["sharelink"];
    EXPECT_EQ(root + "/Team Docs", (*shares[0])["sharelocation"]);
    // The whole answer is logged before it is parsed.
    EXPECT_EQ(1, log.count("quickShare : <?xml"));

    // A second quick share of the same path answers the same share.
    ASSERT_TRUE(c->quickShare(root + "/Team Docs", out, meta));
    EXPECT_EQ(id, (*out[0])["shareid"]);

    ASSERT_TRUE(c->getShareForId(id, out));
    EXPECT_EQ(link, (*out[0])["sharelink"]);
    ASSERT_TRUE(c->getShareForPath(root + "/Team Docs", out));
    EXPECT_EQ(1u, out.size());
    ASSERT_TRUE(c->getShares(out));
    EXPECT_EQ(1u, out.size());

    ASSERT_TRUE(c->setAllowPublicAccess(id, 1, 0, -1, 1, out));
    EXPECT_EQ("1", result(out));
    // The -1 must arrive as the text "-1", not be turned into 0 or 1 on the way.
    EXPECT_EQ("-1", stored(id).publicAccess.at("allowpublicviewonly"));

    ASSERT_TRUE(c->requestCustomShareURL(id, link, "https://s/new", out));
    EXPECT_EQ("1", result(out));
    // A stale old link is refused by the server; the request itself completed.
    ASSERT_TRUE(c->requestCustomShareURL(id, link, "https://s/newer", out));
    EXPECT_EQ("0", result(out));
    // The variable link still holds the first address, which the accepted change replaced; the
    // refused call must leave that change standing.
    EXPECT_EQ("https://s/new", stored(id).link);

    std::string text;
    ASSERT_TRUE(c->getPrivateURLForEmail(id, text));
    // Both mail addresses are built on the changed link, not on the one quickShare returned.
    EXPECT_EQ("https://s/new?private=1", text);
    ASSERT_TRUE(c->getUrlForEmail(id, "Team", text));
    EXPECT_EQ("https://s/new?name=Team", text);
    ASSERT_TRUE(c->getUploadForm(id, text));
    EXPECT_NE(std::string::npos, text.find("<form"));

    ASSERT_TRUE(c->deleteShare(id, out));
    EXPECT_EQ("1", result(out));
    // Deleting twice shows the two levels apart: the call is true both times, while the result
    // goes from "1" to "0".
    ASSERT_TRUE(c->deleteShare(id, out));
    EXPECT_EQ("0", result(out));
    ASSERT_TRUE(c->getShares(out));
    // The list still held the deletion's record, so being empty also shows that a call replaces
    // old content.
    EXPECT_TRUE(out.empty());
    // Quick share of a missing path: a refusal, so no share records.
    ASSERT_TRUE(c->quickShare(root + "/missing", shares, meta));
    EXPECT_TRUE(shares.empty());
}

// Walks one user and one group through adding, access rights and removal, then reads the activity
// list those steps left behind. Names the server does not know, or no longer has as members, give
// result "0" with a true return value.
TEST_F(QSConnectorShares, MembersAndPermissions)
{
    auto c = loggedIn();
    RecordList shares, meta, out;
    ASSERT_TRUE(c->quickShare(root + "/Team Docs", shares, meta));
    const std::string id = (*shares[0])["shareid"];

    ASSERT_TRUE(c->addUserToShare(id, "bob@example", out));
    EXPECT_EQ("1", result(out));
    ASSERT_TRUE(c->addUserToShare(id, "nobody", out));
    EXPECT_EQ("0", result(out));
    // write, share, sync, download in; the server stores what each field said.
    ASSERT_TRUE(c->setUserAccessForShare(id, "bob@example", "ignored", "1", "0", "1", "0", out));
    EXPECT_EQ("1", result(out));
    ASSERT_TRUE(c->getUserAccessForShare(id, out, meta));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("bob@example", (*out[0])["userid"]);
    EXPECT_EQ("1", (*out[0])["write"]);
    // The first and last of the four rights were sent with opposite values, so a reversed
    // parameter order would show here.
    EXPECT_EQ("0", (*out[0])["download"]);
    EXPECT_EQ("1", (*meta[0])["total"]);

    ASSERT_TRUE(c->searchGroups(out));
    ASSERT_EQ(2u, out.size());
    ASSERT_TRUE(c->addGroupToShare(id, "g2", out));
    EXPECT_EQ("1", result(out));
    ASSERT_TRUE(c->setGroupAccessForShare(id, "g2", "", "0", "1", "0", "1", out));
    ASSERT_TRUE(c->getGroupAccessForShare(id, out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("g2", (*out[0])["groupid"]);
    // The rights sent were 0, 1, 0, 1; a shift by one place would put a 0 here.
    EXPECT_EQ("1", (*out[0])["share"]);
    ASSERT_TRUE(c->deleteGroupFromShare(id, "g2", out));
    EXPECT_EQ("1", result(out));

    ASSERT_TRUE(c->deleteUserFromShare(id, "bob@example", out));
    EXPECT_EQ("1", result(out));
    // Already gone: the server refuses, the request still completed.
    ASSERT_TRUE(c->removeUserFromShare(id, "bob@example", out));
    EXPECT_EQ("0", result(out));

    ASSERT_TRUE(c->getShareActivityForShare(id, out));
    // Seven changes were accepted up to here, counting the share's creation and both access
    // settings, but five entries are expected, oldest first. The last is the successful user
    // removal; the refused repeat adds nothing after it.
    ASSERT_EQ(5u, out.size());
    EXPECT_EQ("created", (*out[0])["action"]);
    EXPECT_EQ("user removed", (*out[4])["action"]);

    ASSERT_TRUE(c->searchProfile("bob", out));
    ASSERT_EQ(1u, out.size());
    // A part of the name is enough for a match.
    EXPECT_EQ("bob@example", (*out[0])["name"]);
    ASSERT_TRUE(c->getProfileSettings(out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("1", (*out[0])["allowpublicshares"]);
    // Takes the folder's path, where the member and group calls above take the share's id.
    ASSERT_TRUE(c->leaveShare(root + "/Team Docs", out));
    EXPECT_EQ("1", result(out));
}

// First checks one full update in the log, in the answers and in the server's state, then compares
// the raw form bodies for combinations of flags and odd size limits.
TEST_F(QSConnectorShares, UpdateFormAndPasswordNeverLogged)
{
    auto c = loggedIn();
    RecordList shares, meta, out;
    ASSERT_TRUE(c->quickShare(root + "/Team Docs", shares, meta));
    const std::string id = (*shares[0])["shareid"];
    // The blank, the ampersand and the equals sign would break up the form if sent unescaped, so
    // getting the same text back proves the encoding too. It is also why the log is searched for
    // both the plain and the escaped beginning.
    const std::string secret = "Pa ss&w0rd=1";
    {
        LogCapture log({"root"});
        // The notify flag is sent inverted: false becomes hidenotifications=1. The size " 250MB"
        // becomes 250, and the date gets a fixed time of day appended.
        ASSERT_TRUE(c->updateShare(id, secret, "New name", true, false, " 250MB", "10", "2031-05-06", out));
        EXPECT_EQ("1", result(out));
        ASSERT_TRUE(c->getSharePassword(id, out));
        ASSERT_EQ("1", result(out));
        EXPECT_EQ(secret, (*out[0])["message"]);
        // Secrets are in neither the request lines nor any other line.
        for (const std::string& line : log.texts())
        {
            EXPECT_EQ(std::string::npos, line.find("Pa ss")) << line;
            EXPECT_EQ(std::string::npos, line.find("Pa%20ss")) << line;
        }
        EXPECT_EQ(1, log.count(server.url() + "/app/trelvask/updateshare shareid=" + id +
                               "&sharename=New%20name&hidenotifications=1&sharesizelimit=250&maxdownloads=10"
                               "&sharepassword=<hidden>&validityperiod=2031-05-06 12:00:00"));
        // The password request traces its address and the answer's status, no body.
        EXPECT_EQ(1, log.count(server.url() + "/core/getsharepassword"));
        // A blank separates the address from the fields in a request line, so no match with the
        // blank means that no fields were logged.
        EXPECT_EQ(0, log.count(server.url() + "/core/getsharepassword "));
        // Two requests were made in this block but only one status line is due: the update logs
        // none.
        EXPECT_EQ(1, log.count("200 OK"));
    }
    const FerryTest::Share share = stored(id);
    EXPECT_EQ(secret, share.password);
    EXPECT_EQ("New name", share.name);
    EXPECT_TRUE(share.hideNotifications);
    EXPECT_EQ("250", share.sizeLimit);
    EXPECT_EQ("2031-05-06 12:00:00", share.validity);

    // Fields that depend on the flags, and the size limit read as a 32-bit number.
    struct Case
    {
        bool setPassword;
        bool notify;
        std::string sizeLimit;
        std::string validity;
        std::string body;
    };
    // The number is read from the start, after blanks, up to the first other character: "12abc"
    // gives 12, "x1" and an empty text give 0. Values beyond 32 bits stop at the nearest limit. An
    // empty validity leaves its field out.
    const Case cases[] = {
        {false, true, "12abc", "", "&hidenotifications=0&sharesizelimit=12&maxdownloads=3"},
        {true, true, "", "", "&hidenotifications=0&sharesizelimit=0&maxdownloads=3&sharepassword="},
        {false, false, "x1", "", "&hidenotifications=1&sharesizelimit=0&maxdownloads=3"},
        {false, false, "  -7", "", "&hidenotifications=1&sharesizelimit=-7&maxdownloads=3"},
        {false, false, "99999999999", "", "&hidenotifications=1&sharesizelimit=2147483647&maxdownloads=3"},
        {false, false, "-99999999999", "d", "&hidenotifications=1&sharesizelimit=-2147483648&maxdownloads=3"
                                              "&validityperiod=d 12:00:00"},
    };
    for (const Case& k : cases)
    {
        server.recorder().clear();
        // The password text contradicts the flag on purpose: "unsent" must not appear when the
        // flag is false, and an empty password must still send its field when it is true.
        ASSERT_TRUE(c->updateShare(id, k.setPassword ? "" : "unsent", "n", k.setPassword, k.notify, k.sizeLimit, "3", k.validity, out));
        // The recorder was cleared for this round, so the first request is this update.
        EXPECT_EQ("shareid=" + id + "&sharename=n" + k.body, requests().at(0).body) << k.sizeLimit;
    }
}

TEST_F(QSConnectorShares, LogLinesOfTheDepartingRequests)
{
    auto c = loggedIn();
    RecordList out;
    // Starting after the login makes the two calls below the only source of lines, so they can be
    // checked by index.
    LogCapture log({"root"});
    ASSERT_TRUE(c->getShares(out));
    ASSERT_TRUE(c->requestCustomShareURL("s1", "a", "b", out));
    const auto lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    // A request without fields logs its address without a blank.
    EXPECT_EQ(server.url() + "/core/getshares", lines[0].text);
    EXPECT_EQ(Poco::Message::PRIO_TRACE, lines[0].priority);
    EXPECT_EQ(server.url() + "/core/updatesharelink shareid=s1&oldsharelink=a&newsharelink=b", lines[1].text);
    EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[1].priority);

    // A secret element of a logged answer is hidden too.
    log.clear();
    answerOnce("/app/trelvask/quickshare",
               XmlAnswer("shares").record("share", {{"shareid", "s9"}, {"sharepassword", "hunter2"}}).str());
    RecordList shares, meta;
    ASSERT_TRUE(c->quickShare("/x", shares, meta));
    // Hiding applies to the log alone; the caller still receives the real value.
    EXPECT_EQ("hunter2", (*shares[0])["sharepassword"]);
    for (const std::string& line : log.texts())
        EXPECT_EQ(std::string::npos, line.find("hunter2")) << line;
    // Without this the loop above would also pass if the answer were not logged at all.
    EXPECT_EQ(1, log.count("quickShare : "));
}
