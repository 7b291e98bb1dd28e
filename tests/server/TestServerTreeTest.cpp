/*
 * Drives a test server over HTTP and checks both the replies and the file tree behind them. A test
 * usually prepares files, permissions or settings directly on the server object, sends requests as
 * the logged-in account alice, and reads records of a named kind out of the XML reply. It then
 * compares those with expected values or looks into the server's own tree again. Within a test the
 * steps build on each other, so their order matters; between tests nothing carries over, because
 * the framework builds a new fixture, with its own server and client, for each one.
 */
#include "server/ServerTestClient.h"
#include "server/TestServer.h"
#include <Poco/InflatingStream.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using FerryTest::ServerTestClient;
using FerryTest::TestServer;
using FerryTest::TreeItem;

namespace {

class TestServerTree : public ::testing::Test
{
protected:
    // The account has to exist before the login. A failed login is a fatal failure here, so the
    // framework skips the test body instead of running requests without a session.
    void SetUp() override
    {
        server.addAccount("alice", "pw");
        ASSERT_TRUE(client.login("alice", "pw"));
    }

    // Collects names into a set, so callers compare content without depending on the order of the
    // listing. Hidden entries are left out, and a reply without "entry" records gives an empty
    // set.
    std::set<std::string> listedNames(const std::string& folder)
    {
        auto reply = client.post("/core/getfilelist", "path=" + ServerTestClient::encode(folder) + "&showhidden=0");
        std::set<std::string> names;
        for (auto& entry : ServerTestClient::records(reply.body, "entry")) names.insert(entry["name"]);
        return names;
    }

    // Answers the "result" field only when the reply holds exactly one "command" record. Anything
    // else becomes "none", which matches no expected result in these tests, so a malformed reply
    // shows up as a plain mismatch and not as an out-of-range index.
    std::string command(const std::string& target, const std::string& body)
    {
        auto records = ServerTestClient::records(client.post(target, body).body, "command");
        return records.size() == 1 ? records[0]["result"] : "none";
    }

    // Must stay declared before the client: members are initialised in declaration order, and the
    // client's initialiser asks the server for its URL. Destruction runs the other way, so the
    // client goes first.
    TestServer server;
    ServerTestClient client{server.url()};
};

} // namespace

TEST_F(TestServerTree, ListingReflectsChangesBehindTheClientsBack)
{
    // The fixed modification time lets the listing be compared exactly: 1623061496 seconds is
    // 2021-06-07 10:24:56 in UTC, and the five bytes of "hello" give the "fullsize" of 5.
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "hello", 1623061496));
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/.hidden", "x"));
    ASSERT_TRUE(server.makeFolder("alice", "/alice/Docs/Sub"));

    auto reply = client.post("/core/getfilelist", "path=%2Falice%2FDocs&showhidden=0&filestate=1");
    auto entries = ServerTestClient::records(reply.body, "entry");
    ASSERT_EQ(2u, entries.size());
    // The order of the two entries is not presumed. The size check above is fatal, so both indexes
    // are valid here.
    auto file = entries[0]["name"] == "a.txt" ? entries[0] : entries[1];
    EXPECT_EQ("/alice/Docs/a.txt", file["path"]);
    EXPECT_EQ("/alice/Docs", file["dirpath"]);
    EXPECT_EQ("file", file["type"]);
    EXPECT_EQ("5", file["fullsize"]);
    EXPECT_EQ("1623061496", file["modifiedepoch"]);
    EXPECT_EQ("2021-06-07 10:24:56", file["modified"]);
    EXPECT_EQ("0", file["locked"]);
    auto meta = ServerTestClient::records(reply.body, "meta");
    ASSERT_EQ(1u, meta.size());
    // The total counts what was listed, not what the folder holds: three items exist, but the
    // hidden one is left out.
    EXPECT_EQ("2", meta[0]["total"]);

    // The parentheses around the set keep the preprocessor from splitting its braces at the commas
    // into extra macro arguments.
    EXPECT_EQ((std::set<std::string>{"a.txt", ".hidden", "Sub"}),
              [&] {
                  auto all = client.post("/core/getfilelist", "path=%2Falice%2FDocs&showhidden=1");
                  std::set<std::string> names;
                  for (auto& e : ServerTestClient::records(all.body, "entry")) names.insert(e["name"]);
                  return names;
              }());

    ASSERT_TRUE(server.removeItem("alice", "/alice/Docs/a.txt"));
    ASSERT_TRUE(server.moveItem("alice", "/alice/Docs/Sub", "/alice/Docs/Renamed"));
    // The hidden file is still in the folder, but this listing leaves it out, so only the moved
    // folder remains visible.
    EXPECT_EQ((std::set<std::string>{"Renamed"}), listedNames("/alice/Docs"));
}

