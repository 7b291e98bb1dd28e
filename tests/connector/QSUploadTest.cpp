// Uploads against the loopback server: the multipart layout and its length,
// pieces with offsets, completion flag and progress, the success rule, files
// that change while they are sent, cancellation, the upload limit and the
// connection kept from one transfer to the next.
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <gtest/gtest.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/HTTPServerResponse.h>
#include "connector/QSTransferFixture.h"
#include "connector/StrayBytesServer.h"
#include "connector/RequestAbort.h"
#include "server/Exchange.h"
#include "support/LogCapture.h"

using namespace FerryTest;
using Quellstor::QSConnector;

namespace {

const long PIECE = 20971520;

class QSUpload : public QSTransferFixture
{
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        dir.write(name, content);
        return dir / name;
    }

    bool upload(const std::string& path, const std::string& nameSource = std::string())
    {
        errMsg.clear();
        return connector->uploadFile(folder, path, errMsg, "sync", -1, nameSource);
    }

    bool chunked(const std::string& path, long piece = PIECE, const std::string& original = std::string(),
                 const std::string& date = std::string())
    {
        errMsg.clear();
        return connector->chunkedUploadFile(folder, path, errMsg, cancel, "sync", piece, date, original);
    }

    std::vector<RecordedRequest> uploads() { return server.recorder().forPath("/upload"); }

    // Takes what an earlier refill left over, so that the next upload waits for the limiter.
    static void drainUploadBudget()
    {
        try
        {
            limiter().reserveBW_upload(1 << 30, 1);
        }
        catch (const Poco::TimeoutException&)
        {
        }
    }

    std::string onServer(const std::string& name)
    {
        std::string content;
        return server.readFile(USER, folder + "/" + name, content) ? content : "<missing>";
    }

    // The boundary of a recorded request, checked for its shape: 27 dashes, 15 digits.
    static std::string boundaryOf(const RecordedRequest& request)
    {
        const std::string type = request.header("Content-Type");
        const std::string prefix = "multipart/form-data; boundary=";
        const std::string boundary = type.compare(0, prefix.size(), prefix) == 0 ? type.substr(prefix.size()) : "";
        EXPECT_EQ(42u, boundary.size()) << type;
        EXPECT_EQ(std::string(27, '-'), boundary.substr(0, 27)) << type;
        EXPECT_EQ(std::string::npos, boundary.find_first_not_of("0123456789", 27)) << type;
        return boundary;
    }

    static std::string layout(const std::string& boundary, const std::string& quotedName, const std::string& data)
    {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" + quotedName +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
    }

    std::string errMsg;
    Poco::Event cancel{Poco::Event::EVENT_MANUALRESET};
};

} // namespace

TEST_F(QSUpload, WholeFileLayoutAndLength)
{
    const std::string data = pattern(70000);
    const std::string path = write("report.bin", data);
    Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(1623069296));
    ASSERT_TRUE(upload(path)) << errMsg;
    EXPECT_EQ(data, onServer("report.bin"));

    ASSERT_EQ(1u, uploads().size());
    const RecordedRequest request = uploads()[0];
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("/upload?appname=sync&path=%2Fann%40example%2FDocs&expandzip=0&date=2021-06-07%2012%3A34%3A56"
              "&overwrite=1&filesize=70000",
              request.target);
    EXPECT_EQ(deviceInfo(true), request.header("Device-Info"));
    const std::string boundary = boundaryOf(request);
    EXPECT_EQ(std::to_string(200 + 10 + 70000), request.header("Content-Length"));
    EXPECT_EQ(layout(boundary, "report.bin", data), request.body);

    // Every request draws its own boundary.
    ASSERT_TRUE(upload(path)) << errMsg;
    EXPECT_NE(boundary, boundaryOf(uploads().back()));
}

TEST_F(QSUpload, TheTimingLinesNameTheFileOnTheServer)
{
    LogCapture log({"root"});
    ASSERT_TRUE(upload(write("whole.txt", "abc"))) << errMsg;
    ASSERT_TRUE(chunked(write("pieces.bin", pattern(5000)), 2048)) << errMsg;
    EXPECT_EQ(1, log.count("uploadFile : " + folder + "/whole.txt Elapsed time = ")) << folder;
    EXPECT_EQ(1, log.count("chunkedUploadFile : " + folder + "/pieces.bin Elapsed time = ")) << folder;
}

