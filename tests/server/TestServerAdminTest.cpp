/*
 * Sets a server up through its admin endpoints, then checks the effects through ordinary client
 * requests and the server's own calls. A table of requests creates an account, files, faults and
 * settings, and the parts after it read what those steps left behind. Two clients talk to the same
 * server: one sends the admin requests, the other logs in as bob. The end changes bob's password
 * and follows what happens to his open session.
 */
#include "server/ServerTestClient.h"
#include "server/TestServer.h"
#include <gtest/gtest.h>

using FerryTest::ServerTestClient;
using FerryTest::TestServer;

namespace {
// Gives "none" when the answer holds no command record or several. That equals neither "1" nor
// "0", so a malformed answer fails a step instead of passing as a refusal.
std::string result(const ServerTestClient::Reply& reply)
{
    auto commands = ServerTestClient::records(reply.body, "command");
    return commands.size() == 1 ? commands[0]["result"] : "none";
}
} // namespace

TEST(TestServerAdmin, ScriptsDriveTheServerWithTheToken)
{
    TestServer server;
    server.enableAdmin("s3cret");
    ServerTestClient admin(server.url());

    // A missing token is answered like a wrong one, with a 403 status. The refusals in the table
    // below differ: they are read from a record whose result is "0".
    EXPECT_EQ(403, admin.post("/admin/account", "name=bob&password=pw").status);
    EXPECT_EQ(403, admin.post("/admin/account", "name=bob&password=pw&token=wrong").status);

    // The order matters: bob must exist before his files, and /bob/Empty before it is moved. The
    // steps expecting "0" cover unknown accounts, paths with no item, and faults or settings with
    // values that are not accepted.
    struct Step
    {
        std::string target, body, result;
    } steps[] = {
        {"/admin/account", "token=s3cret&name=bob&password=pw", "1"},
        {"/admin/putfile", "token=s3cret&account=bob&path=%2Fbob%2FDocs%2Fa.txt&content=hello", "1"},
        {"/admin/mkdir", "token=s3cret&account=bob&path=%2Fbob%2FEmpty", "1"},
        {"/admin/move", "token=s3cret&account=bob&from=%2Fbob%2FEmpty&to=%2Fbob%2FFull", "1"},
        {"/admin/delete", "token=s3cret&account=bob&path=%2Fbob%2FNope", "0"},
        {"/admin/putfile", "token=s3cret&account=nobody&path=%2Fx&content=1", "0"},
        {"/admin/fault", "token=s3cret&path=%2Fcore%2Fserverts&kind=status&status=418&times=1", "1"},
        {"/admin/fault", "token=s3cret&path=%2Fcore%2Fserverts&kind=explode", "0"},
        {"/admin/status", "token=s3cret&key=rmclevel&value=2", "1"},
        {"/admin/meta", "token=s3cret&account=bob&path=%2Fbob%2FDocs%2Fa.txt&friendly=PC&flags=READONLY&attribs=x%2C", "1"},
        {"/admin/meta", "token=s3cret&account=bob&path=%2Fbob%2FNope&flags=SKIP", "0"},
        {"/admin/teamfolder", "token=s3cret&account=bob&teamaccount=team1", "1"},
        {"/admin/teamfolder", "token=s3cret&account=nobody&teamaccount=team1", "0"},
        {"/admin/fault",
         "token=s3cret&path=%2Fcore%2Fdownloadfile&kind=status&status=503&match=filename%3Da.txt"
         "&match=filepath%3D%2Fbob%2FDocs&header=Retry-After%3A%207",
         "1"},
        {"/admin/fault", "token=s3cret&path=%2Fcore%2Fdownloadfile&kind=drop&match=filename", "0"},
        {"/admin/fault", "token=s3cret&path=%2Fcore%2Fdownloadfile&kind=drop&header=NoColon", "0"},
        {"/admin/pieces", "token=s3cret&gather=name", "1"},
        {"/admin/pieces", "token=s3cret&gather=upload", "0"},
        {"/admin/checksum", "token=s3cret&form=md5", "1"},
        {"/admin/checksum", "token=s3cret&range=whole", "1"},
        {"/admin/checksum", "token=s3cret&form=sha1&range=honour", "0"},
        {"/admin/checksum", "token=s3cret&range=some", "0"},
        {"/admin/checksum", "token=s3cret", "0"},
    };
    for (const Step& step : steps) EXPECT_EQ(step.result, result(admin.post(step.target, step.body))) << step.target;
    {
        // The block ends the lock before the calls below, which use the same state. Form and range
        // were set by separate requests, so each must also have left the other alone.
        auto lock = server.state().lock();
        EXPECT_EQ(FerryTest::ServerState::PieceGathering::ByName, server.state().pieceGathering);
        // A refused request changes nothing, not even its valid half.
        EXPECT_EQ(FerryTest::ServerState::ChecksumForm::Md5, server.state().checksumForm);
        EXPECT_EQ(FerryTest::ServerState::ChecksumRange::Whole, server.state().checksumRange);
    }

    std::string content;
    ASSERT_TRUE(server.readFile("bob", "/bob/Docs/a.txt", content));
    EXPECT_EQ("hello", content);
    ServerTestClient client(server.url());
    // The fault was added with times=1: the first request takes the 418, the second gets the real
    // answer.
    EXPECT_EQ(418, client.get("/core/serverts").status);
    EXPECT_EQ(200, client.get("/core/serverts").status);

    auto rid = ServerTestClient::records(
        admin.post("/admin/rmc", "token=s3cret&account=bob&commandid=10000&message=hi").body, "command");
    ASSERT_EQ(1u, rid.size());
    ASSERT_TRUE(client.login("bob", "pw"));
    auto commands = ServerTestClient::records(client.post("/core/getrmccommands", "remote_client_id=c").body, "rmc_command");
    ASSERT_EQ(1u, commands.size());
    // The admin answer carries the queued command's record id in its message, and the client must
    // be handed that same id.
    EXPECT_EQ(rid[0]["message"], commands[0]["rid"]);

    auto tree = ServerTestClient::records(admin.get("/admin/tree?token=s3cret&account=bob").body, "record");
    bool tombstone = false;
    for (auto& record : tree)
    {
        // The move to /bob/Full leaves a deleted record at the old path, and the admin tree lists
        // it beside the live ones.
        tombstone = tombstone || (record["fullpath"] == "/bob/Empty" && record["isdeleted"] == "1");
        if (record["fullpath"] == "/bob/Docs/a.txt")
        {
            EXPECT_EQ("READONLY", record["flags"]);
            EXPECT_EQ("x,", record["attribs"]);
            EXPECT_EQ("PC", record["friendly"]);
        }
    }
    EXPECT_TRUE(tombstone);

    auto status = ServerTestClient::records(client.get("/core/getsystemstatus?nousage=0").body, "status");
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("team1", status[0]["teamfolderaccount"]);
    // Both match fields must fit. b.txt fits the folder but not the name, so it gets the real 404
    // and leaves the fault unused for a.txt.
    EXPECT_EQ(404, client.get("/core/downloadfile?filepath=%2Fbob%2FDocs&filename=b.txt").status);
    auto faulted = client.get("/core/downloadfile?filepath=%2Fbob%2FDocs&filename=a.txt");
    EXPECT_EQ(503, faulted.status);
    EXPECT_EQ("7", faulted.header("Retry-After"));
    EXPECT_EQ("hello", client.get("/core/downloadfile?filepath=%2Fbob%2FDocs&filename=a.txt").body);

    auto requests = ServerTestClient::records(admin.get("/admin/requests?token=s3cret").body, "request");
    ASSERT_FALSE(requests.empty());
    // Position 0 would mean a target that begins with /admin/, so the list must leave out the
    // admin requests made above.
    for (auto& request : requests) EXPECT_NE(0u, request["target"].find("/admin/"));

    // The same password again keeps the account's sessions; a new one ends them.
    const std::string download = "/core/downloadfile?filepath=%2Fbob%2FDocs&filename=a.txt";
    EXPECT_EQ("1", result(admin.post("/admin/account", "token=s3cret&name=bob&password=pw")));
    EXPECT_EQ(200, client.get(download).status);
    EXPECT_EQ("1", result(admin.post("/admin/account", "token=s3cret&name=bob&password=pw2")));
    // The client still sends the session it got with "pw", so it has to log in again with "pw2"
    // before downloads work.
    EXPECT_EQ(401, client.get(download).status);
    EXPECT_FALSE(client.login("bob", "pw"));
    EXPECT_TRUE(client.login("bob", "pw2"));
    EXPECT_EQ(200, client.get(download).status);
}