TEST_F(TestServerTree, ListingIsGzippedWhenAsked)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "hello"));
    auto reply = client.post("/core/getfilelist", "path=%2Falice&showhidden=0", "application/x-www-form-urlencoded",
                             {{"Accept-Encoding", "gzip"}});
    // Fatal on purpose: inflating a body that is not gzip would fail in the stream and hide the
    // real cause.
    ASSERT_EQ("gzip", reply.header("Content-Encoding"));
    std::istringstream packed(reply.body);
    Poco::InflatingInputStream inflate(packed, Poco::InflatingStreamBuf::STREAM_GZIP);
    std::string xml;
    Poco::StreamCopier::copyToString(inflate, xml);
    auto entries = ServerTestClient::records(xml, "entry");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("a.txt", entries[0]["name"]);

    // The same request without the Accept-Encoding header has to come back uncompressed, so
    // compression depends on what the client asks for.
    auto plain = client.post("/core/getfilelist", "path=%2Falice&showhidden=0");
    EXPECT_TRUE(plain.header("Content-Encoding").empty());
}

TEST_F(TestServerTree, FileOperations)
{
    // The differing contents tell the two files apart after the renames, moves and copies below.
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "A"));
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/b.txt", "B"));

    // A script, not a set of independent cases: each row works on the tree the earlier rows left.
    // Repeated rows expect "0" because the first run already changed the state, as with the second
    // unlock or the second delete of New.
    struct Step
    {
        std::string target, body, result;
    } steps[] = {
        {"/app/explorer/createfolder", "path=%2Falice&name=New&date=2021-06-07%2012%3A00%3A00", "1"},
        {"/app/explorer/createfolder", "path=%2Falice&name=New&date=", "0"},
        {"/app/explorer/createfolder", "path=%2Falice%2FMissing&name=X&date=", "0"},
        {"/app/explorer/createfolder", "path=%2Falice&name=..&date=", "0"},
        {"/app/explorer/fileexists", "file=%2Falice%2FNew", "1"},
        {"/app/explorer/fileexists", "file=%2Falice%2FNope", "0"},
        {"/app/explorer/renamefile", "path=%2Falice%2FDocs&name=a.txt&newname=c.txt", "1"},
        {"/app/explorer/renamefile", "path=%2Falice%2FDocs&name=a.txt&newname=d.txt", "0"},
        {"/app/explorer/renamefile", "path=%2Falice%2FDocs&name=c.txt&newname=b.txt", "0"},
        {"/app/explorer/renameormove", "fromname=%2Falice%2FDocs%2Fc.txt&toname=%2Falice%2FNew%2Fc.txt", "1"},
        {"/app/explorer/renameormove", "fromname=%2Falice%2FDocs%2Fb.txt&toname=%2Falice%2FNew%2Fc.txt", "0"},
        {"/app/explorer/renameormove", "fromname=%2Falice%2FDocs%2Fb.txt&toname=%2Falice%2FNew%2Fc.txt&overwrite=1", "1"},
        {"/app/explorer/copyfile", "path=%2Falice%2FNew&name=c.txt&copyto=%2Falice%2FDocs", "1"},
        {"/app/explorer/copyfile", "path=%2Falice%2FNew&name=c.txt&copyto=%2Falice%2FDocs", "0"},
        {"/core/lock", "path=%2Falice%2FDocs%2Fc.txt&readlock=0&expiration=2030-01-01 00:00:00", "1"},
        {"/core/unlock", "path=%2Falice%2FDocs%2Fc.txt", "1"},
        {"/core/unlock", "path=%2Falice%2FDocs%2Fc.txt", "0"},
        {"/app/explorer/deletefile", "path=%2Falice&name=New", "1"},
        {"/app/explorer/deletefile", "path=%2Falice&name=New", "0"},
        {"/app/explorer/deletefile", "path=%2Falice%2F..%2Fbob&name=x", "0"},
    };
    // The target and body are added to the failure message, since the loop would otherwise not
    // tell which row went wrong.
    for (const Step& step : steps) EXPECT_EQ(step.result, command(step.target, step.body)) << step.target << " " << step.body;

    std::string content;
    ASSERT_TRUE(server.readFile("alice", "/alice/Docs/c.txt", content));
    // The "A" file became New/c.txt, was overwritten there by b.txt with "B", and that result was
    // copied back to Docs before New was deleted.
    EXPECT_EQ("B", content);
    EXPECT_EQ((std::set<std::string>{"c.txt"}), listedNames("/alice/Docs"));
    EXPECT_EQ((std::set<std::string>{"Docs"}), listedNames("/alice"));
    TreeItem gone;
    // Deleting the folder New must take the file inside it along.
    EXPECT_FALSE(server.item("alice", "/alice/New/c.txt", gone));
}