TEST_F(QSUpload, FileNameIsQuotedInThePartHeader)
{
    const std::string path = write("plain.txt", "abc");
    struct Case
    {
        const char* nameSource;
        const char* quoted;
        const char* stored;
    } cases[] = {
        {"C:\\Users\\ann\\say \"hi\".txt", "say \\\"hi\\\".txt", "say \"hi\".txt"},
        {"dir/sub/plain name.txt", "plain name.txt", "plain name.txt"},
        // A line break cannot end the header line and start one of its own.
        {"dir/two\r\nX-Part: injected.txt", "two%0D%0AX-Part: injected.txt", "two%0D%0AX-Part: injected.txt"},
        {"cr\ronly\nlf.txt", "cr%0Donly%0Alf.txt", "cr%0Donly%0Alf.txt"},
    };
    for (const Case& c : cases)
    {
        server.recorder().clear();
        ASSERT_TRUE(upload(path, c.nameSource)) << errMsg;
        const RecordedRequest request = uploads()[0];
        const std::string quoted = c.quoted;
        EXPECT_EQ(layout(boundaryOf(request), quoted, "abc"), request.body);
        EXPECT_EQ(std::to_string(200 + quoted.size() + 3), request.header("Content-Length"));
        EXPECT_EQ("abc", onServer(c.stored));
    }
}

TEST_F(QSUpload, LargeFileGoesInThreePieces)
{
    const long size = 45000000;
    const std::string path = dir / "big.bin";
    const std::map<long, char> markers = {
        {0, 'a'}, {PIECE - 1, 'b'}, {PIECE, 'c'}, {2 * PIECE - 1, 'd'}, {2 * PIECE, 'e'}, {size - 1, 'f'}};
    {
        // Sparse, with a marker byte on each side of each piece border.
        std::fstream file(path, std::ios::out | std::ios::binary);
        for (const auto& marker : markers)
        {
            file.seekp(marker.first);
            file.put(marker.second);
        }
    }
    ASSERT_EQ(size, sizeOf(path));

    std::vector<std::string> progress;
    std::vector<std::map<std::string, int>> lists;
    connector->registerUploadProgressCallbackFunction([&](const std::string& text) {
        progress.push_back(text);
        std::map<std::string, int> list;
        connector->getCurrentUploadList(list);
        lists.push_back(list);
    });
    ASSERT_TRUE(chunked(path)) << errMsg;

    const std::string key = folder + "big.bin";
    EXPECT_EQ((std::vector<std::string>{"#RUNNING#NAME:" + key + "#PROGRESS:0", "#RUNNING#NAME:" + key + "#PROGRESS:46",
                                        "#RUNNING#NAME:" + key + "#PROGRESS:93",
                                        "#RUNNING#NAME:" + key + "#PROGRESS:100"}),
              progress);
    ASSERT_EQ(4u, lists.size());
    EXPECT_EQ(46, lists[1][key]);
    std::map<std::string, int> after;
    connector->getCurrentUploadList(after);
    EXPECT_TRUE(after.empty());

    const auto sent = uploads();
    ASSERT_EQ(3u, sent.size());
    const char* pieces[] = {"&offset=0&complete=0", "&offset=20971520&complete=0", "&offset=41943040&complete=1"};
    const long lengths[] = {PIECE, PIECE, 3056960};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NE(std::string::npos, sent[i].target.find(std::string("&expandzip=0") + pieces[i] + "&date="))
            << sent[i].target;
        EXPECT_NE(std::string::npos, sent[i].target.find("&overwrite=1&filesize=45000000"));
        EXPECT_EQ(std::to_string(200 + 7 + lengths[i]), sent[i].header("Content-Length"));
    }

    // The server put the pieces together at the right offsets.
    ASSERT_EQ(size, sizeOf(server.diskPath(USER, folder + "/big.bin")));
    Poco::FileInputStream stored(server.diskPath(USER, folder + "/big.bin"));
    for (const auto& marker : markers)
    {
        stored.seekg(marker.first);
        EXPECT_EQ(marker.second, stored.get()) << marker.first;
    }
}

