// Downloads against the loopback server: the request, ranges and resuming,
// the status table, one redirect hop, cut bodies, the download limit and
// cancellation between throttled slices.
#include <chrono>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <gtest/gtest.h>
#include <Poco/Event.h>
#include <Poco/Net/HTTPServerResponse.h>
#include "connector/QSTransferFixture.h"
#include "connector/StrayBytesServer.h"
#include "server/Exchange.h"
#include "support/LogCapture.h"

using namespace FerryTest;

namespace {

// The text for a refused status without a text of its own, such as 404, 500 or a 302 that names no
// target.
const std::string BAD_STATUS = "Failed: Bad HTTP Status for Download File";

// Each test prepares the server or queues a fault, downloads to one scratch file, then compares
// the error text, the bytes on disk and the requests the server recorded. A queued fault is used
// up by one request, so a later download gets the normal answer again.
class QSDownload : public QSTransferFixture
{
protected:
    std::string local() const { return dir / "out.bin"; }

    // A bound of -1 is left open, and with both at -1 no Range header is sent. The text is cleared
    // first so that a check cannot pass on what an earlier download left in errMsg.
    bool download(const std::string& name, long from = -1, long to = -1, Poco::Event* cancel = nullptr,
                  const std::string& app = "sync")
    {
        errMsg.clear();
        return connector->downloadFile(folder, name, local(), errMsg, app, cancel, from, to);
    }

    // Matches the path without its query. A redirected request goes to another path and is not
    // counted here; requests() shows both hops.
    std::vector<RecordedRequest> downloads() { return server.recorder().forPath("/core/downloadfile"); }

    std::string errMsg;
};

} // namespace

TEST_F(QSDownload, WholeFileReplacesTheLocalFile)
{
    const std::string content = pattern(300000);
    ASSERT_TRUE(server.putFile(USER, folder + "/a b&c.txt", content));
    // The old file is 100000 bytes longer than the new content, so a download that did not
    // truncate would leave a tail of 'z'.
    dir.write("out.bin", std::string(400000, 'z'));

    ASSERT_TRUE(download("a b&c.txt")) << errMsg;
    EXPECT_EQ(content, dir.read("out.bin"));
    ASSERT_EQ(1u, downloads().size());
    const RecordedRequest request = downloads()[0];
    // The '&' of the file name has to travel as %26, or it would end the filename field and start
    // another one.
    EXPECT_EQ("/core/downloadfile?filepath=%2Fann%40example%2FDocs&filename=a%20b%26c.txt&app=sync&redirect=1",
              request.target);
    EXPECT_FALSE(request.hasHeader("Range"));
    EXPECT_EQ(CLIENT, request.header("User-Agent"));
    EXPECT_EQ(deviceInfo(false), request.header("Device-Info"));
    EXPECT_FALSE(request.header("Cookie").empty());

    // Without an application name the field is left out.
    server.recorder().clear();
    ASSERT_TRUE(download("a b&c.txt", -1, -1, nullptr, ""));
    EXPECT_EQ("/core/downloadfile?filepath=%2Fann%40example%2FDocs&filename=a%20b%26c.txt&redirect=1",
              downloads()[0].target);
}

TEST_F(QSDownload, TheTimingLineNamesTheFile)
{
    ASSERT_TRUE(server.putFile(USER, folder + "/notes.txt", "n"));
    LogCapture log({"root"});
    ASSERT_TRUE(download("notes.txt")) << errMsg;
    EXPECT_EQ(1, log.count("downloadFile : " + folder + "/notes.txt Download time = ")) << folder;
}