TEST_F(TestServerTree, LockInfoAndAccessDetails)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "A"));
    // Only the last flag differs between the two permission calls, so it alone decides whether the
    // lock request is refused or granted.
    server.setPermission("alice", "/alice/Docs", true, false);
    EXPECT_EQ("0", command("/core/lock", "path=%2Falice%2FDocs%2Fa.txt&readlock=1"));
    server.setPermission("alice", "/alice/Docs", true, true);
    EXPECT_EQ("1", command("/core/lock", "path=%2Falice%2FDocs%2Fa.txt&readlock=1"));

    auto info = ServerTestClient::records(client.get("/core/getfilelockinfo?path=%2Falice%2FDocs%2Fa.txt").body,
                                          "filelockinfo");
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ("1", info[0]["locked"]);
    EXPECT_EQ("alice", info[0]["lockedby"]);

    server.setPermission("alice", "/alice/Private", false, false);
    // Asks about a path below the folder the permission was set on, so the denial has to reach
    // down to it.
    auto denied = ServerTestClient::records(
        client.post("/core/getaccessdetailsforpath", "fullpath=%2Falice%2FPrivate%2Fx").body, "permission");
    ASSERT_EQ(1u, denied.size());
    EXPECT_EQ("0", denied[0]["read"]);
    EXPECT_EQ("0", denied[0]["write"]);
    auto open = ServerTestClient::records(
        client.post("/core/getaccessdetailsforpath", "fullpath=%2Falice%2FDocs").body, "permission");
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ("1", open[0]["read"]);
    EXPECT_EQ("1", open[0]["write"]);

    auto item = ServerTestClient::records(client.get("/core/fileinfo?file=%2Falice%2FDocs%2Fa.txt").body, "entry");
    ASSERT_EQ(1u, item.size());
    EXPECT_EQ("1", item[0]["locked"]);
}

