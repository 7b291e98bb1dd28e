/*
 * Checks that injected faults hit the requests they name, as often as asked, and leave other
 * requests alone. A test adds a fault, sends requests through a client and compares the answers
 * with what an undisturbed server gives. The later tests hold back a store or a removal: a request
 * runs into the hold, the test waits until the server reports it held, changes something
 * meanwhile, then releases it or stops the server. That wait fixes the order of events, which
 * would otherwise depend on thread timing.
 */
#include "server/Exchange.h"
#include "server/ServerTestClient.h"
#include "server/SyncEndpoints.h"
#include "server/TestServer.h"
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using FerryTest::Fault;
using FerryTest::ServerTestClient;
using FerryTest::TestServer;

TEST(TestServerFault, EachKindHappensAsAsked)
{
    TestServer server;
    server.addAccount("alice", "pw");
    ServerTestClient client(server.url());
    ASSERT_TRUE(client.login("alice", "pw"));
    std::string whole = client.get("/core/getsystemstatus").body;
    // The cut below sends 25 bytes, so the full body has to be clearly longer for the cut to show.
    ASSERT_GT(whole.size(), 40u);

    server.addFault(Fault::answer("/core/getsystemstatus", 503, "busy"));
    auto status = client.get("/core/getsystemstatus");
    EXPECT_EQ(503, status.status);
    EXPECT_EQ("busy", status.body);

    server.addFault(Fault::cut("/core/getsystemstatus", 25));
    auto cut = client.get("/core/getsystemstatus");
    EXPECT_TRUE(cut.failed);
    // The limit counts body bytes: the client gets the first 25 of them and still reports the
    // answer as failed.
    EXPECT_EQ(whole.substr(0, 25), cut.body);

    server.addFault(Fault::drop("/core/getsystemstatus"));
    auto dropped = client.get("/core/getsystemstatus");
    EXPECT_TRUE(dropped.failed);
    // A dropped connection gives the client no status line, which its reply shows as status 0.
    EXPECT_EQ(0, dropped.status);

    server.addFault(Fault::refuse("/core/getpluginlaunchlist", "No plugins for you"));
    auto refused = ServerTestClient::records(client.get("/core/getpluginlaunchlist").body, "command");
    ASSERT_EQ(1u, refused.size());
    // A refusal is a readable answer of the protocol, a command record with result "0" and a
    // reason, not a broken connection.
    EXPECT_EQ("0", refused[0]["result"]);
    EXPECT_EQ("No plugins for you", refused[0]["message"]);

    server.addFault(Fault::delay("/core/getsystemstatus", 300));
    Poco::Stopwatch watch;
    watch.start();
    auto late = client.get("/core/getsystemstatus");
    // Poco's stopwatch counts microseconds, so 300 ms is 300000. The watch starts before the
    // request, and the delayed answer must still be the complete one.
    EXPECT_GE(watch.elapsed(), 300000);
    EXPECT_EQ(whole, late.body);

    // Every fault was used up: the next requests are served normally.
    EXPECT_EQ(0u, server.faults().pending());
    EXPECT_EQ(whole, client.get("/core/getsystemstatus").body);
    EXPECT_EQ(200, client.get("/core/getpluginlaunchlist").status);
}

TEST(TestServerFault, SkipAndTimesCountMatchingRequestsOnly)
{
    TestServer server;
    Fault fault = Fault::answer("/core/serverts", 500);
    fault.skip = 1;
    fault.times = 2;
    server.addFault(fault);
    ServerTestClient client(server.url());
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
    {
        seen.push_back(client.get("/core/serverts").status);
        client.get("/core/getsystemstatus");    // other paths never count
    }
    // With skip 1 and times 2, the first matching request passes, the next two get the 500 and the
    // fourth is served again. Had the status requests in between counted, the 500s would have
    // fallen on other turns.
    EXPECT_EQ((std::vector<int>{200, 500, 500, 200}), seen);

    Fault always = Fault::answer("/core/serverts", 404);
    // A times of -1 is never used up, so this fault lasts until clear() removes it.
    always.times = -1;
    server.addFault(always);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(404, client.get("/core/serverts").status);
    server.faults().clear();
    EXPECT_EQ(200, client.get("/core/serverts").status);
}

