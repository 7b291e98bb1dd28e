/*
 * Checks the sync protocol of the test server as a client sees it: record ids, status sets, folder
 * lists, deltas, the lock and the checksums. Most delta tests follow one pattern: change the tree
 * through the test API, let syncAll carry a status text forward until the server calls it
 * complete, then compare the records that came. A text such as "server,17;" tells up to which
 * version a client has seen a folder, so a copy of an old one stands for a client that stayed
 * behind. The fixture starts a fresh server for each of its tests, with alice logged in.
 */
#include "server/ServerTestClient.h"
#include "server/SyncEndpoints.h"
#include "server/SyncStatusSet.h"
#include "server/TestServer.h"
#include <Poco/InflatingStream.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using FerryTest::ServerPathMap;
using FerryTest::ServerTestClient;
using FerryTest::SyncStatusSet;
using FerryTest::TestServer;
using FerryTest::TreeItem;

namespace {

using Record = ServerTestClient::Record;

// One answer to getsyncdelta. The meta stays empty unless the reply holds exactly one, and a check
// for "SERVEROK" then fails.
struct Delta
{
    Record meta;
    std::vector<Record> records;
};

class TestServerSync : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on without a
    // session.
    void SetUp() override
    {
        server.addAccount("alice", "pw");
        ASSERT_TRUE(client.login("alice", "pw"));
    }

    // Sends a single request and judges nothing, so the tests of refusals can use it too. The
    // folder is encoded here, but the status goes into the form as it is; its commas and
    // semicolons do not split a form field. The host is the client's own peer name.
    Delta fetch(const std::string& folder, const std::string& status, const std::string& host = "host1")
    {
        auto reply = client.post("/app/sync/getsyncdelta?friendly=Laptop&name=" + host +
                                     "&path=" + ServerTestClient::encode(folder),
                                 "status=" + status);
        Delta delta;
        auto metas = ServerTestClient::records(reply.body, "meta");
        if (metas.size() == 1) delta.meta = metas[0];
        delta.records = ServerTestClient::records(reply.body, "record");
        return delta;
    }

    // Runs the client's loop: fetch, store the answer's "remotestatus", go on
    // while it differs from "remotefullstatusset". Checks every round's meta.
    std::vector<Record> syncAll(const std::string& folder, std::string& status, int* rounds = nullptr,
                                const std::string& host = "host1")
    {
        std::vector<Record> all;
        // The limit of 100 rounds ends the test if a faulty answer keeps the two status texts
        // apart for good.
        for (int round = 1; round <= 100; ++round)
        {
            Delta delta = fetch(folder, status, host);
            // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot
            // stand in a function that returns one.
            EXPECT_EQ("SERVEROK", delta.meta["status"]);
            EXPECT_EQ("2", delta.meta["syncprotocolversion"]);
            EXPECT_EQ("server", delta.meta["remotepeer"]);
            // The server must echo the text it was sent, so this has to be compared before status
            // is replaced below.
            EXPECT_EQ(status, delta.meta["localstatus"]);
            EXPECT_EQ(std::to_string(delta.records.size()), delta.meta["numrecords"]);
            all.insert(all.end(), delta.records.begin(), delta.records.end());
            // The caller's text moves on with each round, so after the call it is the version from
            // which the next syncAll continues.
            status = delta.meta["remotestatus"];
            if (rounds) *rounds = round;
            // A refused delta ends the loop as well, since its status would not lead any further.
            if (delta.meta["status"] != "SERVEROK" || status == delta.meta["remotefullstatusset"]) break;
        }
        return all;
    }

    // Maps folder names to their status sets. The default body asks for no extra folders; a caller
    // adds some with count and path1, path2 and so on.
    std::map<std::string, std::string> folderList(const std::string& body = "count=0")
    {
        std::map<std::string, std::string> folders;
        auto reply = client.post("/app/sync/getsyncfolderlist?v=1&friendly=Laptop", body);
        for (auto& folder : ServerTestClient::records(reply.body, "syncfolder")) folders[folder["name"]] = folder["statusset"];
        return folders;
    }

    // Turns a map into the set of its keys, so that one comparison shows missing and surplus paths
    // together.
    template <class Map> static std::set<std::string> keysOf(const Map& map)
    {
        std::set<std::string> keys;
        for (const auto& entry : map) keys.insert(entry.first);
        return keys;
    }

    // If a path came twice, the later record would replace the earlier one here, so tests that
    // care about repeats check the size of the plain vector. A record without a fullpath makes
    // at() throw.
    static std::map<std::string, Record> byPath(const std::vector<Record>& records)
    {
        std::map<std::string, Record> out;
        for (const Record& record : records) out[record.at("fullpath")] = record;
        return out;
    }

    // The order of these two members matters: the client's initializer asks the server for its
    // url, and members are built in the order of declaration and destroyed in reverse.
    TestServer server;
    ServerTestClient client{server.url()};
};

} // namespace