TEST_F(QSUpload, FailedPieceStopsAndTheNextAttemptStartsOver)
{
    const std::string data = pattern(2500);
    const std::string path = write("p.bin", data);
    server.addFault([] {
        Fault fault = Fault::refuse("/upload", "Disk full");
        fault.skip = 1;
        return fault;
    }());
    EXPECT_FALSE(chunked(path, 1000));
    EXPECT_NE(std::string::npos, errMsg.find("Disk full")) << errMsg;
    EXPECT_EQ(2u, uploads().size());
    std::map<std::string, int> list;
    connector->getCurrentUploadList(list);
    EXPECT_TRUE(list.empty());

    server.recorder().clear();
    ASSERT_TRUE(chunked(path, 1000)) << errMsg;
    const auto sent = uploads();
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].target.find("&offset=0&complete=0"));
    EXPECT_NE(std::string::npos, sent[2].target.find("&offset=2000&complete=1"));
    EXPECT_EQ(data, onServer("p.bin"));
}

TEST_F(QSUpload, PiecesOfOneFileShareOneConnection)
{
    const std::string data = pattern(2500);
    const std::string path = write("k.bin", data);
    ASSERT_TRUE(chunked(path, 1000)) << errMsg;
    ASSERT_TRUE(chunked(path, 1000)) << errMsg;
    EXPECT_EQ(data, onServer("k.bin"));
    const auto sent = uploads();
    ASSERT_EQ(6u, sent.size());
    for (int i : {1, 2})
        EXPECT_EQ(sent[0].client, sent[i].client) << i;
    for (int i : {4, 5})
        EXPECT_EQ(sent[3].client, sent[i].client) << i;
    // The next upload opens a connection of its own.
    EXPECT_NE(sent[0].client, sent[3].client);
    for (const auto& request : sent)
        EXPECT_FALSE(request.hasHeader("Connection")) << request.header("Connection");

    // A server that closes after a piece gets the next one on a new connection.
    server.handlers().add("/upload", [](Exchange& ex) {
        ex.bodyText();
        ex.response().setKeepAlive(false);
        ex.sendCommand("1", "Upload Succeeded");
    });
    server.recorder().clear();
    ASSERT_TRUE(chunked(path, 1000)) << errMsg;
    const auto closing = uploads();
    ASSERT_EQ(3u, closing.size());
    EXPECT_NE(closing[0].client, closing[1].client);
    EXPECT_NE(closing[1].client, closing[2].client);
}