TEST(TestServerFault, RecorderKeepsRequestBytes)
{
    TestServer server;
    server.addAccount("alice", "pw");
    ServerTestClient client(server.url());
    // Logs in with a plain post so the test knows the exact body and headers to expect. The
    // session cookie from this answer goes out with the next request, as the last check shows.
    client.post("/core/loginguest", "userid=alice&password=pw&no2facode=1", "application/x-www-form-urlencoded",
                {{"Device-Info", "Zezez%28pc1%29%0A"}});
    client.get("/core/getsystemstatus?nousage=0");

    auto all = server.recorder().all();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("POST", all[0].method);
    EXPECT_EQ("/core/loginguest", all[0].target);
    EXPECT_EQ("HTTP/1.1", all[0].version);
    EXPECT_EQ("userid=alice&password=pw&no2facode=1", all[0].body);
    // The header was sent as "Device-Info"; looking it up in lower case shows that the case of the
    // name does not matter. The value stays percent-encoded as sent.
    EXPECT_EQ("Zezez%28pc1%29%0A", all[0].header("device-info"));
    EXPECT_EQ("/core/getsystemstatus?nousage=0", all[1].target);
    // The path is the target without its query, while the target keeps it.
    EXPECT_EQ("/core/getsystemstatus", all[1].path);
    EXPECT_NE(std::string::npos, all[1].header("Cookie").find("ferrysid="));
}

TEST(TestServerFault, FieldsPickOneFileAmongParallelDownloads)
{
    TestServer server;
    server.addAccount("alice", "pw");
    const std::string content(64 * 1024, 'd');
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) ASSERT_TRUE(server.putFile("alice", std::string("/alice/") + name, content));
    ServerTestClient client(server.url());
    ASSERT_TRUE(client.login("alice", "pw"));

    // All three downloads share one request path, so the fields single out b.txt. With times -1
    // the cut stays in place however the threads are ordered.
    Fault cutB = Fault::cut("/core/downloadfile", 100).where("filepath", "/alice").where("filename", "b.txt");
    cutB.times = -1;
    server.addFault(cutB);
    // Any field the fault names must match: this one never does.
    server.addFault(Fault::drop("/core/downloadfile").where("filename", "a.txt").where("filepath", "/other"));

    std::map<std::string, ServerTestClient::Reply> replies;
    std::mutex mutex;
    std::vector<std::thread> downloads;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        downloads.emplace_back([&, name] {
            // Each thread works on its own copy of the logged-in client, which carries the session
            // along without sharing one client between threads.
            ServerTestClient own = client;
            auto reply = own.get(std::string("/core/downloadfile?filepath=%2Falice&filename=") + name);
            // Taken after the download has finished, so the lock guards the map without making the
            // downloads wait for one another.
            std::lock_guard<std::mutex> lock(mutex);
            replies[name] = reply;
        });
    for (std::thread& t : downloads) t.join();
    EXPECT_EQ(content, replies["a.txt"].body);
    EXPECT_EQ(content, replies["c.txt"].body);
    EXPECT_TRUE(replies["b.txt"].failed);
    EXPECT_EQ(content.substr(0, 100), replies["b.txt"].body);
    // Both faults are still there: the cut because it never runs out, the drop because no request
    // fitted both of its fields.
    EXPECT_EQ(2u, server.faults().pending());

    // Form fields count too, and skip counts matching requests only.
    Fault refuseA = Fault::answer("/app/sync/recheckrecord", 500).where("path", "/alice/a.txt");
    refuseA.skip = 1;
    server.addFault(refuseA);
    std::vector<int> seen;
    for (const char* body : {"path=%2Falice%2Fa.txt", "path=%2Falice%2Fc.txt", "path=%2Falice%2Fa.txt", "path=%2Falice%2Fa.txt"})
        seen.push_back(client.post("/app/sync/recheckrecord", body).status);
    // The first a.txt is skipped, c.txt does not match, the second a.txt gets the 500 and the
    // third is served because the fault is used up.
    EXPECT_EQ((std::vector<int>{200, 200, 500, 200}), seen);
    // Four requests were sent but three reached the endpoint: the one answered with 500 left no
    // recheck behind.
    EXPECT_EQ((std::vector<std::string>{"/alice/a.txt", "/alice/c.txt", "/alice/a.txt"}), server.sync().rechecks("alice"));
}