TEST(TestServerSyncIds, RecordIdsAreTheClientsIdsOfTheLocalPath)
{
    // Expected texts come from the client's own id derivation of each local path.
    ServerPathMap map;
    // The profile decides which top folder becomes "My Files", and the team folder account which
    // folder under /SHARED becomes "Team Folders". With team1 set, /SHARED/team1/Proj/a maps to
    // Team Folders/Proj/a, without the account's name, while /SHARED/bob/x keeps its owner.
    map.profile = "alice";
    map.teamFolderAccount = "team1";
    // The doubled slashes of the third case must give the id of the second, so paths are
    // normalized before hashing.
    struct Case
    {
        const char* serverPath;
        const char* id;
    } cases[] = {
        {"/alice", "1a24f8a9-d6cc-9bf3-0343-0aefb849b325"},                       // My Files
        {"/alice/Docs/a.txt", "6beed3ab-4d21-d3c8-a30d-3eecccc70f69"},            // My Files/Docs/a.txt
        {"//alice//Docs/a.txt", "6beed3ab-4d21-d3c8-a30d-3eecccc70f69"},
        {"/alice/Grüße.txt", "a448e743-3e73-20bd-e881-e8bd2e105c74"},             // My Files/Grüße.txt
        {"/SHARED/bob/x", "8eb1ab4b-c1d3-dce3-2fd4-9ca3ef4b66de"},                // Shared with Me/bob/x
        {"/SHARED/team1/Proj/a", "0df5c63e-9624-ad46-6d2e-3c6cfd1f329f"},         // Team Folders/Proj/a
        {"/EXTERNAL/NAS/x", "552db272-efbb-66e2-4bcf-909459dc1c65"},              // Network Folders/NAS/x
    };
    for (const Case& c : cases) EXPECT_EQ(c.id, map.idFor(c.serverPath)) << c.serverPath;
    // The id is the MD5 digest in hex with dashes after 8, 12, 16 and 20 digits and no other
    // change, as the well-known digest of "abc" shows.
    EXPECT_EQ("90015098-3cd2-4fb0-d696-3f7d28e17f72", ServerPathMap::md5Uuid("abc"));
}

TEST(TestServerSyncStatusSet, ReadsTheTextFormLikeTheClient)
{
    // The rules the cases fix: blank entries are dropped and spaces around an entry are trimmed,
    // but a space before the number is an error. Entries come out sorted by peer, the first of two
    // with the same peer wins ("a,5;a,9" gives "a,5;"), and a third field is ignored. Numbers may
    // carry a sign and must fit in 64 bits: 9223372036854775807 is read, one more is refused.
    struct Case
    {
        const char* text;
        bool ok;
        const char* normal;
    } cases[] = {
        {"", true, ""},
        {" ;; ", true, ""},
        {" alpha,5 ;; beta,17;", true, "alpha,5;beta,17;"},
        {"b,1;a,2;", true, "a,2;b,1;"},
        {"a,5;a,9", true, "a,5;"},
        {"a,5,9;", true, "a,5;"},
        {"a,+5;", true, "a,5;"},
        {"a,-3;", true, "a,-3;"},
        {"a,9223372036854775807;", true, "a,9223372036854775807;"},
        {"a;", false, ""},
        {"a,;", false, ""},
        {"a,x;", false, ""},
        {"a, 5;", false, ""},
        {"a,5x;", false, ""},
        {"a,9223372036854775808;", false, ""},
    };
    for (const Case& c : cases)
    {
        SyncStatusSet set;
        // The text form is compared only after a successful parse; what a failed parse leaves in
        // the set is not tested.
        ASSERT_EQ(c.ok, SyncStatusSet::parse(c.text, set)) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(c.normal, set.text()) << c.text;
        }
    }
}

TEST_F(TestServerSync, FolderListOffersOwnSharedAndRequestedFoldersWithTheirVersions)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "A"));
    ASSERT_TRUE(server.putFile("alice", "/SHARED/bob/Plans/p.txt", "P"));
    ASSERT_TRUE(server.makeFolder("alice", "/EXTERNAL/NAS"));

    // Of the three requested paths only NAS adds an entry: Gone does not exist, and Docs lies
    // inside /alice, which is offered anyway.
    auto folders = folderList("count=3&path1=%2FEXTERNAL%2FNAS&path2=%2FEXTERNAL%2FGone&path3=%2Falice%2FDocs");
    ASSERT_EQ((std::set<std::string>{"/alice", "/SHARED/bob", "/EXTERNAL/NAS"}), keysOf(folders));
    TreeItem file;
    ASSERT_TRUE(server.item("alice", "/alice/Docs/a.txt", file));
    // A folder's version is that of the newest change inside it. The shared file and the NAS
    // folder were made later, yet they do not show in the version of /alice.
    EXPECT_EQ("server," + std::to_string(file.updateVersion) + ";", folders["/alice"]);

    auto reply = client.post("/app/sync/getsyncfolderlist?v=1&friendly=Laptop", "count=0");
    auto meta = ServerTestClient::records(reply.body, "meta");
    ASSERT_EQ(1u, meta.size());
    EXPECT_EQ("1", meta[0]["allowsync"]);
    for (auto& record : ServerTestClient::records(reply.body, "syncfolder"))
    {
        EXPECT_EQ("0", record["skipdetect"]);
        EXPECT_EQ("0", record["teamfolder"]);
    }

    // A change behind the client's back moves the version of its own folder only.
    ASSERT_TRUE(server.putFile("alice", "/SHARED/bob/Plans/q.txt", "Q"));
    // NAS has to be requested again, because it is listed only on request and the comparison below
    // needs its entry.
    auto after = folderList("count=1&path1=%2FEXTERNAL%2FNAS");
    EXPECT_EQ(folders["/alice"], after["/alice"]);
    EXPECT_EQ(folders["/EXTERNAL/NAS"], after["/EXTERNAL/NAS"]);
    EXPECT_NE(folders["/SHARED/bob"], after["/SHARED/bob"]);

    // Selective sync asks for chosen folders only.
    auto chosen = client.post("/app/sync/getsyncfolderstatusset", "v=1&count=2&path1=%2Falice%2FDocs&path2=%2Falice%2FNope");
    // The path that does not exist is left out without an error, so two requested folders give one
    // record.
    auto records = ServerTestClient::records(chosen.body, "syncfolder");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("/alice/Docs", records[0]["name"]);
    // The newest change in /alice is a.txt, which lies in Docs, so both folders report the same
    // version.
    EXPECT_EQ(folders["/alice"], records[0]["statusset"]);
}

