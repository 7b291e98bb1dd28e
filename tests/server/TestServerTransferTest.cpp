/*
 * Sends files to a TestServer and compares what comes back byte for byte. multipart wraps a slice
 * of generated data in a form body, the fixture's helpers post it or fetch it with a client, and
 * succeeded reads the verdict from the reply text. An upload in pieces runs in offset order from
 * 0, and the file appears only once the piece marked complete is taken. Some tests also change the
 * server through its own methods, setting faults, permissions, redirects or the way pieces are
 * gathered.
 */
#include "server/ServerTestClient.h"
#include "server/TestServer.h"
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

using FerryTest::Fault;
using FerryTest::ServerTestClient;
using FerryTest::TestServer;
using FerryTest::TreeItem;

namespace {

// multipart writes this into the body and the requests name it in their Content-Type, so both must
// use the same text.
const std::string BOUNDARY = "---------------------------248221545120005";

// Builds a form body whose single file part holds the given slice of data; the defaults take all
// of it.
std::string multipart(const std::string& fileName, const std::string& data, std::size_t from = 0,
                      std::size_t length = std::string::npos)
{
    // from must not exceed data.size(), or the unsigned subtraction wraps. With 45000000 bytes,
    // from 41943040 and length 20971520, the length shrinks to 3056960.
    length = std::min(length, data.size() - from);
    std::string body = "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" +
                       fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The 100 spare bytes leave room for the closing boundary, so a large slice need not be moved
    // again when that is added.
    body.reserve(body.size() + length + 100);
    body.append(data, from, length);
    body += "\r\n--" + BOUNDARY + "--\r\n";
    return body;
}

// Bytes that differ at every position, made quickly.
std::string pattern(std::size_t size)
{
    std::string data(size, '\0');
    // The fixed seed makes the data repeatable: pattern(1000) equals the first 1000 bytes of
    // pattern(3000).
    unsigned int x = 12345;
    for (std::size_t i = 0; i < size; ++i)
    {
        // Unsigned arithmetic may wrap here. The low bits of such a generator repeat after short
        // periods, which taking the top byte avoids.
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

// gtest builds the fixture anew for each test, so no files, faults or settings carry over from one
// test to the next.
class TestServerTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.addAccount("alice", "pw");
        // A fatal failure here keeps the test body from running without a session.
        ASSERT_TRUE(client.login("alice", "pw"));
    }

    // query is appended as it stands, so it must start with an ampersand and be escaped already.
    ServerTestClient::Reply upload(const std::string& query, const std::string& body)
    {
        return client.post("/upload?appname=sync&path=%2Falice%2FDocs&expandzip=0" + query, body,
                           "multipart/form-data; boundary=" + BOUNDARY);
    }

    // The verdict comes from the body and not from the status: either word counts, anywhere in the
    // text, in exactly this spelling.
    static bool succeeded(const ServerTestClient::Reply& reply)
    {
        return reply.body.find("Succeeded") != std::string::npos || reply.body.find("OK") != std::string::npos;
    }

    // An empty range sends no Range header. name goes into the query unescaped, so it may hold
    // only characters that need no escaping.
    ServerTestClient::Reply download(const std::string& name, const std::string& range = std::string())
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!range.empty()) headers.emplace_back("Range", range);
        return client.get("/core/downloadfile?filepath=%2Falice%2FDocs&filename=" + name + "&app=sync&redirect=1",
                          headers);
    }

    // The piece of 1000 bytes at offset of data sent as /alice/Docs/f.bin.
    static ServerTestClient::Reply piece(ServerTestClient& from, const std::string& data, std::size_t offset)
    {
        // For 3000 bytes, offsets 0 and 1000 send complete=0, and offset 2000 sends complete=1
        // because 2000 + 1000 reaches the size.
        const bool last = offset + 1000 >= data.size();
        return from.post("/upload?appname=sync&path=%2Falice%2FDocs&expandzip=0&offset=" + std::to_string(offset) +
                             "&complete=" + (last ? "1" : "0") + "&date=&overwrite=1&filesize=" +
                             std::to_string(data.size()),
                         multipart("f.bin", data, offset, 1000), "multipart/form-data; boundary=" + BOUNDARY);
    }

    // server must stay declared before client: members are initialised in this order, and client
    // needs server.url().
    TestServer server;
    ServerTestClient client{server.url()};
};

} // namespace