TEST_F(QSUpload, AKeptConnectionCarriesTheNextTransferAndNoRequestGoesTwice)
{
    const std::string data = pattern(30000);
    const std::string path = write("k.bin", data);
    auto clients = [this] { return clientsOf(uploads()); };

    // By default every upload has a connection of its own.
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_EQ(2u, clients().size());
    EXPECT_NE(clients()[0], clients()[1]);

    // Kept: whole uploads, the pieces of a chunked one and a download in
    // between all go over the one connection.
    connector->keepTransferConnection(true);
    server.recorder().clear();
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_TRUE(chunked(path, 12000)) << errMsg;
    std::string err;
    ASSERT_TRUE(connector->downloadFile(folder, "k.bin", dir / "back.bin", err, "sync", nullptr, -1, -1)) << err;
    EXPECT_EQ(data, dir.read("back.bin"));
    ASSERT_TRUE(upload(path)) << errMsg;
    EXPECT_EQ(data, onServer("k.bin"));
    const std::string first = requests().front().client;
    for (const RecordedRequest& request : requests())
        EXPECT_EQ(first, request.client) << request.target;
    EXPECT_EQ(5u, uploads().size());

    // A refusal read to its end leaves the connection usable.
    server.recorder().clear();
    server.addFault(Fault::refuse("/upload", "Quota"));
    EXPECT_FALSE(upload(path));
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_EQ(2u, clients().size());
    EXPECT_EQ(clients()[0], clients()[1]);

    // An upload whose request may have reached the server is never sent
    // again: not when the server closes before a byte of the answer, nor when
    // the answer is cut once it began. An answer not read to its end (too
    // long to take) leaves nothing for the next request to stumble on.
    for (const Fault& fault :
         {Fault::drop("/upload"), Fault::cut("/upload", 10),
          Fault::answer("/upload", 200, "Upload Succeeded" + std::string(70 * 1024, ' '))})
    {
        for (bool whole : {true, false})
        {
            ASSERT_TRUE(upload(path)) << errMsg;
            server.recorder().clear();
            server.addFault(fault);
            EXPECT_FALSE(whole ? upload(path) : chunked(path, 12000));
            EXPECT_EQ(1u, clients().size());
            // The failed upload kept nothing: the next one opens a new connection.
            ASSERT_TRUE(upload(path)) << errMsg;
            ASSERT_EQ(2u, clients().size());
            EXPECT_NE(clients()[0], clients()[1]);
        }
    }

    // An answer too long to take whose end is still on its way when the next
    // upload starts: its rest must not be read as the next answer.
    std::atomic<int> calls{0};
    server.handlers().add("/upload", [&calls](Exchange& ex) {
        ex.bodyText();
        if (calls++ > 0)
            return ex.sendCommand("1", "Upload Succeeded");
        const std::string head = "Upload Succeeded" + std::string(64 * 1024, ' ');
        const std::string rest(1000, 'x');
        ex.beginBody(200, static_cast<long long>(head.size() + rest.size()), "text/plain");
        ex.writeBody(head.data(), head.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ex.writeBody(rest.data(), rest.size());
    });
    server.recorder().clear();
    EXPECT_FALSE(upload(path));
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_EQ(2u, clients().size());
    EXPECT_NE(clients()[0], clients()[1]);

    // A copy opens its own connection; turned off, nothing is kept.
    server.recorder().clear();
    ASSERT_TRUE(upload(path)) << errMsg;
    QSConnector copy(*connector);
    ASSERT_TRUE(copy.uploadFile(folder, path, err, "sync", -1, "")) << err;
    connector->keepTransferConnection(false);
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_EQ(3u, clients().size());
    EXPECT_NE(clients()[0], clients()[1]);
    EXPECT_NE(clients()[0], clients()[2]);
}

TEST_F(QSUpload, AKeptConnectionTheServerClosedWhileIdleIsReplacedBeforeSending)
{
    const std::unique_ptr<TestServer> brief = quicklyClosingServer(100);
    const std::string data = pattern(2500);
    const std::string path = write("k.bin", data);
    // Idle for longer than the server keeps a connection.
    auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };

    ASSERT_TRUE(upload(path)) << errMsg;
    idle();
    ASSERT_TRUE(chunked(path, 1000)) << errMsg;
    idle();
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_TRUE(upload(path)) << errMsg;
    std::string stored;
    ASSERT_TRUE(brief->readFile(USER, folder + "/k.bin", stored));
    EXPECT_EQ(data, stored);
    // Every request went once; each idle pause cost a new connection.
    const auto sent = brief->recorder().forPath("/upload");
    ASSERT_EQ(6u, sent.size());
    EXPECT_NE(sent[0].client, sent[1].client);
    EXPECT_EQ(sent[1].client, sent[2].client);
    EXPECT_EQ(sent[1].client, sent[3].client);
    EXPECT_NE(sent[3].client, sent[4].client);
    EXPECT_EQ(sent[4].client, sent[5].client);
}

// An upload's answer followed by bytes nobody asked for leaves a connection
// that never carries another transfer: the next upload is confirmed by its
// own answer on a new connection, never by the stray bytes.
TEST_F(QSUpload, AKeptConnectionWithBytesAfterItsAnswerIsNeverReused)
{
    const std::string path = write("k.bin", pattern(3000));
    const std::string injected = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nFailed: injected";
    for (bool sameWrite : {true, false})
    {
        SCOPED_TRACE(sameWrite ? "in the same write as the answer" : "arriving just after the answer");
        StrayBytesServer raw(StrayBytesServer::answerWith("OK"));
        // Logged in at the test server, then sent to the bare one.
        config()["url"] = server.url();
        connector = loggedIn();
        config()["url"] = raw.url();
        connector->keepTransferConnection(true);
        if (sameWrite)
            raw.appendToNextAnswer(injected);
        ASSERT_TRUE(upload(path)) << errMsg;
        if (!sameWrite)
        {
            ASSERT_TRUE(raw.writeOnLastConnection(injected));
        }
        EXPECT_TRUE(upload(path)) << errMsg;
        EXPECT_TRUE(upload(path)) << errMsg;
        EXPECT_EQ((std::vector<int>{0, 1, 1}), raw.connectionOfEachRequest());
        connector.reset();
    }
}