TEST_F(TestServerSync, TestApiChangeShowsInTheNextDeltaOfItsFolderOnly)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "A", 1623061496));
    ASSERT_TRUE(server.putFile("alice", "/SHARED/bob/b.txt", "B"));
    // Two separate status texts, because a client keeps one for each folder it syncs. Empty ones
    // ask for everything.
    std::string own, shared;
    auto first = byPath(syncAll("/alice", own));
    // The synced folder itself is a record too, and the parents that putFile created come along
    // with the file.
    EXPECT_EQ((std::set<std::string>{"/alice", "/alice/Docs", "/alice/Docs/a.txt"}), keysOf(first));
    syncAll("/SHARED/bob", shared);
    EXPECT_EQ(folderList()["/alice"], own);
    EXPECT_EQ(folderList()["/SHARED/bob"], shared);

    Record file = first["/alice/Docs/a.txt"];
    EXPECT_EQ(ServerPathMap::md5Uuid("My Files/Docs/a.txt"), file["id"]);
    EXPECT_EQ("1", file["type"]);
    EXPECT_EQ("0", file["isdeleted"]);
    EXPECT_EQ("a.txt", file["name"]);
    EXPECT_EQ("/alice/Docs", file["parent"]);
    EXPECT_EQ("1", file["size"]);
    // This is 1623061496 in UTC: the day began at 1623024000, and the remaining 37496 seconds are
    // 10:24:56.
    EXPECT_EQ("2021-06-07 10:24:56", file["modified"]);
    EXPECT_EQ("server", file["updatepeer"]);
    EXPECT_EQ("server", file["createpeer"]);
    // The top folder names "/" as its parent, although no record is sent for "/".
    EXPECT_EQ("/", first["/alice"]["parent"]);
    EXPECT_EQ("0", first["/alice"]["type"]);

    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/new.txt", "fresh"));
    std::string before = own;
    auto changed = syncAll("/alice", own);
    // Only the new file comes: adding it to Docs does not give the Docs folder a new version.
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ("/alice/Docs/new.txt", changed[0]["fullpath"]);
    EXPECT_EQ("5", changed[0]["size"]);
    // The client ends exactly at the version of the last record it received.
    EXPECT_EQ("server," + changed[0]["updateversion"] + ";", own);
    EXPECT_NE(before, own);

    EXPECT_TRUE(fetch("/SHARED/bob", shared).records.empty());
}

TEST_F(TestServerSync, UpToDateStatusSetGetsAnEmptyDelta)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "A"));
    std::string status;
    syncAll("/alice", status);

    // The first syncAll already left the status complete, so this request repeats it as an idle
    // client would.
    Delta delta = fetch("/alice", status);
    EXPECT_TRUE(delta.records.empty());
    EXPECT_EQ("0", delta.meta["numrecords"]);
    EXPECT_EQ(status, delta.meta["remotestatus"]);
    EXPECT_EQ(status, delta.meta["remotefullstatusset"]);

    // The client's own peer stays in the echoed text, never in the server's.
    std::string mixed = "host1,99;" + status;
    Delta withOwnPeer = fetch("/alice", mixed);
    EXPECT_TRUE(withOwnPeer.records.empty());
    EXPECT_EQ(mixed, withOwnPeer.meta["localstatus"]);
    EXPECT_EQ(status, withOwnPeer.meta["remotestatus"]);
}

TEST_F(TestServerSync, DeletionsAndMovesGoOutAsTombstones)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "AAA"));
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/gone.txt", "G"));
    std::string status;
    // Kept so that the ids of the live records can be compared with those of their tombstones
    // below.
    auto initial = byPath(syncAll("/alice", status));

    ASSERT_TRUE(server.removeItem("alice", "/alice/Docs/gone.txt"));
    // Moving the folder moves its content, so one call yields two tombstones (Docs and Docs/a.txt)
    // and two live records under Papers. With gone.txt that makes the five paths expected below.
    ASSERT_TRUE(server.moveItem("alice", "/alice/Docs", "/alice/Papers"));
    auto changes = byPath(syncAll("/alice", status));
    ASSERT_EQ((std::set<std::string>{"/alice/Docs", "/alice/Docs/a.txt", "/alice/Docs/gone.txt", "/alice/Papers",
                                     "/alice/Papers/a.txt"}),
              keysOf(changes));
    for (const char* old : {"/alice/Docs", "/alice/Docs/a.txt", "/alice/Docs/gone.txt"})
    {
        EXPECT_EQ("1", changes[old]["isdeleted"]) << old;
        // A client finds the item to delete by its id, so a tombstone must keep the id the item
        // had while it lived.
        EXPECT_EQ(initial[old]["id"], changes[old]["id"]) << old;
    }
    // The tombstone keeps the last size as well: the three bytes of "AAA".
    EXPECT_EQ("3", changes["/alice/Docs/a.txt"]["size"]);
    EXPECT_EQ("0", changes["/alice/Papers/a.txt"]["isdeleted"]);
    // The id follows from the path, so a moved item gets a new one at its new place.
    EXPECT_EQ(ServerPathMap::md5Uuid("My Files/Papers/a.txt"), changes["/alice/Papers/a.txt"]["id"]);

    // A client that starts from nothing hears of no deleted item.
    std::string fresh;
    for (const Record& record : syncAll("/alice", fresh, nullptr, "host2")) EXPECT_EQ("0", record.at("isdeleted"));
    // Although it received fewer records, the new client ends at the same version as the one that
    // saw the deletions.
    EXPECT_EQ(status, fresh);
}