TEST(TestServerFault, FaultsAddAndReplaceAnswerHeaders)
{
    TestServer server;
    ServerTestClient client(server.url());
    const std::string whole = client.get("/core/serverts").body;

    server.addFault(Fault::answer("/core/serverts", 503, "busy").withHeader("Retry-After", "5"));
    auto busy = client.get("/core/serverts");
    EXPECT_EQ(503, busy.status);
    EXPECT_EQ("5", busy.header("Retry-After"));

    // On the real answer, replacing the endpoint's own header.
    server.addFault(Fault::delay("/core/serverts", 0)
                        .withHeader("Content-Encoding", "gzip")
                        .withHeader("Content-Type", "application/octet-stream"));
    auto claimed = client.get("/core/serverts");
    EXPECT_EQ(200, claimed.status);
    EXPECT_EQ("gzip", claimed.header("Content-Encoding"));
    EXPECT_EQ("application/octet-stream", claimed.header("Content-Type"));
    // The endpoint's own body: the server's time, which may have moved on a second.
    const long long before = std::stoll(whole);
    const long long after = std::stoll(claimed.body);
    EXPECT_LE(before, after);
    EXPECT_LE(after, before + 1);

    // Both faults are used up, and the headers they added must be gone with them.
    auto plain = client.get("/core/serverts");
    EXPECT_EQ("", plain.header("Content-Encoding"));
    EXPECT_EQ("", plain.header("Retry-After"));
}

TEST(TestServerFault, TrickleSendsTheRealAnswerAByteAtATime)
{
    TestServer server;
    server.enableAdmin("s3cret");
    ServerTestClient client(server.url());
    const std::string whole = client.get("/core/getsystemstatus").body;
    ASSERT_FALSE(whole.empty());

    // The whole answer, head included, through the test API; then the body
    // alone, through the admin endpoint.
    server.addFault(Fault::trickle("/core/getsystemstatus", 5));
    ServerTestClient admin(server.url());
    auto added = ServerTestClient::records(
        admin.post("/admin/fault", "token=s3cret&path=%2Fcore%2Fgetsystemstatus&kind=trickle&tricklems=5&tricklehead=0").body,
        "command");
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ("1", added[0]["result"]);
    // The faults are used in the order they were added: the first slows the head too, the second
    // the body alone. 60 is a lower bound for the size of the head. At 5 ms a byte, a body of 100
    // bytes must take at least (100 + 60) * 5000 = 800000 microseconds in the first round and
    // 500000 in the second.
    for (std::size_t headBytes : {std::size_t(60), std::size_t(0)})
    {
        Poco::Stopwatch watch;
        watch.start();
        const auto slow = client.get("/core/getsystemstatus");
        EXPECT_EQ(200, slow.status);
        EXPECT_EQ(whole, slow.body);
        EXPECT_GE(watch.elapsed(), static_cast<Poco::Timestamp::TimeDiff>((whole.size() + headBytes) * 5000));
        // icompare gives 0 for equal text in any case, so a trickled answer has to announce that
        // the connection closes.
        EXPECT_EQ(0, Poco::icompare(slow.header("Connection"), "close")) << slow.header("Connection");
    }
    EXPECT_EQ(0u, server.faults().pending());
}