TEST_F(TestServerTransfer, WholeUploadThenDownloadGivesTheSameBytes)
{
    ASSERT_TRUE(server.makeFolder("alice", "/alice/Docs"));
    // Data that nearly holds the boundary must survive untouched.
    std::string data = pattern(700000) + "\r\n--" + BOUNDARY.substr(0, 20) + pattern(1000) + "\r\n-";
    auto reply = upload("&date=2021-06-07%2012%3A34%3A56&overwrite=1&filesize=" + std::to_string(data.size()),
                        multipart("a.bin", data));
    ASSERT_TRUE(succeeded(reply)) << reply.body;

    TreeItem item;
    ASSERT_TRUE(server.item("alice", "/alice/Docs/a.bin", item));
    EXPECT_EQ(static_cast<long long>(data.size()), item.size);
    // The uploaded date read as UTC: midnight of 2021-06-07 is 1623024000, and 12:34:56 adds 45296
    // seconds.
    EXPECT_EQ(1623069296, item.modified);
    auto got = download("a.bin");
    EXPECT_EQ(200, got.status);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of some 700000 bytes.
    EXPECT_TRUE(got.body == data);

    std::string empty;
    ASSERT_TRUE(succeeded(upload("&date=&overwrite=1&filesize=0", multipart("empty.txt", empty))));
    EXPECT_EQ(0u, download("empty.txt").body.size());

    // The file's own path in "filepath", its name repeated in "filename".
    auto byFullPath = client.get("/core/downloadfile?filepath=%2Falice%2FDocs%2Fa.bin&filename=a.bin&redirect=1");
    EXPECT_EQ(200, byFullPath.status);
    EXPECT_TRUE(byFullPath.body == data);
    // The end of the path and filename must agree; a.bin exists, but asking for it as b.bin gives
    // 404.
    EXPECT_EQ(404, client.get("/core/downloadfile?filepath=%2Falice%2FDocs%2Fa.bin&filename=b.bin").status);
}

TEST_F(TestServerTransfer, ChunkedUploadInThreePieces)
{
    ASSERT_TRUE(server.makeFolder("alice", "/alice/Docs"));
    // This makes offsets 0, 20971520 and 41943040, the last piece holding the remaining 3056960
    // bytes. The local piece is a size and hides the fixture's helper of that name.
    const std::size_t size = 45000000, piece = 20971520;
    std::string data = pattern(size);
    for (std::size_t offset = 0; offset < size; offset += piece)
    {
        bool last = offset + piece >= size;
        auto reply = upload("&offset=" + std::to_string(offset) + "&complete=" + (last ? "1" : "0") +
                                "&date=2021-06-07%2012%3A34%3A56&overwrite=1&filesize=" + std::to_string(size),
                            multipart("big.bin", data, offset, piece));
        ASSERT_TRUE(succeeded(reply)) << offset << " " << reply.body;
        TreeItem item;
        // The file must be absent after the first two pieces and present after the third, so a
        // half-sent upload never shows under its name.
        EXPECT_EQ(last, server.item("alice", "/alice/Docs/big.bin", item)) << offset;
    }
    EXPECT_EQ(static_cast<Poco::File::FileSize>(size), Poco::File(server.diskPath("alice", "/alice/Docs/big.bin")).getSize());
    auto whole = download("big.bin");
    ASSERT_EQ(size, whole.body.size());
    EXPECT_TRUE(whole.body == data);
}

TEST_F(TestServerTransfer, ChunkedUploadRefusesAGapAndRestartsFromZero)
{
    ASSERT_TRUE(server.makeFolder("alice", "/alice/Docs"));
    std::string data = pattern(3000);
    // Unlike the fixture's piece, which this name hides, the caller chooses length and last, so a
    // piece can claim to be the final one after a gap.
    auto piece = [&](std::size_t offset, std::size_t length, bool last) {
        return upload("&offset=" + std::to_string(offset) + "&complete=" + (last ? "1" : "0") +
                          "&date=&overwrite=1&filesize=3000",
                      multipart("f.bin", data, offset, length));
    };
    ASSERT_TRUE(succeeded(piece(0, 1000, false)));
    // Only bytes 0 to 999 have arrived, so 1000 to 1999 would be missing; complete=1 must not turn
    // that into a file.
    auto gap = piece(2000, 1000, true);
    EXPECT_FALSE(succeeded(gap)) << gap.body;
    TreeItem item;
    EXPECT_FALSE(server.item("alice", "/alice/Docs/f.bin", item));

    // The second piece fails on the wire; the client starts again from 0.
    Fault drop = Fault::drop("/upload");
    // One upload passes before the fault strikes: the piece at 0 arrives and the one at 1000
    // fails. The uploads after that must succeed, so the fault has to be spent by then.
    drop.skip = 1;
    server.addFault(drop);
    ASSERT_TRUE(succeeded(piece(0, 1000, false)));
    EXPECT_TRUE(piece(1000, 1000, false).failed);
    // A piece at 0 has to discard the 1000 bytes gathered before it, or the pieces that follow
    // would not fit.
    ASSERT_TRUE(succeeded(piece(0, 1000, false)));
    ASSERT_TRUE(succeeded(piece(1000, 1000, false)));
    ASSERT_TRUE(succeeded(piece(2000, 1000, true)));
    EXPECT_TRUE(download("f.bin").body == data);

    // A total that differs from the announced size is refused.
    auto shortUpload = upload("&date=&overwrite=1&filesize=10", multipart("g.bin", "123"));
    EXPECT_FALSE(succeeded(shortUpload));
}