TEST_F(TestServerSync, PagesCarryTheClientThroughTheContinuationLoop)
{
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(server.putFile("alice", "/alice/f" + std::to_string(i), "x"));
    // Remembers the version after f1, for the client further down that stays behind while the rest
    // happens.
    std::string behind = folderList()["/alice"];
    for (int i = 2; i < 5; ++i) ASSERT_TRUE(server.putFile("alice", "/alice/f" + std::to_string(i), "x"));
    ASSERT_TRUE(server.removeItem("alice", "/alice/f4"));
    // Set only after the files are there; from here on a delta carries two records at most.
    server.sync().setPageSize(2);

    // Records: /alice, f0 .. f3 live (f4 deleted before the client began).
    std::string status;
    Delta page = fetch("/alice", status);
    ASSERT_EQ(2u, page.records.size());
    // Records come in the order of their versions, so the last one on a page marks where the next
    // page starts. Here that is f0, after /alice.
    EXPECT_EQ("server," + page.records.back()["updateversion"] + ";", page.meta["remotestatus"]);
    EXPECT_NE(page.meta["remotestatus"], page.meta["remotefullstatusset"]);

    // A deletion while the client pages: the item it already has goes out as
    // a tombstone, the one deleted before it began still does not.
    status = page.meta["remotestatus"];
    // This removes f0, which the client has just received. The deletion gets the newest version,
    // so the tombstone comes last.
    ASSERT_TRUE(server.removeItem("alice", page.records.back()["fullpath"]));
    int rounds = 0;
    auto rest = syncAll("/alice", status, &rounds);
    // Four records are left: f1, f2, f3 and the tombstone of f0. They fill two pages, and the
    // second already reaches the full status, so no empty third round follows.
    EXPECT_EQ(2, rounds);
    ASSERT_EQ(4u, rest.size());
    std::set<std::string> paths;
    for (const Record& record : rest)
    {
        paths.insert(record.at("fullpath"));
        // The one item removed during paging must be the only tombstone among them.
        EXPECT_EQ(record.at("fullpath") == page.records.back()["fullpath"] ? "1" : "0", record.at("isdeleted"));
    }
    EXPECT_EQ(0u, paths.count("/alice/f4"));
    EXPECT_EQ(folderList()["/alice"], status);

    // A client that is behind gets every change since its version in pages,
    // and a tombstone only for what it held: f0 (live at its version), not f4
    // (created and deleted since).
    std::vector<Record> all = syncAll("/alice", behind, &rounds, "host3");
    // Three changes since f1 need two pages, the second with one record. f1 is not among them,
    // since its version is the one this client already has.
    EXPECT_EQ(2, rounds);
    auto changes = byPath(all);
    ASSERT_EQ((std::set<std::string>{"/alice/f0", "/alice/f2", "/alice/f3"}), keysOf(changes));
    EXPECT_EQ("1", changes["/alice/f0"]["isdeleted"]);
    EXPECT_EQ(folderList()["/alice"], behind);

    // Before any of the files existed it can hold none of them.
    std::string older = "server,1;";
    // All four live records come in two pages, and f0 is left out: it was created after version 1,
    // so this client cannot hold it and needs no tombstone.
    all = syncAll("/alice", older, &rounds, "host4");
    EXPECT_EQ(2, rounds);
    EXPECT_EQ((std::set<std::string>{"/alice", "/alice/f1", "/alice/f2", "/alice/f3"}), keysOf(byPath(all)));
}