namespace {

// Uploads data to /alice as a one-part form. The boundary lines in the body are the announced
// boundary with two dashes in front, and the last has two more behind. The date goes into the
// address as it is, so the caller passes it percent-encoded; it may be empty. filesize is the
// length of data, which lets a fault pick one upload by its size.
ServerTestClient::Reply uploadTo(ServerTestClient& client, const std::string& name, const std::string& data,
                                 const std::string& date)
{
    const std::string boundary = "---------------------------248221545120005";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" +
                             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" +
                             boundary + "--\r\n";
    return client.post("/upload?appname=sync&path=%2Falice&expandzip=0&date=" + date +
                           "&overwrite=1&filesize=" + std::to_string(data.size()),
                       body, "multipart/form-data; boundary=" + boundary);
}

// Gives each test a fresh server with alice logged in and the admin endpoints open. The server
// must stay declared before the two clients: members are initialised in order, and the clients
// take their address from it.
class TestServerStoreLate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.addAccount("alice", "pw");
        server.enableAdmin("s3cret");
        ASSERT_TRUE(client.login("alice", "pw"));
    }

    TestServer server;
    ServerTestClient client{server.url()};
    ServerTestClient admin{server.url()};
};

} // namespace

// Two saves of one file: the upload that arrived first is stored after the
// one that arrived later, and lands over it.
TEST_F(TestServerStoreLate, AHeldStoreLandsAfterAnUploadThatArrivedLater)
{
    // The size tells the two saves apart: "first" has 5 bytes and is held, "second!" has 7 and
    // passes.
    server.addFault(Fault::holdStore("/upload").where("filesize", "5"));
    ServerTestClient::Reply first;
    std::thread held([&] {
        ServerTestClient own = client;
        first = uploadTo(own, "w.bin", "first", "2021-06-07%2012%3A34%3A56");
    });
    // Without this wait the second save could reach the server before the first, and the test
    // would no longer show a late store. The thread writes its reply into first, which is read
    // only after the join.
    ASSERT_TRUE(server.faults().waitForHeldStores(1, 10000));
    FerryTest::TreeItem item;
    EXPECT_FALSE(server.item("alice", "/alice/w.bin", item)) << "stored before its release";

    // The second save arrives, is stored and answered while the first waits.
    const auto second = uploadTo(client, "w.bin", "second!", "2021-06-07%2012%3A34%3A57");
    EXPECT_NE(std::string::npos, second.body.find("Succeeded")) << second.body;
    std::string content;
    ASSERT_TRUE(server.readFile("alice", "/alice/w.bin", content));
    EXPECT_EQ("second!", content);
    EXPECT_EQ(1, server.faults().heldStores());

    // Released through the admin endpoint, as a standalone server's user would.
    EXPECT_EQ("1", ServerTestClient::records(admin.get("/admin/heldstores?token=s3cret").body, "command")[0]["message"]);
    EXPECT_EQ("1", ServerTestClient::records(admin.post("/admin/releasestores", "token=s3cret").body,
                                             "command")[0]["message"]);
    held.join();
    EXPECT_NE(std::string::npos, first.body.find("Succeeded")) << first.body;
    ASSERT_TRUE(server.readFile("alice", "/alice/w.bin", content));
    EXPECT_EQ("first", content);
    ASSERT_TRUE(server.item("alice", "/alice/w.bin", item));
    // This is 12:34:56 UTC, the date sent with the first save and one second older than the
    // second's. The late store replaces the file even though its date is the earlier one.
    EXPECT_EQ(1623069296, item.modified);
    EXPECT_EQ(0, server.faults().heldStores());
    EXPECT_EQ(0u, server.faults().pending());
}

TEST_F(TestServerStoreLate, AStoreLateByItsTimeAndAHeldOneEndedByTheStop)
{
    auto added = ServerTestClient::records(
        admin.post("/admin/fault", "token=s3cret&path=%2Fupload&kind=storelate&storems=300").body, "command");
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ("1", added[0]["result"]);
    Poco::Stopwatch watch;
    watch.start();
    const auto late = uploadTo(client, "late.bin", "late", "");
    // The answer to a late store comes after the store itself, so timing the upload alone is
    // enough.
    EXPECT_GE(watch.elapsed(), 300000);
    EXPECT_NE(std::string::npos, late.body.find("Succeeded")) << late.body;
    std::string content;
    EXPECT_TRUE(server.readFile("alice", "/alice/late.bin", content));

    // A store held when the server stops ends with the stop, stored or not,
    // and the stop does not wait for a release.
    server.addFault(Fault::holdStore("/upload"));
    std::thread held([&] {
        ServerTestClient own = client;
        // The reply is ignored because the stop may end this upload either way.
        uploadTo(own, "never.bin", "never", "");
    });
    ASSERT_TRUE(server.faults().waitForHeldStores(1, 10000));
    // The stop has to come before the join: nobody releases this store, so the thread would
    // otherwise keep waiting for its answer.
    server.stop();
    held.join();
    EXPECT_EQ(0, server.faults().heldStores());
}