TEST_F(QSDownload, RangesResumeWithoutTruncating)
{
    const std::string content = pattern(5000);
    ASSERT_TRUE(server.putFile(USER, folder + "/r.bin", content));
    // The third case is a suffix range: "bytes=-99" asks for the last 99 bytes, so 5000 - 99 =
    // 4901 is the first byte received. Its place in the local file is not known from the request,
    // and the old 500 bytes are replaced. In the other cases the bytes land at their own offset
    // and whatever lies outside the range stays.
    struct Case
    {
        long from;
        long to;
        const char* range;
        std::string before;
        std::string after;
    } cases[] = {
        {1000, -1, "bytes=1000-", content.substr(0, 1000) + std::string(6000, 'z'),
         content + std::string(2000, 'z')},
        {10, 19, "bytes=10-19", std::string(30, 'y'), std::string(10, 'y') + content.substr(10, 10) + std::string(10, 'y')},
        {-1, 99, "bytes=-99", std::string(500, 'q'), content.substr(4901)},
        {4000, -1, "bytes=4000-", std::string(), std::string(4000, '\0') + content.substr(4000)},
    };
    for (const Case& c : cases)
    {
        // An empty "before" stands for no local file at all. Writing from offset 4000 then leaves
        // 4000 zero bytes in front.
        if (c.before.empty())
            Poco::File(local()).remove();
        else
            dir.write("out.bin", c.before);
        server.recorder().clear();
        ASSERT_TRUE(download("r.bin", c.from, c.to)) << c.range << " " << errMsg;
        EXPECT_EQ(c.after, dir.read("out.bin")) << c.range;
        ASSERT_EQ(1u, downloads().size());
        EXPECT_EQ(c.range, downloads()[0].header("Range"));
    }
}

TEST_F(QSDownload, WholeAnswerToARangedRequestRestartsTheFile)
{
    dir.write("out.bin", "0123456789abcdef");
    server.addFault(Fault::answer("/core/downloadfile", 200, "the whole file"));
    // Byte 5 was asked for, but status 200 means the body starts at byte 0. Writing it at offset 5
    // would mix both contents, and without truncation the last two of the 16 old bytes would
    // remain behind the 14 new ones.
    ASSERT_TRUE(download("any", 5)) << errMsg;
    EXPECT_EQ("the whole file", dir.read("out.bin"));
}

TEST_F(QSDownload, StatusTable)
{
    // A 403 with a body hands that body to the caller unchanged, line breaks included, while the
    // log line takes only its first line. An empty 403 body gets a fixed text instead. For 404 and
    // 500 the body is ignored.
    struct Case
    {
        int status;
        std::string body;
        std::string errMsg;
        std::string logLine;
    } cases[] = {
        {401, "", "Failed: Got Server Unauthorized Error. No Authentication to Download File",
         "downloadFile : Invalid Credentials"},
        {403, "You may not.\r\nReally.", "You may not.\r\nReally.", "downloadFile : Forbidden Access: You may not."},
        {403, "", "Failed: File Access Forbidden.", "downloadFile : Forbidden Access: Failed: File Access Forbidden."},
        {404, "Not here", BAD_STATUS, "downloadFile : Bad HTTP Status: 404"},
        {500, "Broken", BAD_STATUS, "downloadFile : Bad HTTP Status: 500"},
        // A redirect without a target is no content.
        {302, "<html>moved</html>", BAD_STATUS, "downloadFile : Bad HTTP Status: 302"},
    };
    for (const Case& c : cases)
    {
        LogCapture capture({"root"});
        // Rewritten for each case, to show that the local file is not opened for writing before
        // the status is accepted.
        dir.write("out.bin", "kept");
        server.addFault(Fault::answer("/core/downloadfile", c.status, c.body));
        EXPECT_FALSE(download("x")) << c.status;
        EXPECT_EQ(c.errMsg, errMsg) << c.status;
        EXPECT_TRUE(capture.contains(c.logLine)) << c.status;
        EXPECT_EQ("kept", dir.read("out.bin")) << c.status;
    }
}

// The transfer pool ends a pass on a refused session and logs in again, but
// holds a file the server could not serve: the texts of both refusals say
// refusal, a broken answer does not.
TEST_F(QSDownload, OnlyTheTwoRefusalTextsAreSessionRefusals)
{
    // The file exists, so each download fails only because of what its case arranges.
    ASSERT_TRUE(server.putFile(USER, folder + "/f.bin", pattern(20000)));
    const std::unique_ptr<Quellstor::QSConnector> notLoggedIn = makeConnector();
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        Quellstor::QSConnector* by;
        bool refusal;
    } cases[] = {
        {"session refused by the server", [this] { server.addFault(Fault::answer("/core/downloadfile", 401, "")); },
         connector.get(), true},
        {"connector not logged in", [] {}, notLoggedIn.get(), true},
        {"server error", [this] { server.addFault(Fault::answer("/core/downloadfile", 500, "Broken")); },
         connector.get(), false},
        {"body cut", [this] { server.addFault(Fault::cut("/core/downloadfile", 1000)); }, connector.get(), false},
        {"forbidden", [this] { server.addFault(Fault::answer("/core/downloadfile", 403, "")); }, connector.get(),
         false},
    };
    // The case without a login queues no fault: that download ends before a request is sent, and a
    // fault left in the queue would hit the next case.
    for (const Case& c : cases)
    {
        c.arrange();
        std::string error;
        EXPECT_FALSE(c.by->downloadFile(folder, "f.bin", local(), error, "sync", nullptr, -1, -1)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(c.refusal, Quellstor::QSConnector::isSessionRefusal(error)) << c.what << ": " << error;
    }
    // A caller may pass the text of a download that reported nothing, and that must not count as a
    // refusal.
    EXPECT_FALSE(Quellstor::QSConnector::isSessionRefusal(""));
}

