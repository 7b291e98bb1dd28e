// E-mail and invitations against the server: the "emailstatus" verdict, the
// error texts and elapsed-time lines of each request, and the invitation's
// reading of its "command" answer.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::LogCapture;
using FerryTest::XmlAnswer;

namespace {

// Fixture for mail and invitations around one logged-in connector. Its helpers fix the other
// arguments, so a test varies just the recipient and the error text.
class QSConnectorMail : public FerryTest::ConnectorServerFixture
{
protected:
    bool send(const std::string& to, std::string& err)
    {
        return connector->sendEmail("ann@example", to, "Hello there", "Greetings", "u1", "0", "ann@example", err);
    }
    bool sendShare(const std::string& to, std::string& err)
    {
        return connector->sendShareToEmail("ann@example", to, "Docs", "/ann@example/Docs", "http://s/1", "See this",
                                           "1", "ann@example", "u1", err);
    }
    // Copies the mails inside the callback, so the result can be used after access to the account
    // has ended.
    std::vector<FerryTest::Fields> sentMails()
    {
        std::vector<FerryTest::Fields> out;
        server.withAccount(USER, [&](FerryTest::Account& a) { out = a.extras.sentMails; });
        return out;
    }

    // This initialiser runs during construction, ahead of SetUp, so it relies on the base class
    // having its server and settings ready by then.
    std::unique_ptr<Quellstor::QSConnector> connector = loggedIn();
};

} // namespace

TEST_F(QSConnectorMail, SentMailAndRefusals)
{
    std::string err;
    LogCapture log({"root"});
    ASSERT_TRUE(send("bob@example.com", err));
    ASSERT_TRUE(sendShare("eve@example.com", err));
    EXPECT_EQ("", err);
    EXPECT_EQ(1, log.count("Email sent to new user bob@example.com successfully!"));
    EXPECT_EQ(1, log.count("Email sent to new user eve@example.com successfully!"));
    // The search text does not match the word sent in the two success lines above.
    EXPECT_EQ(0, log.count("send"));    // no elapsed-time line after a success
    const auto mails = sentMails();
    ASSERT_EQ(2u, mails.size());
    EXPECT_EQ((FerryTest::Fields{{"kind", "message"}, {"from", "ann@example"}, {"toemailid", "bob@example.com"},
                                 {"message", "Hello there"}, {"subject", "Greetings"}, {"userid", "u1"},
                                 {"publicshare", "0"}, {"replyto", "ann@example"}}),
              mails[0]);
    // Position 4, counted from zero, holds the shared path; recorded fields keep their order, so a
    // reordered request breaks this.
    EXPECT_EQ("/ann@example/Docs", mails[1][4].second);

    // A refusal: false and its reason; only the plain e-mail logs its time.
    log.clear();
    EXPECT_FALSE(send("nobody", err));
    EXPECT_EQ("Invalid e-mail address", err);
    EXPECT_EQ(1, log.count("sendEmail :  Elapsed time = "));
    // Emptied so that the reason checked next must come from the second request.
    err.clear();
    EXPECT_FALSE(sendShare("nobody", err));
    EXPECT_EQ("Invalid e-mail address", err);
    EXPECT_EQ(0, log.count("sendShareToEmail"));

    // Two status records, even both "1": false, error text untouched.
    const std::string two = XmlAnswer("s")
                                .record("emailstatus", {{"status", "1"}})
                                .record("emailstatus", {{"status", "1"}})
                                .str();
    err = "before";
    answerOnce("/core/sendemail", two);
    // More than one verdict is as unusable as none, which the next answer tests; neither may
    // overwrite the marker text.
    EXPECT_FALSE(send("bob@example.com", err));
    answerOnce("/core/sendsharetoemail", XmlAnswer("s").str());
    EXPECT_FALSE(sendShare("bob@example.com", err));
    EXPECT_EQ("before", err);
    // Another status without a reason empties the error text.
    answerOnce("/core/sendemail", XmlAnswer("s").record("emailstatus", {{"status", "2"}}).str());
    EXPECT_FALSE(send("bob@example.com", err));
    // In contrast to the unusable answers, a single record was read here, so its absent reason
    // replaces the old text.
    EXPECT_EQ("", err);
}

TEST_F(QSConnectorMail, FailuresNameTheRecipient)
{
    std::string err;
    LogCapture log({"root"});
    server.addFault(FerryTest::Fault::drop("/core/sendemail"));
    EXPECT_FALSE(send("bob@example.com", err));
    // The recipient and the exception's text are joined without a separator, and the expected
    // string has to match that.
    EXPECT_EQ("Failed to send email to new user : bob@example.comNo message received", err);
    EXPECT_EQ(1, log.count("sendEmailNo message received"));
    EXPECT_EQ(1, log.count("sendEmail :  Elapsed time = "));

    server.addFault(FerryTest::Fault::drop("/core/sendsharetoemail"));
    EXPECT_FALSE(sendShare("eve@example.com", err));
    EXPECT_EQ("Failed to send email to new user : eve@example.comNo message received", err);
    EXPECT_EQ(1, log.count("sendShareToEmailNo message received"));
    // As with a refusal, the share mail logs no elapsed time after a failure.
    EXPECT_EQ(0, log.count("sendShareToEmail :"));
}

TEST_F(QSConnectorMail, InvitationReadsTheServersAnswer)
{
    RecordList shares, meta;
    ASSERT_TRUE(server.makeFolder(USER, "/ann@example/Docs"));
    // The folder is created before it is shared, and the share supplies the id the invitation
    // refers to.
    ASSERT_TRUE(connector->quickShare("/ann@example/Docs", shares, meta));
    const std::string shareId = (*shares.at(0))["shareid"];

    std::string err;
    // The plus sign must be encoded in the request: in form data a bare plus reads as a space, and
    // the account lookups below would miss.
    ASSERT_TRUE(connector->createProfileOnInvite("new+one@example.com", err, shareId));
    EXPECT_EQ("", err);
    bool added = false;
    server.withAccount(USER, [&](FerryTest::Account& a) {
        added = a.extras.shares.at(shareId).users.count("new+one@example.com") == 1;
    });
    EXPECT_TRUE(added);
    // The callback does nothing; the return value tells whether the invited account now exists.
    EXPECT_TRUE(server.withAccount("new+one@example.com", [](FerryTest::Account&) {}));

    // A refusal is no success: false with the server's reason.
    LogCapture log({"root"});
    // Inviting the same address again provokes the refusal.
    EXPECT_FALSE(connector->createProfileOnInvite("new+one@example.com", err, shareId));
    EXPECT_EQ("Profile already exists", err);

    // An answer without a single command record keeps reporting the completed exchange.
    err = "before";
    answerOnce("/core/createprofileoninvite", XmlAnswer("c").str());
    EXPECT_TRUE(connector->createProfileOnInvite("x@example.com", err, ""));
    EXPECT_EQ("before", err);
    // Capture began before the refusal, so the zero covers both it and the answer without a
    // record.
    EXPECT_EQ(0, log.count("createProfileOnInvite :"));

    // An unreadable answer is a failure with the invited address in its text.
    answerOnce("/core/createprofileoninvite", "Bad gateway", 502);
    EXPECT_FALSE(connector->createProfileOnInvite("x@example.com", err, ""));
    // Just the start of the text is fixed; what follows describes the failure.
    EXPECT_EQ(0u, err.find("Failed to create profile on invite : x@example.com")) << err;
    EXPECT_EQ(1, log.count("createProfileOnInvite :  Elapsed time = "));
}