// A piece of a chunked upload held: nothing of the file is the server's
// until the piece that completes it, which goes only after the held one.
TEST_F(TestServerStoreLate, AHeldPieceKeepsItsUploadWaiting)
{
    const std::string boundary = "---------------------------248221545120005";
    // Sends one piece of a six-byte file. offset says where the piece belongs and complete marks
    // the last one, while filesize stays 6, the size of the whole file rather than of the piece.
    // The client is a parameter so that the held piece can go out on a thread's own copy.
    auto piece = [&](ServerTestClient& own, long offset, const std::string& data, bool last) {
        const std::string body = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"p.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 data + "\r\n--" + boundary + "--\r\n";
        return own.post("/upload?appname=sync&path=%2Falice&expandzip=0&offset=" + std::to_string(offset) +
                            "&complete=" + (last ? "1" : "0") + "&date=&overwrite=1&filesize=6",
                        body, "multipart/form-data; boundary=" + boundary);
    };
    // Only the middle piece starts at offset 2, so the pieces at 0 and 4 pass.
    server.addFault(Fault::holdStore("/upload").where("offset", "2"));
    ASSERT_NE(std::string::npos, piece(client, 0, "ab", false).body.find("Succeeded"));
    ServerTestClient::Reply second;
    std::thread held([&] {
        ServerTestClient own = client;
        second = piece(own, 2, "cd", false);
    });
    ASSERT_TRUE(server.faults().waitForHeldStores(1, 10000));
    FerryTest::TreeItem item;
    EXPECT_FALSE(server.item("alice", "/alice/p.bin", item));
    EXPECT_EQ(1, server.faults().releaseHeldStores());
    // Joining here makes sure the middle piece has been answered before the completing one is
    // sent; otherwise the file could be completed without "cd".
    held.join();
    EXPECT_NE(std::string::npos, second.body.find("Succeeded")) << second.body;
    ASSERT_NE(std::string::npos, piece(client, 4, "ef", true).body.find("Succeeded"));
    std::string content;
    ASSERT_TRUE(server.readFile("alice", "/alice/p.bin", content));
    EXPECT_EQ("abcdef", content);
}

namespace {

ServerTestClient::Reply removeItem(ServerTestClient& client, const std::string& folder, const std::string& name)
{
    return client.post("/app/explorer/deletefile",
                       "path=" + ServerTestClient::encode(folder) + "&name=" + ServerTestClient::encode(name));
}

// The text for an empty answer is neither "1" nor "0", so a missing record shows up as a failed
// comparison instead of an access past the end of the list.
std::string resultOf(const ServerTestClient::Reply& reply)
{
    auto records = ServerTestClient::records(reply.body, "command");
    return records.empty() ? "<no record>" : records[0]["result"];
}

} // namespace

// A removal answered as done and carried out only once released: what was
// stored into the folder meanwhile goes with it, as on a busy server.
TEST_F(TestServerStoreLate, AHeldRemovalTakesWhatWasStoredMeanwhile)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/d1/old.txt", "old"));
    // This name begins with the folder's own path, "/alice/d1", without lying inside the folder. A
    // removal that compared bare prefixes would take it too.
    ASSERT_TRUE(server.putFile("alice", "/alice/d1x.txt", "beside"));
    server.addFault(Fault::holdRemoval("/app/explorer/deletefile").where("name", "d1"));
    // No thread is needed here, unlike for a held upload: the removal is answered at once and
    // waits on its own afterwards.
    EXPECT_EQ("1", resultOf(removeItem(client, "/alice", "d1")));
    ASSERT_TRUE(server.faults().waitForHeldStores(1, 10000));
    FerryTest::TreeItem item;
    EXPECT_TRUE(server.item("alice", "/alice/d1/old.txt", item)) << "removed before its release";

    ASSERT_TRUE(server.putFile("alice", "/alice/d1/d2/new.txt", "new"));
    EXPECT_EQ(1, server.faults().releaseHeldStores());
    // No answer marks the end of a late removal, so the test has to wait for it before looking at
    // the tree.
    ASSERT_TRUE(server.faults().waitForLateChanges(10000));
    for (const char* gone : {"/alice/d1", "/alice/d1/old.txt", "/alice/d1/d2", "/alice/d1/d2/new.txt"})
        EXPECT_FALSE(server.item("alice", gone, item)) << gone;
    EXPECT_TRUE(server.item("alice", "/alice/d1x.txt", item));
    EXPECT_EQ(0u, server.faults().pending());
}