TEST_F(QSUpload, AStopCutsAKeptConnection)
{
    struct Clear
    {
        ~Clear() { Quellstor::RequestAbort::clear(); }
    } clear;
    connector->keepTransferConnection(true);
    const std::string path = write("s.bin", "stop");
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_TRUE(chunked(path)) << errMsg;
    const std::string kept = uploads().back().client;

    Quellstor::RequestAbort::abortAll();
    server.recorder().clear();
    EXPECT_FALSE(upload(path));
    EXPECT_FALSE(chunked(path));
    EXPECT_TRUE(requests().empty());

    Quellstor::RequestAbort::clear();
    ASSERT_TRUE(upload(path)) << errMsg;
    ASSERT_EQ(1u, uploads().size());
    EXPECT_NE(kept, uploads()[0].client);
}

TEST_F(QSUpload, EmptyFilesStillReachTheServer)
{
    const std::string path = write("empty.txt", "");
    ASSERT_TRUE(chunked(path)) << errMsg;
    ASSERT_EQ(1u, uploads().size());
    EXPECT_NE(std::string::npos, uploads()[0].target.find("&offset=0&complete=1"));
    EXPECT_EQ("209", uploads()[0].header("Content-Length"));
    EXPECT_EQ("", onServer("empty.txt"));

    const std::string other = write("none.txt", "");
    ASSERT_TRUE(upload(other)) << errMsg;
    EXPECT_EQ("208", uploads().back().header("Content-Length"));
    EXPECT_EQ("", onServer("none.txt"));
}

TEST_F(QSUpload, SuccessNeedsA2xxStatusAndTheWord)
{
    const std::string path = write("s.txt", "s");
    struct Case
    {
        int status;
        const char* body;
        bool ok;
        const char* errMsg;
    } cases[] = {
        {200, "Upload Succeeded", true, ""},
        {201, "<result>OK</result>", true, ""},
        {500, "OK", false, "OK"},
        {200, "Nope\r\nnot stored\n", false, "Nopenot stored\n"},
        {200, "", false, "Failed: Upload not confirmed by the server (HTTP status 200)"},
        // "OK" counts only as a word of its own.
        {200, "Upload refused: TOKEN expired", false, "Upload refused: TOKEN expired"},
        {200, "OKAY?", false, "OKAY?"},
        {200, "BOOK", false, "BOOK"},
        {200, "OK", true, ""},
        {200, "status: OK.", true, ""},
        {200, "Piece 1 OK", true, ""},
    };
    for (const Case& c : cases)
    {
        for (bool whole : {true, false})
        {
            server.addFault(Fault::answer("/upload", c.status, c.body));
            EXPECT_EQ(c.ok, whole ? upload(path) : chunked(path)) << c.body;
            EXPECT_EQ(c.errMsg, errMsg) << c.body;
        }
    }
}

TEST_F(QSUpload, OversizedAnswerIsNoConfirmation)
{
    // The answer is read into memory: beyond 64 KiB it is no upload confirmation.
    const std::string path = write("s.txt", "s");
    for (bool whole : {true, false})
    {
        server.addFault(Fault::answer("/upload", 200, "Upload Succeeded" + std::string(64 * 1024, ' ')));
        EXPECT_FALSE(whole ? upload(path) : chunked(path));
        EXPECT_EQ("Failed: Upload answer larger than 65536 bytes", errMsg);
        // Up to the bound it is read and judged.
        server.addFault(Fault::answer("/upload", 200, "Upload Succeeded" + std::string(64 * 1024 - 16, ' ')));
        EXPECT_TRUE(whole ? upload(path) : chunked(path)) << errMsg;
    }
}

TEST_F(QSUpload, ParallelUploadsAreCounted)
{
    // The first upload is held by the server until the second one has finished.
    Poco::Event entered, release;
    std::atomic<int> calls{0};
    server.handlers().add("/upload", [&](Exchange& ex) {
        ex.bodyText();
        if (calls++ == 0)
        {
            entered.set();
            release.wait();
        }
        ex.sendCommand("1", "Upload Succeeded");
    });
    const std::string first = write("first.txt", "1");
    const std::string second = write("second.txt", "2");
    EXPECT_FALSE(QSConnector::isUploadInProgress());
    auto held = std::async(std::launch::async, [&] {
        std::string err;
        return connector->uploadFile(folder, first, err, "sync", -1, "");
    });
    entered.wait();
    EXPECT_TRUE(QSConnector::isUploadInProgress());
    QSConnector other(*connector);
    std::string err;
    ASSERT_TRUE(other.chunkedUploadFile(folder, second, err, cancel, "sync", PIECE, "", "")) << err;
    EXPECT_TRUE(QSConnector::isUploadInProgress()) << "the first upload still runs";
    release.set();
    EXPECT_TRUE(held.get());
    EXPECT_FALSE(QSConnector::isUploadInProgress());
}