TEST_F(TestServerSync, RecheckSendsTheRecordAgain)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "A"));
    ASSERT_TRUE(server.putFile("alice", "/alice/b.txt", "B"));
    std::string status;
    syncAll("/alice", status);

    auto reply = client.post("/app/sync/recheckrecord", "path=%2Falice%2Fa.txt");
    EXPECT_EQ("1", ServerTestClient::records(reply.body, "command").at(0)["result"]);
    auto missing = client.post("/app/sync/recheckrecord", "path=%2Falice%2Fnope");
    EXPECT_EQ("0", ServerTestClient::records(missing.body, "command").at(0)["result"]);
    // Only the accepted request is remembered; the one for the missing path left no entry.
    EXPECT_EQ((std::vector<std::string>{"/alice/a.txt"}), server.sync().rechecks("alice"));

    // Nothing changed since the last sync, so only the recheck can bring this record back.
    auto again = syncAll("/alice", status);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ("/alice/a.txt", again[0]["fullpath"]);

    // A removal or a move the client could not apply yet: the answer promises
    // the record again, so its tombstone comes again, though the client's
    // version is past the deletion by now.
    ASSERT_TRUE(server.removeItem("alice", "/alice/a.txt"));
    ASSERT_TRUE(server.moveItem("alice", "/alice/b.txt", "/alice/c.txt"));
    // Two tombstones, for a.txt and the old place of b.txt, and the live record of c.txt.
    EXPECT_EQ(3u, syncAll("/alice", status).size());
    for (const char* body : {"path=%2Falice%2Fa.txt", "path=%2Falice%2Fb.txt"})
        EXPECT_EQ("1", ServerTestClient::records(client.post("/app/sync/recheckrecord", body).body, "command")
                           .at(0)["result"]);
    auto tombstones = byPath(syncAll("/alice", status));
    // c.txt was not rechecked and the client is past its version, so it stays out.
    ASSERT_EQ((std::set<std::string>{"/alice/a.txt", "/alice/b.txt"}), keysOf(tombstones));
    EXPECT_EQ("1", tombstones["/alice/a.txt"]["isdeleted"]);
    EXPECT_EQ("1", tombstones["/alice/b.txt"]["isdeleted"]);
    // Once sent, it is not sent again.
    EXPECT_TRUE(syncAll("/alice", status).empty());

    // Asked again, and meanwhile another client puts an item at that path
    // and removes it: the promise holds for the newer tombstone, though the
    // client's version saw no life of the item.
    std::string held = status;
    EXPECT_EQ("1", ServerTestClient::records(client.post("/app/sync/recheckrecord", "path=%2Falice%2Fa.txt").body,
                                             "command").at(0)["result"]);
    // From here two copies play two clients: held asked for the recheck but has not fetched yet,
    // while after fetches at once.
    std::string after = status;
    // The promised tombstone of the earlier deletion arrives here and moves after past it, before
    // a.txt comes to life again.
    EXPECT_EQ(1u, syncAll("/alice", after).size());
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "A again"));
    ASSERT_TRUE(server.removeItem("alice", "/alice/a.txt"));
    // By its version alone this client would get nothing, as the item was created and deleted
    // after it. The open recheck is what brings the tombstone.
    auto later = byPath(syncAll("/alice", held));
    ASSERT_EQ(std::set<std::string>{"/alice/a.txt"}, keysOf(later));
    EXPECT_EQ("1", later["/alice/a.txt"]["isdeleted"]);
    // A client that synced after the recheck had no life of it to hold.
    EXPECT_TRUE(syncAll("/alice", after).empty());
}

TEST_F(TestServerSync, RefusedRequests)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "A"));
    EXPECT_EQ("FOLDERNOTFOUND", fetch("/alice/nope", "").meta["status"]);
    // A path with ".." gets the same answer as a folder that does not exist, so it does not lead
    // out of the account's folder.
    EXPECT_EQ("FOLDERNOTFOUND", fetch("/alice/../bob", "").meta["status"]);
    // The number cannot be read, and the request is refused instead of being taken as an empty
    // status, which would send the whole folder again.
    EXPECT_EQ("BADSTATUSSET", fetch("/alice", "server,abc;").meta["status"]);

    // Switching sync off has to show in both places: the list comes back empty with allowsync "0",
    // and a delta is refused even for a folder that exists.
    server.sync().setAllowSync("alice", false);
    auto list = client.post("/app/sync/getsyncfolderlist?v=1&friendly=Laptop", "count=0");
    EXPECT_TRUE(ServerTestClient::records(list.body, "syncfolder").empty());
    EXPECT_EQ("0", ServerTestClient::records(list.body, "meta").at(0)["allowsync"]);
    Delta refused = fetch("/alice", "");
    EXPECT_NE("SERVEROK", refused.meta["status"]);
    EXPECT_TRUE(refused.records.empty());
    // Switched on again, so that the missing session is the only thing left that can empty the
    // answers below.
    server.sync().setAllowSync("alice", true);

    client.forgetSession();
    auto anonymous = client.post("/app/sync/getsyncfolderlist?v=1&friendly=Laptop", "count=0");
    EXPECT_TRUE(ServerTestClient::records(anonymous.body, "syncfolder").empty());
    EXPECT_TRUE(fetch("/alice", "").records.empty());
}

TEST_F(TestServerSync, DeltaIsGzippedWhenAsked)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "A"));
    // Posted directly, because fetch sends no Accept-Encoding header and reads the body as plain
    // XML.
    auto reply = client.post("/app/sync/getsyncdelta?friendly=Laptop&name=host1&path=%2Falice", "status=",
                             "application/x-www-form-urlencoded", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ("gzip", reply.header("Content-Encoding"));
    std::istringstream packed(reply.body);
    // The format has to be named, since Poco's stream expects the zlib framing by default and not
    // that of gzip.
    Poco::InflatingInputStream inflate(packed, Poco::InflatingStreamBuf::STREAM_GZIP);
    std::string xml;
    Poco::StreamCopier::copyToString(inflate, xml);
    // An empty status asks for everything: the folder /alice and the file.
    EXPECT_EQ(2u, ServerTestClient::records(xml, "record").size());
}

