// Remote management: registration, the command poll and its acknowledgement.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::XmlAnswer;

using QSConnectorRemote = FerryTest::ConnectorServerFixture;

// Registers a client and checks what the server stored, then goes through answers that must count
// as failure. Success takes exactly one "command" record that accepts; refusals, several records,
// none at all or text that is not XML return false.
TEST_F(QSConnectorRemote, Registration)
{
    auto c = loggedIn();
    ASSERT_TRUE(c->registerRMCClient());
    server.withAccount(USER, [](FerryTest::Account& a) {
        // Inside the lambda a failed ASSERT leaves just the lambda, and the test goes on after
        // withAccount().
        ASSERT_EQ(1u, a.rmcRegistrations.size());
        const FerryTest::Fields& f = a.rmcRegistrations[0];
        EXPECT_EQ("remote_client_id", f.at(0).first);
        EXPECT_EQ("cid-1", f.at(0).second);
        EXPECT_EQ("4", f.at(1).second);
    });

    struct Case
    {
        std::string body;
        std::string lastError;
    };
    // Two records fail even though both say "1", because no single verdict can be read from them.
    // That case and the empty answer leave no error text, while a refusal passes on the server's
    // message.
    const Case cases[] = {
        {XmlAnswer::command("0", "not allowed"), "not allowed"},
        {XmlAnswer().record("command", {{"result", "1"}}).record("command", {{"result", "1"}}).str(), ""},
        {"<r/>", ""},
        {"<html>", "Invalid response, check Server."},
    };
    for (const Case& k : cases)
    {
        answerOnce("/core/registerclientforrmc", k.body);
        EXPECT_FALSE(c->registerRMCClient()) << k.body;
        // Reading empties the error text, so a row that expects "" does not see the text of the
        // row before.
        EXPECT_EQ(k.lastError, c->getLastError()) << k.body;
    }
    // Registration goes out without a login too; it clears the second-factor flags.
    auto fresh = makeConnector();
    EXPECT_TRUE(fresh->registerRMCClient());
}

TEST_F(QSConnectorRemote, PollAndAcknowledge)
{
    auto c = loggedIn();
    RecordList commands;
    // Nothing queued: true, empty, and no acknowledgement is sent.
    ASSERT_TRUE(c->getAndAckRmcCommands(commands));
    EXPECT_TRUE(commands.empty());
    // The one request is the poll itself.
    EXPECT_EQ(1u, server.recorder().count());
    // Status 0 and this message are what a poll reports until setRmcClientAckPayload() sets
    // others.
    EXPECT_EQ("remote_client_id=cid-1&remote_client_status=0&remote_client_status_message=No%20Issues%20Found",
              requests()[0].body);

    const std::string a = server.queueRmcCommand(USER, "10000", "", "hello");
    const std::string b = server.queueRmcCommand(USER, "10012");
    const std::string d = server.queueRmcCommand(USER, "10013", "<cfg/>");
    // Cleared so that index 0 below is the poll and index 1 the acknowledgement.
    server.recorder().clear();
    // Status and message travel with the next poll, not with the acknowledgement. The message is
    // encoded, so its "&" arrives as %26 and does not split the field.
    c->setRmcClientAckPayload("2", "Disk full & more");
    ASSERT_TRUE(c->getAndAckRmcCommands(commands));
    ASSERT_EQ(3u, commands.size());
    EXPECT_EQ("hello", (*commands[0])["message"]);
    EXPECT_EQ("<cfg/>", (*commands[2])["payload"]);
    const auto sent = requests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("remote_client_id=cid-1&remote_client_status=2&remote_client_status_message=Disk%20full%20%26%20more",
              sent[0].body);
    EXPECT_EQ("/core/ackrmccommands", sent[1].target);
    // The ids are joined by a plain "#" in the order in which the commands were queued.
    EXPECT_EQ("command_rids=" + a + "#" + b + "#" + d + "&remote_client_id=cid-1", sent[1].body);
    EXPECT_EQ((std::vector<std::string>{a, b, d}), server.rmcAcks(USER));

    // One command: its id alone.
    const std::string e = server.queueRmcCommand(USER, "10000");
    server.recorder().clear();
    ASSERT_TRUE(c->getAndAckRmcCommands(commands));
    // The list still held three commands before this call. One id in the body shows that the poll
    // replaced them.
    EXPECT_EQ("command_rids=" + e + "&remote_client_id=cid-1", requests().at(1).body);

    // A refused acknowledgement still hands the commands over.
    server.queueRmcCommand(USER, "10000");
    answerOnce("/core/ackrmccommands", XmlAnswer::command("0", "unknown id"));
    // The result speaks for the acknowledgement here, so false does not mean that the list is
    // empty.
    EXPECT_FALSE(c->getAndAckRmcCommands(commands));
    EXPECT_EQ(1u, commands.size());
    EXPECT_EQ("unknown id", c->getLastError());

    // A failed poll keeps the caller's list and names its cause.
    answerOnce("/core/getrmccommands", "<html>");
    c->setLastError("older");
    EXPECT_FALSE(c->getRmcCommands(commands));
    EXPECT_EQ(1u, commands.size());
    // Kept in a variable because reading clears the text, and two checks need it.
    const std::string parseFailure = c->getLastError();
    EXPECT_NE("", parseFailure);
    EXPECT_NE("older", parseFailure);

    // A session the server dropped is refused with 401: a failure, not an
    // empty list of commands.
    server.queueRmcCommand(USER, "10000");
    server.expireSessions(USER);
    EXPECT_FALSE(c->getRmcCommands(commands));
    // This is still the command from the refused acknowledgement: neither failed poll changed the
    // list.
    EXPECT_EQ(1u, commands.size());
    EXPECT_EQ("The server refused the command poll (HTTP status 401)", c->getLastError());
}