TEST_F(QSUpload, FileThatChangesDuringTheUploadFails)
{
    // The limiter holds the upload after its head went out, while the file changes.
    limiter().setMaxBWLimitForUpload(10);
    struct Case
    {
        bool whole;
        std::string before;
        std::string after;
    } cases[] = {
        {true, pattern(30000), pattern(5000)},
        {true, pattern(5000), pattern(5001)},
        {true, pattern(5000), pattern(5000, 99)},
        {false, pattern(30000), pattern(5000)},
        {false, pattern(5000), pattern(5001)},
        {false, pattern(5000), pattern(5000, 99)},
    };
    for (const Case& c : cases)
    {
        server.recorder().clear();
        drainUploadBudget();
        const std::string path = write("moving.bin", c.before);
        // Well before the rewrite, so that a same-size rewrite shows in the time.
        Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(1623069296));
        auto result = std::async(std::launch::async, [&] { return c.whole ? upload(path) : chunked(path); });
        ASSERT_TRUE(waitingFor(true));
        write("moving.bin", c.after);
        refillUntilDone(result, true);
        EXPECT_FALSE(result.get()) << c.before.size() << " -> " << c.after.size();
        EXPECT_EQ("Failed: file changed during upload", errMsg);
        EXPECT_EQ("<missing>", onServer("moving.bin"));
    }

    // Without a limit a small file goes in one write: a file that holds more
    // than its size said (as the files of /proc do) is caught before it.
    unlimit();
    for (bool whole : {true, false})
    {
        EXPECT_FALSE(whole ? upload("/proc/self/status") : chunked("/proc/self/status")) << whole;
        EXPECT_EQ("Failed: file changed during upload", errMsg);
        // The server handles a request on a thread of its own: a body that
        // reached it would be stored a little later.
        for (int i = 0; i < 20 && onServer("status") == "<missing>"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ("<missing>", onServer("status")) << whole;
    }
}

TEST_F(QSUpload, ThrottledPiecesFollowTheGrants)
{
    limiter().setMaxBWLimitForUpload(1);
    const std::string data = pattern(3000);
    const std::string path = write("t.bin", data);
    auto result = std::async(std::launch::async, [&] { return chunked(path); });
    EXPECT_EQ(3, refillUntilDone(result, true));
    ASSERT_TRUE(result.get()) << errMsg;
    const auto sent = uploads();
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(std::string::npos, sent[1].target.find("&offset=1024&complete=0"));
    EXPECT_NE(std::string::npos, sent[2].target.find("&offset=2048&complete=1"));
    EXPECT_EQ(data, onServer("t.bin"));

    // Take what the last refill left over, so the whole upload starts from nothing too.
    EXPECT_EQ(1024 - 952, limiter().reserveBW_upload(1 << 30));
    auto whole = std::async(std::launch::async, [&] { return upload(path); });
    EXPECT_EQ(3, refillUntilDone(whole, true));
    ASSERT_TRUE(whole.get()) << errMsg;
    EXPECT_EQ(4u, uploads().size());
}

TEST_F(QSUpload, CancelAndVanishedOriginalStopBeforeTheNextPiece)
{
    const std::string data = pattern(3000);
    const std::string path = write("c.bin", data);
    const std::string original = write("original.bin", "o");

    // Set during the first piece: that piece finishes, nothing more is sent.
    LogCapture log({"root"});
    connector->registerUploadProgressCallbackFunction([&](const std::string&) { cancel.set(); });
    EXPECT_FALSE(chunked(path, 1000));
    EXPECT_EQ("Canceled by user", errMsg);
    EXPECT_EQ(1u, uploads().size());
    std::map<std::string, int> list;
    connector->getCurrentUploadList(list);
    EXPECT_TRUE(list.empty());
    // Only a stop sets the event: no failure, and no user asked for it.
    EXPECT_EQ(1, log.count("chunkedUploadFile : upload of " + path + " stopped as the sync stops"));
    for (const LogCapture::Line& line : log.lines())
        EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.text;

    cancel.reset();
    server.recorder().clear();
    connector->getLastError();
    connector->registerUploadProgressCallbackFunction([&](const std::string&) { Poco::File(original).remove(); });
    EXPECT_FALSE(chunked(path, 1000, original));
    EXPECT_EQ("", errMsg);
    EXPECT_EQ("File upload aborted because original file is deleted", connector->getLastError());
    EXPECT_EQ(1u, uploads().size());
    // The name in the part header comes from the original path.
    EXPECT_NE(std::string::npos, uploads()[0].body.find("filename=\"original.bin\""));
}