TEST_F(TestServerSync, LockIsHeldByOneClientUntilReleasedOrLapsed)
{
    // The clock outlives this body: the server keeps it until the fixture ends.
    auto clock = std::make_shared<long long>(1700000000LL * 1000000);
    // A reference to the shared value, so that adding to now moves the server's clock. It counts
    // in microseconds, and 100LL * 1000000 is a step of 100 seconds.
    long long& now = *clock;
    // The lambda holds its own shared pointer, because the server is a member of the fixture and
    // lives longer than this function.
    server.state().versions().setClock([clock] { return *clock; });
    // The element to read differs by action: lock and refreshlock both answer with "lock", unlock
    // with "unlock". An answer without that element gives an empty record, which equals neither
    // "true" nor "false".
    auto lockAs = [&](const std::string& action, const std::string& host, const char* element) {
        auto reply = client.get("/app/sync/" + action + "?friendly=PC%20" + host + "&name=" + host);
        auto records = ServerTestClient::records(reply.body, element);
        return records.empty() ? Record() : records[0];
    };

    Record granted = lockAs("lock", "host1", "lock");
    EXPECT_EQ("true", granted["success"]);
    EXPECT_EQ("2", granted["syncversion"]);
    EXPECT_EQ("/alice", granted["uploadpath"]);
    Record refused = lockAs("lock", "host2", "lock");
    EXPECT_EQ("false", refused["success"]);
    // The reason names the holder by its friendly name, while lockHolder below gives the host
    // name.
    EXPECT_NE(std::string::npos, refused["reason"].find("PC host1"));
    // A client that does not hold the lock can neither release nor extend it, and trying leaves
    // host1 as the holder.
    EXPECT_EQ("false", lockAs("unlock", "host2", "unlock")["success"]);
    EXPECT_EQ("false", lockAs("refreshlock", "host2", "lock")["success"]);
    EXPECT_EQ("host1", server.sync().lockHolder("alice"));

    // A refreshed lease outlives the first one; an abandoned one lapses.
    now += 100LL * 1000000;
    // The refresh counts from now, at 100 seconds, and not from the time of the first grant.
    EXPECT_EQ("true", lockAs("refreshlock", "host1", "lock")["success"]);
    now += 100LL * 1000000;
    // At 200 seconds the last refresh is 100 seconds old and the lock still holds.
    EXPECT_EQ("false", lockAs("lock", "host2", "lock")["success"]);
    now += 100LL * 1000000;
    // At 300 seconds the refresh is 200 seconds old and the lock has lapsed, so host2 gets it
    // although host1 never released it. The two checks together place the lease between 100 and
    // 200 seconds.
    EXPECT_EQ("true", lockAs("lock", "host2", "lock")["success"]);
    EXPECT_EQ("true", lockAs("unlock", "host2", "unlock")["success"]);
    EXPECT_EQ("", server.sync().lockHolder("alice"));
}

TEST_F(TestServerSync, ChecksumsAndSkippedUploads)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "hello"));
    // The range counts from start: 0 and 5 cover "hello", 1 and 3 cover "ell", and a length of 0
    // gives the checksum 0. The doubled slash and the download flag change nothing. A missing path
    // and a folder are both refused.
    struct Case
    {
        std::string query;
        std::string result, message;
    } cases[] = {
        {"download=0&fullpath=%2Falice%2Fa.txt&name=h&start=0&length=5", "1", "907060870"},
        {"download=1&fullpath=%2F%2Falice%2Fa.txt&name=h&start=0&length=5", "1", "907060870"},
        {"download=0&fullpath=%2Falice%2Fa.txt&name=h&start=1&length=3", "1", "1007802625"},
        {"download=0&fullpath=%2Falice%2Fa.txt&name=h&start=0&length=0", "1", "0"},
        {"download=0&fullpath=%2Falice%2Fnope&name=h&start=0&length=5", "0", ""},
        {"download=0&fullpath=%2Falice&name=h&start=0&length=5", "0", ""},
    };
    for (const Case& c : cases)
    {
        auto records = ServerTestClient::records(client.get("/app/sync/getchecksum?friendly=F&" + c.query).body, "command");
        ASSERT_EQ(1u, records.size()) << c.query;
        EXPECT_EQ(c.result, records[0]["result"]) << c.query;
        // The message is compared only on success; the text of a refusal is left open.
        if (c.result == "1")
        {
            EXPECT_EQ(c.message, records[0]["message"]) << c.query;
        }
    }

    auto skipped = client.get("/app/sync/skipupload?friendly=F&name=h&fullpath=%2Falice%2Fa.txt&size=5");
    EXPECT_EQ("1", ServerTestClient::records(skipped.body, "command").at(0)["result"]);
    auto unknown = client.get("/app/sync/skipupload?friendly=F&name=h&fullpath=%2Falice%2Fnope&size=5");
    EXPECT_EQ("0", ServerTestClient::records(unknown.body, "command").at(0)["result"]);
    // Only the upload of the known file is remembered, with the size the client stated.
    EXPECT_EQ((std::vector<std::pair<std::string, long long>>{{"/alice/a.txt", 5}}), server.sync().skippedUploads("alice"));
}