// By its time, set through the admin endpoint; an item that is not there is
// refused at once and nothing waits; a held removal still waiting at the
// stop is dropped, and the stop does not wait for a release.
TEST_F(TestServerStoreLate, ARemovalLateByItsTimeAndAHeldOneDroppedByTheStop)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/late.txt", "late"));
    // times=2 covers both removals that follow, the refused one and the one for late.txt.
    auto added = ServerTestClient::records(
        admin.post("/admin/fault",
                   "token=s3cret&path=%2Fapp%2Fexplorer%2Fdeletefile&kind=removelate&storems=300&times=2")
            .body,
        "command");
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ("1", added[0]["result"]);
    EXPECT_EQ("0", resultOf(removeItem(client, "/alice", "nothing.txt")));
    // A timeout of 0 succeeds only if nothing is outstanding, which shows that the refused removal
    // left nothing waiting.
    EXPECT_TRUE(server.faults().waitForLateChanges(0));
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_EQ("1", resultOf(removeItem(client, "/alice", "late.txt")));
    ASSERT_TRUE(server.faults().waitForLateChanges(10000));
    // Measured after the late change, not after the answer, since the answer does not wait for the
    // 300 ms.
    EXPECT_GE(watch.elapsed(), 300000);
    FerryTest::TreeItem item;
    EXPECT_FALSE(server.item("alice", "/alice/late.txt", item));

    ASSERT_TRUE(server.putFile("alice", "/alice/kept.txt", "kept"));
    server.addFault(Fault::holdRemoval("/app/explorer/deletefile"));
    EXPECT_EQ("1", resultOf(removeItem(client, "/alice", "kept.txt")));
    ASSERT_TRUE(server.faults().waitForHeldStores(1, 10000));
    server.stop();
    EXPECT_EQ(0, server.faults().heldStores());
    // The tree can still be asked directly after the stop, and it shows the file the dropped
    // removal would have taken.
    EXPECT_TRUE(server.item("alice", "/alice/kept.txt", item));
}

// An answer held back once it is made tells what was so when it was made:
// a file stored at the removed path meanwhile stands after "Deleted" came.
TEST_F(TestServerStoreLate, AnAnswerHeldAfterItIsMadeTellsWhatWasThen)
{
    ASSERT_TRUE(server.putFile("alice", "/alice/w.txt", "old"));
    FerryTest::HandlerRegistry::Route original;
    // Keeps a copy of the endpoint's route, because the add below puts a wrapper in its place
    // under the same path.
    ASSERT_TRUE(server.handlers().find("/app/explorer/deletefile", original));
    server.handlers().add(
        "/app/explorer/deletefile",
        [this, original](FerryTest::Exchange& exchange) {
            // Set before the original handler runs, but called once the answer is made. The order
            // is: "old" is removed, the answer with result "1" is made, "new" is stored, and then
            // the answer goes out. If the wait ran before the removal, "new" would be removed as
            // well and the read below would fail.
            exchange.setAnswerWait([this] { server.putFile("alice", "/alice/w.txt", "new"); });
            original.handler(exchange);
        },
        original.needsSession);
    EXPECT_EQ("1", resultOf(removeItem(client, "/alice", "w.txt")));
    std::string content;
    ASSERT_TRUE(server.readFile("alice", "/alice/w.txt", content));
    EXPECT_EQ("new", content);
}