TEST_F(QSDownload, ServerRefusalsFromTheRealEndpoint)
{
    ASSERT_TRUE(server.putFile(USER, folder + "/secret.txt", "s"));
    // No fault is queued here, so both answers come from the server's own handler.
    server.setPermission(USER, folder + "/secret.txt", false, false);
    EXPECT_FALSE(download("secret.txt"));
    EXPECT_EQ("Access to this file is forbidden", errMsg);
    EXPECT_FALSE(download("missing.txt"));
    EXPECT_EQ(BAD_STATUS, errMsg);
}

TEST_F(QSDownload, OneRedirectHopCarriesTheRange)
{
    const std::string content = pattern(70000);
    ASSERT_TRUE(server.putFile(USER, folder + "/moved.bin", content));
    server.setDownloadRedirect(true);
    // The first 100 bytes are already in place. The content check alone would not reveal a hop
    // that lost its Range header, since a whole answer restarts the file and gives the same bytes;
    // hence the header checks on both requests.
    dir.write("out.bin", content.substr(0, 100));

    ASSERT_TRUE(download("moved.bin", 100)) << errMsg;
    EXPECT_EQ(content, dir.read("out.bin"));
    const auto all = requests();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("/core/downloadfile", all[0].path);
    EXPECT_EQ(0u, all[1].path.find("/dl/"));
    for (const auto& request : all)
    {
        EXPECT_EQ("bytes=100-", request.header("Range"));
        EXPECT_EQ(CLIENT, request.header("User-Agent"));
        EXPECT_EQ(all[0].header("Cookie"), request.header("Cookie"));
    }
}

TEST_F(QSDownload, RedirectToAnotherServerGetsNoCredentials)
{
    // A second server in the same process differs from the first in its port, which is enough to
    // count as another server. Compare the redirect within one server, where the cookie and the
    // User-Agent go along.
    TestServer other;
    other.handlers().addPrefix("/dl/", [](Exchange& ex) { ex.sendText(200, "from elsewhere", "application/octet-stream"); },
                               false);
    ASSERT_TRUE(server.putFile(USER, folder + "/f.txt", "here"));
    server.setDownloadRedirect(true, other.url());

    ASSERT_TRUE(download("f.txt")) << errMsg;
    EXPECT_EQ("from elsewhere", dir.read("out.bin"));
    const auto hops = other.recorder().all();
    ASSERT_EQ(1u, hops.size());
    EXPECT_FALSE(hops[0].hasHeader("Cookie"));
    EXPECT_FALSE(hops[0].hasHeader("User-Agent"));
    EXPECT_FALSE(hops[0].hasHeader("Device-Info"));
}

TEST_F(QSDownload, RelativeRedirectResolvesAndASecondHopIsNotFollowed)
{
    server.handlers().add("/core/downloadfile", [](Exchange& ex) {
        // Without a leading slash the target is resolved against the folder of the request path:
        // "/core/downloadfile" gives "/core/files/x?y=1".
        ex.setHeader("Location", "files/x?y=1");
        ex.sendText(302, std::string());
    });
    server.handlers().addPrefix("/core/files/", [](Exchange& ex) { ex.sendText(200, "relative target"); });
    ASSERT_TRUE(download("x")) << errMsg;
    EXPECT_EQ("relative target", dir.read("out.bin"));
    const auto all = requests();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("/core/files/x?y=1", all[1].target);
    EXPECT_EQ(all[0].header("Cookie"), all[1].header("Cookie"));

    // Registered again for the same prefix, this handler now answers the first hop with a further
    // redirect.
    server.handlers().addPrefix("/core/files/", [](Exchange& ex) {
        ex.setHeader("Location", "/core/files/again");
        ex.sendText(302, std::string());
    });
    server.recorder().clear();
    EXPECT_FALSE(download("x"));
    EXPECT_EQ(BAD_STATUS, errMsg);
    // The download itself and one hop; a third request would mean that the second redirect was
    // followed as well.
    EXPECT_EQ(2u, requests().size());
}