// The checksum's manner, as servers differ: its form, and whether it covers
// the range asked or the whole file.
TEST_F(TestServerSync, ChecksumsInEachManner)
{
    using Form = FerryTest::ServerState::ChecksumForm;
    using Range = FerryTest::ServerState::ChecksumRange;
    ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "hello"));
    const std::string whole = "download=0&fullpath=%2Falice%2Fa.txt&name=h&start=0&length=5";
    const std::string middle = "download=0&fullpath=%2Falice%2Fa.txt&name=h&start=1&length=3";
    // With Whole, the range asked is ignored: the middle query, which asks for "ell", gets the
    // checksum of "hello". None refuses even a file that exists, and a missing file is refused in
    // any form.
    struct Case
    {
        Form form;
        Range range;
        std::string query;
        std::string result, message;
    } cases[] = {
        {Form::Crc32, Range::Honour, middle, "1", "1007802625"},
        {Form::Crc32, Range::Whole, middle, "1", "907060870"},
        {Form::Md5, Range::Honour, whole, "1", "5d41402abc4b2a76b9719d911017c592"},
        {Form::Md5, Range::Honour, middle, "1", "3123059c1c816471780539f6b6b738dc"},
        {Form::Md5, Range::Whole, middle, "1", "5d41402abc4b2a76b9719d911017c592"},
        {Form::None, Range::Honour, whole, "0", ""},
        {Form::Md5, Range::Whole, "download=0&fullpath=%2Falice%2Fnope&name=h&start=0&length=5", "0", ""},
    };
    for (const Case& c : cases)
    {
        // Both settings stay on the server between requests, so each case sets the two of them and
        // does not depend on the one before.
        server.setChecksumForm(c.form);
        server.setChecksumRange(c.range);
        auto records = ServerTestClient::records(client.get("/app/sync/getchecksum?friendly=F&" + c.query).body, "command");
        ASSERT_EQ(1u, records.size()) << c.query;
        EXPECT_EQ(c.result, records[0]["result"]) << c.query;
        if (c.result == "1")
            EXPECT_EQ(c.message, records[0]["message"]) << c.query;
    }
}

TEST_F(TestServerSync, RecordsCarryAnotherClientsMarks)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "A"));
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/b.txt", "B"));
    std::string status;
    for (const Record& record : syncAll("/alice", status))
    {
        EXPECT_EQ("", record.at("flags"));
        EXPECT_EQ("", record.at("friendly"));
    }
    // Marks can only be put on an item that exists; the call reports this and creates nothing that
    // the delta below would show.
    EXPECT_FALSE(server.setItemMeta("alice", "/alice/Docs/nope.txt", "PC", "SKIP"));

    struct Case
    {
        const char* path;
        const char* friendly;
        const char* flags;
        const char* attribs;
    } cases[] = {
        {"/alice/Docs/a.txt", "Office PC", "READONLY", "x,"},
        {"/alice/Docs/b.txt", "Laptop of Bob", "SKIP", ""},
        {"/alice/Docs", "Office PC", "NODELETE", ""},
    };
    for (const Case& c : cases) ASSERT_TRUE(server.setItemMeta("alice", c.path, c.friendly, c.flags, c.attribs));

    // The change is a new version: the next delta carries every marked record.
    auto marked = byPath(syncAll("/alice", status));
    // Three marked items give three records. /alice was not marked, and marking something below it
    // does not send it again.
    ASSERT_EQ(3u, marked.size());
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.friendly, marked[c.path]["friendly"]) << c.path;
        EXPECT_EQ(c.flags, marked[c.path]["flags"]) << c.path;
        EXPECT_EQ(c.attribs, marked[c.path]["attribs"]) << c.path;
    }

    // Listings carry the marks that are set.
    std::map<std::string, Record> listed;
    for (auto& entry : ServerTestClient::records(
             client.post("/core/getfilelist", "path=%2Falice%2FDocs&showhidden=0").body, "entry"))
        listed[entry["name"]] = entry;
    EXPECT_EQ("READONLY", listed["a.txt"]["flags"]);
    EXPECT_EQ("x,", listed["a.txt"]["attribs"]);
    EXPECT_EQ("Office PC", listed["a.txt"]["friendly"]);
    EXPECT_EQ("SKIP", listed["b.txt"]["flags"]);
    // The listing leaves an empty mark out altogether, whereas the delta record above carries it
    // as an empty text.
    EXPECT_EQ(0u, listed["b.txt"].count("attribs"));

    // New content and a move keep them; the tombstone of the old place too.
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/a.txt", "AA"));
    ASSERT_TRUE(server.moveItem("alice", "/alice/Docs/b.txt", "/alice/b.txt"));
    auto later = byPath(syncAll("/alice", status));
    EXPECT_EQ("READONLY", later["/alice/Docs/a.txt"]["flags"]);
    // The size proves that this is the record of the new content and that the marks were not
    // simply read from an old one.
    EXPECT_EQ("2", later["/alice/Docs/a.txt"]["size"]);
    // The item at the new place takes over the flags and the friendly name, although its id and
    // path are new.
    EXPECT_EQ("SKIP", later["/alice/b.txt"]["flags"]);
    EXPECT_EQ("Laptop of Bob", later["/alice/b.txt"]["friendly"]);
    EXPECT_EQ("1", later["/alice/Docs/b.txt"]["isdeleted"]);
}

