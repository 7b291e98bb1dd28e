/*
 * Drives the remote-command side of the test server over HTTP and checks what the server kept
 * through its test API. One client registers a device without a session, is refused a poll until
 * it logs in, then fetches the queued commands and acknowledges them by their rids. The order of
 * the requests matters: the counts at the end depend on which of the earlier ones the server
 * accepted.
 */
#include "server/ServerTestClient.h"
#include "server/TestServer.h"
#include <gtest/gtest.h>

using FerryTest::ServerTestClient;
using FerryTest::TestServer;

TEST(TestServerRmc, RegisterPollAndAcknowledge)
{
    TestServer server;
    server.addAccount("alice", "pw");
    ServerTestClient client(server.url());

    auto registered = ServerTestClient::records(
        client.post("/core/registerclientforrmc",
                    "userid=alice&remote_client_id=c1&remote_client_api_level=4&remote_client_disp_name=Box (pc1)")
            .body,
        "command");
    ASSERT_EQ(1u, registered.size());
    EXPECT_EQ("1", registered[0]["result"]);
    // The kept fields start with remote_client_id although userid comes first in the body, so
    // index 2 is the display name.
    server.withAccount("alice", [](FerryTest::Account& a) {
        ASSERT_EQ(1u, a.rmcRegistrations.size());
        EXPECT_EQ("c1", a.rmcRegistrations[0][0].second);
        EXPECT_EQ("Box (pc1)", a.rmcRegistrations[0][2].second);
    });
    EXPECT_EQ("0", ServerTestClient::records(client.post("/core/registerclientforrmc", "userid=nobody").body,
                                             "command")[0]["result"]);

    std::string poll = "remote_client_id=c1&remote_client_status=0&remote_client_status_message=No%20Issues%20Found";
    // Unlike registering, polling needs a session, and this refused poll must not be kept in
    // rmcPolls.
    EXPECT_EQ(401, client.post("/core/getrmccommands", poll).status);
    ASSERT_TRUE(client.login("alice", "pw"));
    EXPECT_TRUE(ServerTestClient::records(client.post("/core/getrmccommands", poll).body, "rmc_command").empty());

    std::string first = server.queueRmcCommand("alice", "10000", "", "Hello");
    std::string second = server.queueRmcCommand("alice", "10012", "/alice/logs");
    auto commands = ServerTestClient::records(client.post("/core/getrmccommands", poll).body, "rmc_command");
    ASSERT_EQ(2u, commands.size());
    EXPECT_EQ(first, commands[0]["rid"]);
    EXPECT_EQ("10000", commands[0]["remote_command_id"]);
    EXPECT_EQ("Hello", commands[0]["message"]);
    EXPECT_EQ("/alice/logs", commands[1]["payload"]);

    // The rids travel in one field joined by "#", and the server keeps them in that order.
    auto ack = ServerTestClient::records(
        client.post("/core/ackrmccommands", "command_rids=" + first + "#" + second + "&remote_client_id=c1").body,
        "command");
    ASSERT_EQ(1u, ack.size());
    EXPECT_EQ("1", ack[0]["result"]);
    EXPECT_EQ((std::vector<std::string>{first, second}), server.rmcAcks("alice"));
    EXPECT_TRUE(ServerTestClient::records(client.post("/core/getrmccommands", poll).body, "rmc_command").empty());

    auto unknown = ServerTestClient::records(
        client.post("/core/ackrmccommands", "command_rids=999&remote_client_id=c1").body, "command");
    EXPECT_EQ("0", unknown[0]["result"]);

    server.withAccount("alice", [](FerryTest::Account& a) {
        // Four polls went out, but the first got 401 before the login, so three are kept: the
        // empty one, the one with two commands and the one after the acknowledgement.
        ASSERT_EQ(3u, a.rmcPolls.size());
        EXPECT_EQ("No Issues Found", a.rmcPolls[0][2].second);
    });
}