TEST_F(QSDownload, CutBodyIsAFailureThrottledOrNot)
{
    const std::string content = pattern(200000);
    ASSERT_TRUE(server.putFile(USER, folder + "/cut.bin", content));
    server.addFault(Fault::cut("/core/downloadfile", 1000));
    EXPECT_FALSE(download("cut.bin"));
    EXPECT_EQ("Failed: incomplete download", errMsg);

    limiter().setMaxBWLimitForDownload(1000000);
    server.addFault(Fault::cut("/core/downloadfile", 5000));
    // The throttled download blocks until budget arrives, so it needs a thread of its own while
    // this one refills. It must be std::launch::async: a deferred future never becomes ready in
    // wait_for, and refillUntilDone would loop forever.
    auto result = std::async(std::launch::async, [this] { return download("cut.bin"); });
    refillUntilDone(result, false);
    EXPECT_FALSE(result.get());
    EXPECT_EQ("Failed: incomplete download", errMsg);
}

TEST_F(QSDownload, ChunkedBodyMustEndWithItsLastChunk)
{
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal: "A" announces 10 bytes, and "10" announces 16, of which only 10
    // follow. A chunk extension after ';' and trailer fields after the last chunk are legal and
    // must not end up in the file. Without the closing chunk of size 0 the end of the body is
    // unproven, so even "hello" received in full counts as incomplete.
    struct Case
    {
        const char* name;
        std::string body;
        const char* content;    // null: the download fails as incomplete
    } cases[] = {
        {"whole", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
        {"extension and trailer", "5;note=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n",
         "hello0123456789"},
        {"cut inside a chunk", "10\r\n0123456789", nullptr},
        {"no last chunk", "5\r\nhello\r\n", nullptr},
        {"cut inside the size of the last chunk", "5\r\nhello\r\n0", nullptr},
        {"size that is no number", "5\r\nhello\r\nzz\r\nhello\r\n0\r\n\r\n", nullptr},
        {"chunk longer than its size", "3\r\nhello\r\n0\r\n\r\n", nullptr},
    };
    std::string raw;
    // The server may still be sending when the client has given up and the
    // next case replaces the text: each answer sends its own copy.
    server.handlers().add("/core/downloadfile", [&](Exchange& ex) { ex.sendRaw(std::string(raw)); });
    server.handlers().add("/core/getcustomimage", [&](Exchange& ex) { ex.sendRaw(std::string(raw)); });
    for (const Case& c : cases)
    {
        // Both handlers capture this string by reference, so one assignment sets the answer for
        // the download and for the image request below.
        raw = head + c.body;
        EXPECT_EQ(c.content != nullptr, download("x")) << c.name << ": " << errMsg;
        if (c.content)
            EXPECT_EQ(c.content, dir.read("out.bin")) << c.name;
        else
            EXPECT_EQ("Failed: incomplete download", errMsg) << c.name;
        std::string err;
        // The custom image takes the same body through its own call and has to judge it in the
        // same way.
        EXPECT_EQ(c.content != nullptr, connector->getCustomImage(local(), err)) << c.name << ": " << err;
        if (!c.content)
        {
            EXPECT_EQ("Failed: incomplete download", err) << c.name;
        }
    }
}

TEST_F(QSDownload, PartialAnswerMustStartWhereTheRangeDoes)
{
    // Every answer carries the same ten bytes, so only the header decides. "bytes 1000-1009/5000"
    // fits a request from 1000, but not one that ends at 1004. "1000-1019" announces 20 bytes
    // where 10 arrive.
    struct Case
    {
        const char* name;
        long from;
        long to;
        const char* contentRange;   // null: none sent
        bool ok;
    } cases[] = {
        {"as asked", 1000, -1, "bytes 1000-1009/5000", true},
        {"as asked, bounded", 1000, 1009, "bytes 1000-1009/5000", true},
        {"another start", 1000, -1, "bytes 0-9/5000", false},
        {"no Content-Range", 1000, -1, nullptr, false},
        {"unreadable", 1000, -1, "bytes */5000", false},
        {"other unit", 1000, -1, "items 1000-1009/5000", false},
        {"beyond the end asked for", 1000, 1004, "bytes 1000-1009/5000", false},
        {"length differs from the body", 1000, -1, "bytes 1000-1019/5000", false},
    };
    // Captured by reference in the handler and set anew for each case. Null sends the 206 without
    // the header.
    const char* contentRange = nullptr;
    server.handlers().add("/core/downloadfile", [&](Exchange& ex) {
        if (contentRange)
            ex.setHeader("Content-Range", contentRange);
        ex.sendText(206, "0123456789", "application/octet-stream");
    });
    for (const Case& c : cases)
    {
        dir.write("out.bin", "kept");
        contentRange = c.contentRange;
        EXPECT_EQ(c.ok, download("x", c.from, c.to)) << c.name << ": " << errMsg;
        if (c.ok)
        {
            const std::string written = dir.read("out.bin");
            // The 4 old bytes and 996 zero bytes make up 1000, the offset at which the ten
            // received bytes belong.
            EXPECT_EQ("kept" + std::string(996, '\0') + "0123456789", written) << c.name;
        }
        else
        {
            // The range is checked before the local file is touched; otherwise bytes from another
            // place would end up at the requested offset.
            EXPECT_EQ("Failed: Server answered with another byte range", errMsg) << c.name;
            EXPECT_EQ("kept", dir.read("out.bin")) << c.name;
        }
    }
}

TEST_F(QSDownload, BrokenStreamsFailTheSave)
{
    // A body stream that breaks after some bytes, as a dropped connection does.
    class BreakingBuffer : public std::streambuf
    {
    public:
        // The get area points into m_data itself, so the whole string can be read without a call
        // to underflow.
        explicit BreakingBuffer(std::string data) : m_data(std::move(data))
        {
            setg(&m_data[0], &m_data[0], &m_data[0] + m_data.size());
        }

    protected:
        // Called once the get area is used up. The reading functions of std::istream catch the
        // exception and set badbit, so the reader sees a failed stream, not an exception, and must
        // tell that from a normal end.
        int_type underflow() override { throw std::runtime_error("connection reset"); }

    private:
        std::string m_data;
    };
    // A length of -1 means unknown. There only the state of the stream can show the break, whereas
    // with 100000 announced and 5000 delivered the count falls short too.
    struct Case
    {
        const char* name;
        long contentLength;
        bool limited;
    } cases[] = {
        {"unknown length", -1, false},
        {"known length", 100000, false},
        {"known length, limited", 100000, true},
    };
    for (const Case& c : cases)
    {
        if (c.limited)
            limiter().setMaxBWLimitForDownload(1 << 30);
        BreakingBuffer buffer(pattern(5000));
        std::istream in(&buffer);
        std::string err;
        // The lambda uses in, err and the buffer by reference. They are declared before the
        // future, so the thread has ended before any of them is destroyed.
        auto result = std::async(std::launch::async,
                                 [&] { return connector->saveResponseToFile(in, local(), -1, c.contentLength, err, nullptr); });
        if (c.limited)
            refillUntilDone(result, false);
        EXPECT_FALSE(result.get()) << c.name;
        EXPECT_EQ("Failed: incomplete download", err) << c.name;
        // Takes the limit off again, so that the limited case does not affect the calls after it.
        unlimit();
    }

    // The local side breaks: a device that is always full.
    std::istringstream body(pattern(5000));
    std::string err;
    // Opening /dev/full succeeds and writing to it fails with "no space left", so the error shows
    // up only when data is written or flushed. The text differs from that of a broken body, which
    // lets the caller tell the two sides apart.
    EXPECT_FALSE(connector->saveResponseToFile(body, "/dev/full", -1, -1, err, nullptr));
    EXPECT_EQ("Failed: Unable to write local file", err);
}

TEST_F(QSDownload, ThrottledDownloadMovesOneGrantPerSlice)
{
    const std::string content = pattern(10 * 1024 + 7);
    ASSERT_TRUE(server.putFile(USER, folder + "/slow.bin", content));
    limiter().setMaxBWLimitForDownload(1);
    auto result = std::async(std::launch::async, [this] { return download("slow.bin"); });
    // With a limit of 1 each refill grants 1024 bytes. 10247 bytes therefore need ten full slices
    // and one of 7 bytes, 11 refills in all.
    EXPECT_EQ(11, refillUntilDone(result, false));
    EXPECT_TRUE(result.get()) << errMsg;
    EXPECT_EQ(content, dir.read("out.bin"));
    EXPECT_EQ(10, limiterLines.count("reserveBW_download: 1024 bytes returned"));
    EXPECT_EQ(1, limiterLines.count("reserveBW_download: 7 bytes returned"));
}

TEST_F(QSDownload, CancelIsNoticedBetweenSlices)
{
    const std::string content = pattern(10 * 1024);
    ASSERT_TRUE(server.putFile(USER, folder + "/slow.bin", content));
    limiter().setMaxBWLimitForDownload(1);
    LogCapture log({"root"});
    // Manual reset keeps the event set after the first download has seen it, so the second
    // download below finds it set too.
    Poco::Event cancel(Poco::Event::EVENT_MANUALRESET);
    auto result = std::async(std::launch::async, [&] { return download("slow.bin", -1, -1, &cancel); });
    // The first refill must come when the transfer is already waiting, so that exactly one slice
    // moves per refill.
    ASSERT_TRUE(waitingFor(false));
    limiter().resetAvlblBW_forDownload();
    // One grant handed out and the transfer waiting again: the second slice has passed its cancel
    // check and is blocked on budget. Only from this state is the outcome of cancel.set() certain.
    ASSERT_TRUE(eventually([&] { return grants(false) == 1 && waiting(false) == 1; }));
    // Set while the second slice waits: that slice still lands, then the transfer stops.
    cancel.set();
    limiter().resetAvlblBW_forDownload();
    EXPECT_FALSE(result.get());
    EXPECT_EQ("Canceled by user", errMsg);
    // Two grants of 1024 bytes each, the one before the cancel and the one that was already
    // waiting.
    EXPECT_EQ(content.substr(0, 2048), dir.read("out.bin"));

    // Set before the first slice: the file is opened (truncated) and nothing written.
    EXPECT_FALSE(download("slow.bin", -1, -1, &cancel));
    // This call runs on the test's own thread with the limit still in force and nobody refilling.
    // It returns because the event is looked at before budget is requested.
    EXPECT_EQ("Canceled by user", errMsg);
    EXPECT_EQ(0, sizeOf(local()));

    // Only a stop sets the event: no failure, and no user asked for it.
    EXPECT_EQ(2, log.count("saveResponseToFile : download to " + local() + " stopped as the sync stops"));
    // Poco numbers its priorities from the most severe upwards, so a greater value than PRIO_ERROR
    // means a warning or something milder.
    for (const LogCapture::Line& line : log.lines())
        EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.text;
}

TEST_F(QSDownload, LimitIsSkippedWithoutContentLength)
{
    server.handlers().add("/core/downloadfile", [](Exchange& ex) {
        // Chunked encoding sends no Content-Length, so the size of the body is unknown when the
        // download starts.
        ex.response().setChunkedTransferEncoding(true);
        ex.response().setContentType("application/octet-stream");
        std::ostream& out = ex.response().send();
        out << "streamed without a length";
    });
    limiter().setMaxBWLimitForDownload(1);
    ASSERT_TRUE(download("x")) << errMsg;
    // The download succeeded, yet errMsg holds a note: a text here is no sign of failure, only the
    // return value is. That the call returned without any refill shows that the limit of 1 was not
    // applied.
    EXPECT_EQ("Bandwidth limits not used, since content length not present in HTTP response header", errMsg);
    EXPECT_EQ("streamed without a length", dir.read("out.bin"));
}

TEST_F(QSDownload, FailuresBeforeAnyContent)
{
    // Not logged in: nothing is sent.
    auto anonymous = makeConnector();
    std::string err;
    EXPECT_FALSE(anonymous->downloadFile(folder, "a", local(), err, "sync", nullptr, -1, -1));
    EXPECT_EQ("Failed: No Authentication to Download File", err);
    EXPECT_FALSE(anonymous->downloadToFile("/core/downloadfile?filepath=x", local(), err));
    EXPECT_EQ("Failed: No Authentication to Download File", err);
    EXPECT_FALSE(anonymous->getCustomImage(local(), err));
    EXPECT_EQ("Failed: No Authentication to get custom image file", err);
    // Checked while the connector without a login is the only one that has tried anything, so an
    // empty list covers all three calls.
    EXPECT_TRUE(requests().empty());

    // The local file cannot be created.
    ASSERT_TRUE(server.putFile(USER, folder + "/a.txt", "a"));
    EXPECT_FALSE(connector->downloadFile(folder, "a.txt", dir / "no/such/dir/a.txt", err, "", nullptr, -1, -1));
    // The rest of the text depends on the system, so only the prefix and the path in it are
    // checked.
    EXPECT_EQ(0u, err.find("Failed:"));
    EXPECT_NE(std::string::npos, err.find("no/such/dir"));

    // Nobody listens: the exception text follows "Failed:" directly.
    config()["url"] = "http://127.0.0.1:1";
    // The address is changed after the login and still takes effect, so it is read again for the
    // download.
    EXPECT_FALSE(download("a.txt"));
    // Keeps the index 7 below within the string.
    ASSERT_GT(errMsg.size(), 8u);
    EXPECT_EQ("Failed:", errMsg.substr(0, 7));
    EXPECT_NE(' ', errMsg[7]);
}

TEST_F(QSDownload, AKeptConnectionCarriesTheNextDownloadAndNoRequestGoesTwice)
{
    const std::string content = pattern(50000);
    ASSERT_TRUE(server.putFile(USER, folder + "/k.bin", content));
    // Evaluated anew at each call, so after a recorder clear the indexes count from the first
    // download since then.
    auto clients = [this] { return clientsOf(downloads()); };

    // By default every download has a connection of its own.
    ASSERT_TRUE(download("k.bin")) << errMsg;
    ASSERT_TRUE(download("k.bin")) << errMsg;
    ASSERT_EQ(2u, clients().size());
    EXPECT_NE(clients()[0], clients()[1]);

    // From here on a connection stays open after a complete answer. The three downloads that
    // follow share one client address, which is how the server tells connections apart.
    connector->keepTransferConnection(true);
    server.recorder().clear();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(download("k.bin")) << errMsg;
    EXPECT_EQ(content, dir.read("out.bin"));
    ASSERT_EQ(3u, clients().size());
    EXPECT_EQ(clients()[0], clients()[1]);
    EXPECT_EQ(clients()[0], clients()[2]);

    // A request that went out is never sent again: not when the server
    // closes the connection before a byte of the answer, nor when the answer
    // is cut once it began.
    for (const Fault& fault : {Fault::drop("/core/downloadfile"), Fault::cut("/core/downloadfile", 1000)})
    {
        // Leaves a kept connection behind, so that the fault strikes a reused connection and not a
        // fresh one.
        ASSERT_TRUE(download("k.bin")) << errMsg;
        server.recorder().clear();
        server.addFault(fault);
        EXPECT_FALSE(download("k.bin"));
        // One recorded request proves that nothing was sent again: the fault is used up, so a
        // repeat would have been recorded and would have succeeded.
        EXPECT_EQ(1u, clients().size());
        // The failed download kept nothing: the next one opens a new connection.
        ASSERT_TRUE(download("k.bin")) << errMsg;
        ASSERT_EQ(2u, clients().size());
        EXPECT_NE(clients()[0], clients()[1]);
        server.recorder().clear();
    }

    // A copy opens its own connection.
    server.recorder().clear();
    ASSERT_TRUE(download("k.bin")) << errMsg;
    // Copied while the original holds an open connection. The copy takes over the login, as its
    // download succeeds, but sharing the connection would let two connectors mix their requests on
    // it.
    Quellstor::QSConnector copy(*connector);
    std::string err;
    ASSERT_TRUE(copy.downloadFile(folder, "k.bin", local(), err, "sync", nullptr, -1, -1)) << err;
    ASSERT_EQ(2u, clients().size());
    EXPECT_NE(clients()[0], clients()[1]);
}

TEST_F(QSDownload, AKeptConnectionTheServerClosedWhileIdleIsReplacedBeforeSending)
{
    // Also points the connector at the new server, logs it in there and turns on keeping the
    // connection, so the downloads below do not reach the fixture's own server.
    const std::unique_ptr<TestServer> brief = quicklyClosingServer(100);
    ASSERT_TRUE(brief->putFile(USER, folder + "/k.bin", "kept"));

    ASSERT_TRUE(download("k.bin")) << errMsg;
    // Idle for longer than the server keeps a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The connection kept from the first download has been idle for 400 ms against the server's
    // 100 ms. This download has to notice the close before it sends, since a request once sent is
    // not repeated.
    ASSERT_TRUE(download("k.bin")) << errMsg;
    ASSERT_TRUE(download("k.bin")) << errMsg;
    EXPECT_EQ("kept", dir.read("out.bin"));
    const auto sent = brief->recorder().forPath("/core/downloadfile");
    // Three downloads and three requests: the closed connection cost neither a failure nor a
    // repeat. The third follows the second at once and so finds its connection still open.
    ASSERT_EQ(3u, sent.size());
    EXPECT_NE(sent[0].client, sent[1].client);
    EXPECT_EQ(sent[1].client, sent[2].client);
}

// Bytes after an answer of known length are no answer to anything: a kept
// connection that holds any, in the session's buffer (written with the
// answer) or on the socket (arrived just after it), is closed, and the next
// download gets its own answer on a new connection. A proxy that injects
// bytes so must never make a download end "OK" with them.
TEST_F(QSDownload, AKeptConnectionWithBytesAfterItsAnswerIsNeverReused)
{
    const std::string body = "the file's own content";
    // A complete answer in its own right, with a length that matches its 8 bytes. A client that
    // took it for the next answer would report success, so the return value is not enough and the
    // file's content is compared too.
    const std::string injected = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nINJECTED";
    enum Stray { None, SameWrite, JustAfter };
    const struct
    {
        const char* name;
        Stray stray;
        // For each request the index of the connection it came in on: {0, 0} means the second
        // download reused the first connection, {0, 1} that it opened a new one.
        std::vector<int> connections;
    } cases[] = {
        {"nothing after the answer: the connection carries the next", None, {0, 0}},
        {"stray bytes in the same write as the answer", SameWrite, {0, 1}},
        {"stray bytes arriving just after the answer", JustAfter, {0, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that the connection indexes start at 0 again.
        StrayBytesServer raw(StrayBytesServer::answerWith(body));
        // Logged in at the test server, then sent to the bare one.
        config()["url"] = server.url();
        // The bare server gives the same kind of answer to everything and cannot take a login, so
        // the session comes from the test server. A new connector per case also starts without a
        // kept connection.
        connector = loggedIn();
        config()["url"] = raw.url();
        connector->keepTransferConnection(true);
        if (c.stray == SameWrite)
            raw.appendToNextAnswer(injected);
        ASSERT_TRUE(download("k.bin")) << errMsg;
        EXPECT_EQ(body, dir.read("out.bin"));
        if (c.stray == JustAfter)
        {
            // Written after the first download has returned, so these bytes lie on the socket and
            // not in the session's buffer. The check before reuse has to look in both places.
            ASSERT_TRUE(raw.writeOnLastConnection(injected));
        }
        ASSERT_TRUE(download("k.bin")) << errMsg;
        EXPECT_EQ(body, dir.read("out.bin"));
        EXPECT_EQ(c.connections, raw.connectionOfEachRequest());
        // The connector belongs to the fixture and would outlive the bare server, which ends with
        // this pass. Dropping it here closes the kept connection first.
        connector.reset();
    }
}

TEST_F(QSDownload, DownloadToFileAndCustomImage)
{
    const std::string content = pattern(1000);
    ASSERT_TRUE(server.putFile(USER, folder + "/p.bin", content));
    std::string err;
    // The target is passed with its query already encoded.
    ASSERT_TRUE(connector->downloadToFile("/core/downloadfile?filepath=%2Fann%40example%2FDocs&filename=p.bin",
                                          local(), err))
        << err;
    EXPECT_EQ(content, dir.read("out.bin"));
    // No 403 text and no redirect here.
    server.addFault(Fault::answer("/core/downloadfile", 403, "No"));
    EXPECT_FALSE(connector->downloadToFile("/core/downloadfile?filepath=x", local(), err));
    // downloadFile would have handed over the body "No" for the same answer; this call reports the
    // general text.
    EXPECT_EQ(BAD_STATUS, err);

    server.handlers().add("/core/getcustomimage", [](Exchange& ex) { ex.sendText(200, "PNG", "image/png"); });
    ASSERT_TRUE(connector->getCustomImage(local(), err)) << err;
    EXPECT_EQ("PNG", dir.read("out.bin"));
    EXPECT_EQ("/core/getcustomimage?type=login", requests().back().target);
    server.addFault(Fault::answer("/core/getcustomimage", 401));
    EXPECT_FALSE(connector->getCustomImage(local(), err));
    // A 401 from the server and a connector without a login give different texts, and both name
    // the image instead of a file download.
    EXPECT_EQ("Failed: Got Server Unauthorized Error. No Authentication to get custom image file", err);
}