TEST_F(TestServerTree, AccessListsAndShareLinks)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "A"));
    server.withAccount("alice", [](FerryTest::Account& a) {
        a.acls["/alice/Docs"].push_back({{"user", "bob"}, {"read", "1"}, {"write", "0"}});
    });
    // The entry was added to the folder but is asked for through a file inside it, so lists are
    // inherited downwards. The query for the parent folder further down must find none.
    auto acls = ServerTestClient::records(client.get("/core/getallaclsforpath?path=%2Falice%2FDocs%2Fa.txt").body, "acl");
    ASSERT_EQ(1u, acls.size());
    EXPECT_EQ("bob", acls[0]["user"]);
    EXPECT_TRUE(ServerTestClient::records(client.get("/core/getallaclsforpath?path=%2Falice").body, "acl").empty());

    // The body is not well-formed XML, so it can only arrive unchanged if the server stores it as
    // sent, without parsing it.
    auto applied = client.post("/core/applyacl?path=%2Falice%2FDocs", "opaque<acl/>", "");
    EXPECT_EQ("1", ServerTestClient::records(applied.body, "command")[0]["result"]);
    server.withAccount("alice", [](FerryTest::Account& a) {
        // Leaves only the lambda when it fails, which is enough to guard the two index reads after
        // it; the test body itself goes on.
        ASSERT_EQ(1u, a.appliedAcls.size());
        EXPECT_EQ("/alice/Docs", a.appliedAcls[0].first);
        EXPECT_EQ("opaque<acl/>", a.appliedAcls[0].second);
    });

    auto link1 = ServerTestClient::records(client.get("/core/getsharedlink?sharelocation=%2Falice%2FDocs").body, "command");
    auto link2 = ServerTestClient::records(client.get("/core/getsharedlink?sharelocation=%2Falice%2FDocs").body, "command");
    ASSERT_EQ(1u, link1.size());
    EXPECT_EQ("1", link1[0]["result"]);
    // A find result of 0 means the link starts with the server's own address followed by "/s/".
    EXPECT_EQ(0u, link1[0]["message"].find(server.url() + "/s/"));
    // Asking twice for one location must hand out the same link, not a new one per request.
    EXPECT_EQ(link1[0]["message"], link2[0]["message"]);
    auto missing = ServerTestClient::records(client.get("/core/getsharedlink?sharelocation=%2Fnope").body, "command");
    EXPECT_EQ("0", missing[0]["result"]);
}

TEST_F(TestServerTree, EveryChangeIsStampedAndLeavesTombstones)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "A"));
    TreeItem first;
    ASSERT_TRUE(server.item("alice", "/alice/Docs/a.txt", first));
    // The id is the one the client derives from "My Files/Docs/a.txt".
    EXPECT_EQ(FerryTest::ServerPathMap::md5Uuid("My Files/Docs/a.txt"), first.id);
    EXPECT_EQ("server", first.updatePeer);
    EXPECT_GT(first.updateVersion, 122192928000000000LL);

    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "AA"));
    TreeItem second;
    ASSERT_TRUE(server.item("alice", "/alice/Docs/a.txt", second));
    // Overwriting a file moves its update version forward but keeps the creation version, so the
    // record counts as changed, not as new.
    EXPECT_GT(second.updateVersion, first.updateVersion);
    EXPECT_EQ(first.createVersion, second.createVersion);

    EXPECT_EQ("1", command("/app/explorer/renamefile", "path=%2Falice%2FDocs&name=a.txt&newname=b.txt"));
    std::map<std::string, TreeItem> byPath;
    // Keyed by path, because the records include deleted items and the old and new names must both
    // be looked up.
    for (const TreeItem& record : server.records("alice")) byPath[record.path] = record;
    ASSERT_TRUE(byPath.count("/alice/Docs/a.txt"));
    EXPECT_TRUE(byPath["/alice/Docs/a.txt"].deleted);
    EXPECT_EQ(first.id, byPath["/alice/Docs/a.txt"].id);
    // The deletion gets a stamp of its own, later than the last write; a client that had already
    // seen that write could not learn of it otherwise.
    EXPECT_GT(byPath["/alice/Docs/a.txt"].updateVersion, second.updateVersion);
    ASSERT_TRUE(byPath.count("/alice/Docs/b.txt"));
    EXPECT_FALSE(byPath["/alice/Docs/b.txt"].deleted);
    // Ids derive from the path, so a rename yields a tombstone under the old id and a new record
    // under another one. The size of 2 shows that the content "AA" came along.
    EXPECT_NE(first.id, byPath["/alice/Docs/b.txt"].id);
    EXPECT_EQ(2, byPath["/alice/Docs/b.txt"].size);

    server.withAccount("alice", [&](FerryTest::Account& a) {
        auto changes = a.tree->changesSince("/alice/Docs", second.updateVersion);
        // Counting from the last write, the rename accounts for both changes: the tombstone of
        // a.txt and the record of b.txt.
        ASSERT_EQ(2u, changes.size());
        EXPECT_TRUE(changes[0].deleted || changes[1].deleted);
        EXPECT_TRUE(a.tree->changesSince("/alice/Other", 0).empty());
        // The last change returned carries the folder's version, so that version can serve as the
        // starting point for the next query.
        EXPECT_EQ(a.tree->changesSince("/alice", 0).back().updateVersion, a.tree->folderVersion("/alice"));
    });
}