TEST_F(TestServerSync, TombstonesOnlyForItemsTheClientCouldHold)
{
    // Before the client's version: kept, deleted-and-recreated, gone for good.
    ASSERT_TRUE(server.putFile("alice", "/alice/kept.txt", "K"));
    ASSERT_TRUE(server.putFile("alice", "/alice/again.txt", "1"));
    ASSERT_TRUE(server.putFile("alice", "/alice/gone.txt", "G"));
    ASSERT_TRUE(server.putFile("alice", "/alice/Dir/in.txt", "I"));
    ASSERT_TRUE(server.putFile("alice", "/alice/early.txt", "E"));
    ASSERT_TRUE(server.removeItem("alice", "/alice/early.txt"));
    std::string status;
    syncAll("/alice", status);

    // The rule behind the table: a tombstone goes out if some life of the item covers the client's
    // version. The first life of again.txt does, so the later one does not matter. For early.txt
    // the first life ended before that version and the second began after it, so neither does.
    struct Case
    {
        const char* path;
        bool tombstone;     // the client at status holds the item
    } cases[] = {
        {"/alice/kept.txt", true},          // live at the client's version
        {"/alice/again.txt", true},         // deleted, re-created, deleted: the first one was live
        {"/alice/Dir", true},               // a moved folder's old place
        {"/alice/Dir/in.txt", true},
        {"/alice/new.txt", false},          // created and deleted since
        {"/alice/early.txt", false},        // deleted before, re-created and deleted since
        {"/alice/Moved", false},            // created by the move, then deleted
        {"/alice/Moved/in.txt", false},
    };
    // All of this happens after the client's version in status. The order matters: Dir has to be
    // moved before Moved is removed, so that both places end as tombstones on the server.
    ASSERT_TRUE(server.removeItem("alice", "/alice/again.txt"));
    ASSERT_TRUE(server.putFile("alice", "/alice/again.txt", "2"));
    ASSERT_TRUE(server.putFile("alice", "/alice/new.txt", "N"));
    ASSERT_TRUE(server.putFile("alice", "/alice/early.txt", "E2"));
    ASSERT_TRUE(server.moveItem("alice", "/alice/Dir", "/alice/Moved"));
    for (const char* path : {"/alice/kept.txt", "/alice/again.txt", "/alice/new.txt", "/alice/early.txt", "/alice/Moved"})
        ASSERT_TRUE(server.removeItem("alice", path)) << path;

    // Both sizes must give the same answer, so splitting into pages may not change who gets a
    // tombstone. A size of 0 still delivers records, so it does not mean empty pages.
    for (std::size_t page : {0, 2})
    {
        SCOPED_TRACE("page size " + std::to_string(page));
        server.sync().setPageSize(page);
        // A copy, so that the second page size starts from the same version as the first.
        std::string from = status;
        auto delta = byPath(syncAll("/alice", from, nullptr, "host" + std::to_string(page)));
        for (const Case& c : cases)
        {
            EXPECT_EQ(c.tombstone ? 1u : 0u, delta.count(c.path)) << c.path;
            // The count is checked again because operator[] would add an empty record for a
            // missing path and report a second, misleading failure.
            if (c.tombstone && delta.count(c.path))
            {
                EXPECT_EQ("1", delta[c.path]["isdeleted"]) << c.path;
            }
        }
        // The client has to reach the folder's full version even when its last changes are
        // deletions that were kept from it.
        EXPECT_EQ(folderList()["/alice"], from);
    }
}

TEST_F(TestServerSync, FolderListNamesTheTeamFolderAccount)
{
    ASSERT_TRUE(server.putFile("alice", "/SHARED/team1/Proj/a.txt", "T"));
    ASSERT_TRUE(server.putFile("alice", "/SHARED/bob/b.txt", "B"));
    // Collects for each offered folder the team folder mark and the account named with it.
    auto teamOf = [&] {
        std::map<std::string, std::pair<std::string, std::string>> out;
        auto reply = client.post("/app/sync/getsyncfolderlist?v=1&friendly=Laptop", "count=0");
        for (auto& folder : ServerTestClient::records(reply.body, "syncfolder"))
            out[folder["name"]] = {folder["teamfolder"], folder["teamfolderaccount"]};
        return out;
    };
    auto before = teamOf();
    // Until an account is named, the team's folder is an ordinary shared one.
    EXPECT_EQ(std::make_pair(std::string("0"), std::string()), before["/SHARED/team1"]);

    server.setTeamFolderAccount("alice", "team1");
    auto team = teamOf();
    EXPECT_EQ(std::make_pair(std::string("1"), std::string("team1")), team["/SHARED/team1"]);
    // The mark belongs to the one folder of the named account; other shared folders and the user's
    // own stay without it.
    EXPECT_EQ(std::make_pair(std::string("0"), std::string()), team["/SHARED/bob"]);
    EXPECT_EQ(std::make_pair(std::string("0"), std::string()), team["/alice"]);
    TreeItem item;
    ASSERT_TRUE(server.item("alice", "/SHARED/team1/Proj/a.txt", item));
    // The file was stored before the account was named, so its id had to be derived again: its
    // local path changed from Shared with Me/team1/Proj/a.txt to Team Folders/Proj/a.txt.
    EXPECT_EQ(ServerPathMap::md5Uuid("Team Folders/Proj/a.txt"), item.id);
    auto status = ServerTestClient::records(client.get("/core/getsystemstatus?nousage=0").body, "status");
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("team1", status[0]["teamfolderaccount"]);

    // A server that moves the team folder names the new account to clients
    // that were set up with the old one.
    server.setTeamFolderAccount("alice", "bob");
    auto moved = teamOf();
    EXPECT_EQ(std::make_pair(std::string("1"), std::string("bob")), moved["/SHARED/bob"]);
    // There is one team folder account at a time, so naming bob turns the folder of team1 back
    // into an ordinary shared one.
    EXPECT_EQ("0", moved["/SHARED/team1"].first);
}