TEST_F(QSUpload, FailuresBeforeAnyRequest)
{
    const std::string path = write("f.txt", "f");
    auto anonymous = makeConnector();
    std::string err;
    EXPECT_FALSE(anonymous->uploadFile(folder, path, err, "sync", -1, ""));
    EXPECT_EQ("Failed: No Authentication to Upload File", err);
    EXPECT_FALSE(anonymous->chunkedUploadFile(folder, path, err, cancel, "sync", PIECE, "", ""));
    EXPECT_EQ("Failed: No Authentication to Upload File", err);

    EXPECT_FALSE(upload(dir / "missing.txt"));
    EXPECT_EQ(0u, errMsg.find("Failed: ")) << errMsg;
    EXPECT_NE(std::string::npos, errMsg.find("missing.txt"));
    EXPECT_FALSE(chunked(dir / "missing.txt"));
    EXPECT_EQ(0u, errMsg.find("Failed: ")) << errMsg;

    cancel.set();
    EXPECT_FALSE(chunked(path));
    EXPECT_EQ("Canceled by user", errMsg);
    EXPECT_TRUE(uploads().empty());
    EXPECT_FALSE(QSConnector::isUploadInProgress());
}

TEST_F(QSUpload, CallerDateGoesAsItIs)
{
    const std::string path = write("d.txt", "d");
    ASSERT_TRUE(chunked(path, PIECE, "", "2020-01-02%2003%3A04%3A05")) << errMsg;
    EXPECT_NE(std::string::npos, uploads()[0].target.find("&date=2020-01-02%2003%3A04%3A05&overwrite=1"));
}

TEST(QSUploadSpeed, UnitFollowsTheByteCount)
{
    struct Case
    {
        unsigned long bytes;
        unsigned long micros;
        const char* text;
    } cases[] = {
        {500, 2000000, "250 Bytes/s"},
        {2097152, 1000000, "2 MB/s"},
        {2048, 1000000, "2 KB/s"},
        {2147483648ul, 2000000, "1 GB/s"},
        {1048575, 1000000, "1024 KB/s"},
        {100, 0, "1e+08 Bytes/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, QSConnector::getPrintableSpeedValue(c.bytes, c.micros)) << c.bytes;
}

// What an upload was given, told by its bytes, is known only once the server
// confirmed it, in every form a server may name it by (the CRC-32 and the
// MD5) from the first upload on, with the number of requests it took.
TEST_F(QSUpload, TheDigestOfWhatWasSentIsKeptOnlyForAConfirmedUpload)
{
    using Varmel::Util::ContentDigest;
    struct Row
    {
        const char* name;
        std::size_t size;
        bool pieces;
        int requests;
    };
    const Row rows[] = {
        {"small whole", 1000, false, 1},
        {"large whole", 3 * 1024 * 1024, false, 1},
        {"in pieces", 2500, true, 3},
        {"in one piece", 1000, true, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string data = pattern(row.size, static_cast<unsigned>(row.size));
        const std::string path = write("d.bin", data);
        ASSERT_TRUE(row.pieces ? chunked(path, 1000) : upload(path)) << errMsg;
        const ContentDigest expected = ContentDigest::ofFile(path, true);
        const ContentDigest& sent = connector->lastUploadDigest();
        EXPECT_EQ(static_cast<Poco::Int64>(row.size), sent.size);
        EXPECT_EQ(expected.crc32, sent.crc32);
        EXPECT_EQ(expected.md5, sent.md5);
        EXPECT_EQ(row.requests, connector->lastUploadPieces());

        // Refused: nothing is known of what the server holds.
        server.addFault(Fault::refuse("/upload", "Disk full"));
        EXPECT_FALSE(row.pieces ? chunked(path, 1000) : upload(path));
        EXPECT_FALSE(connector->lastUploadDigest().known());
        EXPECT_EQ(0, connector->lastUploadPieces());
    }
}