// Two devices of one account send the same file in pieces at once, their
// pieces taking turns. Gathered per session, each upload gathers its own
// pieces: what lands is one device's file whole, never the start of one and
// the rest of the other. Gathered by folder and name, as a server whose
// pieces carry no upload id does, the second device's first piece starts the
// file anew; the first device's next piece fits the offset and is taken, the
// second's does not, and the first device's last piece completes a file
// that neither device sent.
TEST_F(TestServerTransfer, PiecesOfTwoSessionsSendingOneFile)
{
    using Gathering = FerryTest::ServerState::PieceGathering;
    ASSERT_TRUE(server.makeFolder("alice", "/alice/Docs"));
    ServerTestClient other{server.url()};
    ASSERT_TRUE(other.login("alice", "pw"));
    const std::string mine = pattern(3000);
    const std::string theirs = std::string(3000, 'x');
    struct Row
    {
        const char* name;
        Gathering gathering;
        // The answers to the pieces, in turn: mine at 0, theirs at 0, mine at
        // 1000, theirs at 1000, mine at 2000 (the last), theirs at 2000.
        bool taken[6];
        // What the server holds once my last piece was taken.
        std::string afterMine;
        // What it holds at the end.
        std::string atTheEnd;
        // A refusal's reason, when one is expected.
        const char* refusal;
    };
    // By name, the received count is 1000 after my first piece, 1000 again after their restart and
    // 2000 after my second. Their piece at 1000 is then refused, and mine at 2000 completes the
    // file: their first 1000 bytes, then my last 2000.
    const Row rows[] = {
        {"per session", Gathering::PerSession, {true, true, true, true, true, true}, mine, theirs, ""},
        {"by name", Gathering::ByName, {true, true, true, false, true, false},
         theirs.substr(0, 1000) + mine.substr(1000), theirs.substr(0, 1000) + mine.substr(1000),
         "unexpected offset 1000 (2000 bytes received)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        server.setPieceGathering(row.gathering);
        // Clears the previous row's file, so the checks below see only what this row produced.
        server.removeItem("alice", "/alice/Docs/f.bin");
        int turn = 0;
        std::string refused;
        // With the clients in the inner loop, my pieces get even turns and theirs odd ones; their
        // piece at 1000 is turn 3.
        for (std::size_t offset : {0, 1000, 2000})
            for (ServerTestClient* from : {&client, &other})
            {
                const ServerTestClient::Reply reply = piece(*from, from == &client ? mine : theirs, offset);
                EXPECT_EQ(row.taken[turn], succeeded(reply)) << "piece " << turn << ": " << reply.body;
                // Keeps the first refusal only. By name another follows at turn 5, with a
                // different offset.
                if (!succeeded(reply) && refused.empty())
                    refused = reply.body;
                if (from == &client && offset == 2000)
                {
                    // This must be read before the other client sends its last piece, which per
                    // session replaces the file with theirs.
                    EXPECT_TRUE(download("f.bin").body == row.afterMine);
                }
                ++turn;
            }
        EXPECT_TRUE(download("f.bin").body == row.atTheEnd);
        EXPECT_NE(std::string::npos, refused.find(row.refusal)) << refused;
    }
}

// An upload cut between its pieces (its client stopped) is sent again from
// its first piece after the client logged in anew: the pieces of the cut one
// go, and no piece file is left once the file is on the server. Another
// device's upload of the same file going on meanwhile keeps its pieces.
TEST_F(TestServerTransfer, AnUploadSentAgainAfterANewLoginLeavesNoPiecesBehind)
{
    using Gathering = FerryTest::ServerState::PieceGathering;
    ASSERT_TRUE(server.makeFolder("alice", "/alice/Docs"));
    const std::string data = pattern(3000);
    const std::string theirs = std::string(3000, 'x');
    const std::string files = server.diskPath("alice", "/alice");
    // The pieces lie beside the files tree: a disk path such as /tmp/t/files/alice gives
    // /tmp/t/uploads.
    const std::string uploads = files.substr(0, files.rfind("/files/")) + "/uploads";
    // Counts all entries in the directory, whichever session or file they belong to.
    auto pieceFiles = [&] {
        std::size_t count = 0;
        for (Poco::DirectoryIterator it(uploads), end; it != end; ++it)
            ++count;
        return count;
    };
    for (const Gathering gathering : {Gathering::PerSession, Gathering::ByName})
    {
        SCOPED_TRACE(gathering == Gathering::ByName ? "by name" : "per session");
        server.setPieceGathering(gathering);
        ServerTestClient before{server.url()};
        ASSERT_TRUE(before.login("alice", "pw", "device-1"));
        ASSERT_TRUE(succeeded(piece(before, data, 0)));
        ASSERT_TRUE(succeeded(piece(before, data, 1000)));
        // Two pieces, one file on disk: an upload's later pieces join its first instead of getting
        // files of their own.
        ASSERT_EQ(1u, pieceFiles());

        // The same device after a restart: a new session.
        ServerTestClient after{server.url()};
        // The earlier client never logs out. The server learns that its upload is over only from
        // this login under the same device name and from the new piece at 0.
        ASSERT_TRUE(after.login("alice", "pw", "device-1"));
        for (std::size_t offset : {0, 1000, 2000})
            ASSERT_TRUE(succeeded(piece(after, data, offset))) << offset;
        EXPECT_TRUE(download("f.bin").body == data);
        EXPECT_EQ(0u, pieceFiles());
    }

    // Per session, another device's upload of the file meanwhile goes on.
    server.setPieceGathering(Gathering::PerSession);
    ServerTestClient device2{server.url()};
    ASSERT_TRUE(device2.login("alice", "pw", "device-2"));
    ServerTestClient device1{server.url()};
    ASSERT_TRUE(device1.login("alice", "pw", "device-1"));
    // These 1000 bytes must outlive the whole upload by device1, or the piece at 1000 below would
    // not fit. device2 finishes last, so its bytes are the ones that stay.
    ASSERT_TRUE(succeeded(piece(device2, theirs, 0)));
    for (std::size_t offset : {0, 1000, 2000})
        ASSERT_TRUE(succeeded(piece(device1, data, offset))) << offset;
    ASSERT_TRUE(succeeded(piece(device2, theirs, 1000)));
    ASSERT_TRUE(succeeded(piece(device2, theirs, 2000)));
    EXPECT_TRUE(download("f.bin").body == theirs);
    EXPECT_EQ(0u, pieceFiles());
}

TEST_F(TestServerTransfer, UploadRefusals)
{
    ASSERT_TRUE(server.makeFolder("alice", "/alice/Docs"));
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/keep.txt", "old"));
    // The content type belongs to the case because one of them leaves the boundary out, so the
    // loop posts directly instead of through upload.
    struct Case
    {
        std::string name, query, contentType, body;
    } cases[] = {
        {"no overwrite", "&date=&overwrite=0&filesize=3", "multipart/form-data; boundary=" + BOUNDARY,
         multipart("keep.txt", "new")},
        {"no boundary", "&date=&overwrite=1&filesize=3", "multipart/form-data", multipart("x.txt", "new")},
        {"cut body", "&date=&overwrite=1&filesize=3", "multipart/form-data; boundary=" + BOUNDARY,
         multipart("x.txt", "new").substr(0, 150)},
        {"escaping name", "&date=&overwrite=1&filesize=3", "multipart/form-data; boundary=" + BOUNDARY,
         multipart("..", "new")},
    };
    // The body cut at 150 bytes ends before its closing boundary, and the name ".." would lead out
    // of the folder.
    for (const Case& c : cases)
    {
        auto reply = client.post("/upload?appname=sync&path=%2Falice%2FDocs&expandzip=0" + c.query, c.body, c.contentType);
        EXPECT_FALSE(succeeded(reply)) << c.name << ": " << reply.body;
    }
    // The folder Nope was not created beforehand, and an upload must not create it.
    auto missing = client.post("/upload?appname=sync&path=%2Falice%2FNope&expandzip=0&filesize=1",
                               multipart("x", "1"), "multipart/form-data; boundary=" + BOUNDARY);
    EXPECT_FALSE(succeeded(missing));
    std::string content;
    // The replies alone would not show whether a refused upload had touched the existing file.
    ASSERT_TRUE(server.readFile("alice", "/alice/Docs/keep.txt", content));
    EXPECT_EQ("old", content);

    // The message holds both words that succeeded looks for, so the check passes only if the reply
    // does not carry them as given.
    server.addFault(Fault::refuse("/upload", "Refused: quota OK? Succeeded?"));
    EXPECT_FALSE(succeeded(upload("&date=&overwrite=1&filesize=1", multipart("y", "1"))));
}

TEST_F(TestServerTransfer, DownloadRangesAndStatuses)
{
    std::string data = pattern(5000);
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/r.bin", data));
    // from and length cut the expected body out of data; the 416 row has length 0 and so expects
    // an empty body.
    struct Case
    {
        std::string range;
        int status;
        std::size_t from, length;
        std::string contentRange;
    } cases[] = {
        {"bytes=1000-1999", 206, 1000, 1000, "bytes 1000-1999/5000"},
        {"bytes=1000-", 206, 1000, 4000, "bytes 1000-4999/5000"},
        {"bytes=-100", 206, 4900, 100, "bytes 4900-4999/5000"},
        {"bytes=4000-9999", 206, 4000, 1000, "bytes 4000-4999/5000"},
        {"bytes=5000-", 416, 0, 0, "bytes */5000"},
        {"", 200, 0, 5000, ""},
    };
    // The last valid index is 4999. The final 100 bytes therefore start at 4900, an end of 9999 is
    // pulled back to 4999, and a start of 5000 already lies past the end.
    for (const Case& c : cases)
    {
        auto reply = download("r.bin", c.range);
        EXPECT_EQ(c.status, reply.status) << c.range;
        EXPECT_TRUE(reply.body == data.substr(c.from, c.length)) << c.range;
        EXPECT_EQ(c.contentRange, reply.header("Content-Range")) << c.range;
    }

    EXPECT_EQ(404, download("none.bin").status);
    server.setPermission("alice", "/alice/Docs", false, false);
    auto forbidden = download("r.bin");
    EXPECT_EQ(403, forbidden.status);
    EXPECT_FALSE(forbidden.body.empty());
    // With the permission back, the 401 below can only come from the missing login.
    server.setPermission("alice", "/alice/Docs", true, true);

    ServerTestClient stranger(server.url());
    auto unauthorised = stranger.get("/core/downloadfile?filepath=%2Falice%2FDocs&filename=r.bin&redirect=1");
    EXPECT_EQ(401, unauthorised.status);
}

TEST_F(TestServerTransfer, OneHopRedirect)
{
    std::string data = pattern(4096);
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/r.bin", data));
    server.setDownloadRedirect(true);
    // The client hands back the 302 itself instead of following it, so both hops can be checked
    // one by one.
    auto first = download("r.bin");
    ASSERT_EQ(302, first.status);
    std::string location = first.header("Location");
    ASSERT_EQ(0u, location.find(server.url() + "/dl/"));

    ServerTestClient elsewhere(server.url());   // the target needs no session
    // Location is an absolute URL, while get takes a path, so the server's own prefix is cut off.
    // The range must work on the second hop too: from byte 96, 4000 of the 4096 bytes remain.
    auto second = elsewhere.get(location.substr(server.url().size()), {{"Range", "bytes=96-"}});
    EXPECT_EQ(206, second.status);
    EXPECT_TRUE(second.body == data.substr(96));
    EXPECT_EQ(404, elsewhere.get("/dl/unknown").status);
}

TEST_F(TestServerTransfer, CutDownloadStopsAfterTheAskedBytes)
{
    std::string data = pattern(300000);
    ASSERT_TRUE(server.putFile("alice", "/alice/Docs/c.bin", data));
    server.addFault(Fault::cut("/core/downloadfile", 123457));
    auto cut = download("c.bin");
    EXPECT_TRUE(cut.failed);
    // The status line arrives before the cut, so a broken download still reports 200; only failed
    // and the body's length tell it from a whole one.
    EXPECT_EQ(200, cut.status);
    EXPECT_EQ(123457u, cut.body.size());
    EXPECT_TRUE(cut.body == data.substr(0, 123457));
    // The fault strikes once, so the same request now brings all 300000 bytes.
    EXPECT_TRUE(download("c.bin").body == data);
}