TEST_F(TestServerTree, RenameVariantsAndAsyncRounds)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "A"));
    client.m_version = "HTTP/1.0";
    EXPECT_EQ("1", command("/app/explorer/renamefile", "path=%2Falice&name=a.txt&newname=b.txt&async=0"));
    // Empties the record of requests, so that the first entry checked at the end belongs to the
    // asynchronous renames and not to the login or the rename above.
    server.recorder().clear();

    {
        // Held only for the assignment. A handler that needs this lock could not answer the
        // requests below while the test kept it.
        auto lock = server.state().lock();
        server.state().asyncRenameRounds = 2;
    }
    // The same body is sent until the rename is done: with two rounds set, the first two calls
    // answer "-1" for pending and the third answers "1".
    std::string body = "path=%2Falice&name=b.txt&newname=c.txt&async=1";
    EXPECT_EQ("-1", command("/app/explorer/renamefile", body));
    EXPECT_EQ("-1", command("/app/explorer/renamefile", body));
    EXPECT_EQ("1", command("/app/explorer/renamefile", body));
    EXPECT_EQ((std::set<std::string>{"c.txt"}), listedNames("/alice"));
    EXPECT_EQ("HTTP/1.0", server.recorder().all().front().version);
}

TEST_F(TestServerTree, Favourites)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "A"));
    // The second path does not exist in the tree. It stays in the list but must be left out of the
    // entries returned.
    server.withAccount("alice", [](FerryTest::Account& a) { a.favoriteLists["work"] = {"/alice/a.txt", "/alice/gone"}; });
    auto lists = ServerTestClient::records(client.get("/core/getallfavoritelists?type=1").body, "favoritelist");
    ASSERT_EQ(1u, lists.size());
    EXPECT_EQ("work", lists[0]["id"]);
    auto entries = ServerTestClient::records(client.get("/core/getfavoritesinlist?id=work&fc=1").body, "entry");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("/alice/a.txt", entries[0]["path"]);
}

TEST_F(TestServerTree, RecordIdsFollowTheClientsAreaNames)
{
    using FerryTest::ServerPathMap;
    ASSERT_TRUE(server.putFile("alice", "/SHARED/team1/Proj/a.txt", "T"));
    ASSERT_TRUE(server.putFile("alice", "/EXTERNAL/NAS/b.txt", "N"));
    ASSERT_TRUE(server.putFile("alice", "/other/c.txt", "O"));
    struct Case
    {
        // Pairs a server path with the local name its id is hashed from. A path outside the mapped
        // areas, such as /other/c.txt, is hashed as it stands, leading slash included.
        std::string path, local;
    } before[] = {{"/SHARED/team1/Proj/a.txt", "Shared with Me/team1/Proj/a.txt"},
                  {"/EXTERNAL/NAS/b.txt", "Network Folders/NAS/b.txt"},
                  {"/other/c.txt", "/other/c.txt"}},
      after[] = {{"/SHARED/team1/Proj/a.txt", "Teams/Proj/a.txt"}, {"/EXTERNAL/NAS/b.txt", "Net/NAS/b.txt"}};
    for (const Case& c : before)
    {
        TreeItem item;
        ASSERT_TRUE(server.item("alice", c.path, item));
        EXPECT_EQ(ServerPathMap::md5Uuid(c.local), item.id) << c.path;
    }
    // Renaming the areas changes the ids of files already stored. With team1 as the team account,
    // its folder level disappears: /SHARED/team1/Proj/a.txt now hashes as Teams/Proj/a.txt.
    server.setFolderNames("alice", "Net", "Teams", "team1");
    for (const Case& c : after)
    {
        TreeItem item;
        ASSERT_TRUE(server.item("alice", c.path, item));
        EXPECT_EQ(ServerPathMap::md5Uuid(c.local), item.id) << c.path;
    }
    // The status reply has to announce the same names, since the ids above depend on them.
    auto status = ServerTestClient::records(client.get("/core/getsystemstatus?nousage=0").body, "status");
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("team1", status[0]["teamfolderaccount"]);
    EXPECT_EQ("Net", status[0]["networkfoldername"]);
}
