// Cutting the requests under way when the program stops: a request the
// server holds ends at once, later requests fail without a connection, and
// clear() lets requests run again.
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/Event.h>
#include <Poco/Message.h>

#include "ConnectorServerFixture.h"
#include "connector/RequestAbort.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using Quellstor::RequestAbort;

namespace {

class RequestAbortTest : public FerryTest::ConnectorServerFixture
{
protected:
    // The stop is set and lifted through static calls, not on one connector. Clearing it here,
    // even after a failed ASSERT, keeps it from refusing the requests of tests that run later in
    // the same process.
    ~RequestAbortTest() override { RequestAbort::clear(); }
};

TEST_F(RequestAbortTest, ARequestTheServerHoldsEndsAtOnceAndLaterOnesDoNotConnect)
{
    auto c = loggedIn();
    // The answer is held for a minute, so a request that ends within the ten seconds allowed below
    // was cut and not answered.
    server.addFault(FerryTest::Fault::delay("/core/getsystemstatus", 60000));
    auto status = std::async(std::launch::async, [&c] {
        RecordList records;
        const auto started = std::chrono::steady_clock::now();
        const bool done = c->getServerStatus(records, true);
        return std::make_pair(done, std::chrono::steady_clock::now() - started);
    });
    // By now the request waits for its answer (a cut before its connect
    // would refuse the connect instead; either way it ends at once).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RequestAbort::abortAll();
    // If this fails, the test does not return at once: the destructor of a future made by
    // std::async waits for its thread.
    ASSERT_EQ(std::future_status::ready, status.wait_for(std::chrono::seconds(10)));
    const auto outcome = status.get();
    EXPECT_FALSE(outcome.first);
    EXPECT_LT(outcome.second, std::chrono::seconds(10));

    // Forgets the held request, so that an empty recorder afterwards proves the next call never
    // reached the server.
    server.recorder().clear();
    RecordList records;
    EXPECT_FALSE(c->getServerStatus(records, true));
    EXPECT_TRUE(server.recorder().all().empty());

    RequestAbort::clear();
    // The same connector is used again, which shows that the cut did not leave it unusable.
    EXPECT_TRUE(c->getServerStatus(records, true));
}

// A request the stop cuts short did not fail: whatever it was doing, the
// connector says so in a line at information priority and writes no error.
TEST_F(RequestAbortTest, RequestsTheStopCutsShortAreNoFailuresInTheLog)
{
    FerryTest::TempDir dir;
    const std::string folder = std::string("/") + USER;
    ASSERT_TRUE(server.putFile(USER, folder + "/held.txt", "held"));
    {
        std::ofstream(dir / "up.txt") << "up";
    }
    // Nothing sets this event, so the download and the upload in pieces can end early only through
    // the stop.
    Poco::Event cancel(Poco::Event::EVENT_MANUALRESET);
    // The path in a row is where the server holds its answer, so it has to be one that the row's
    // call requests; otherwise the wait for the fault below runs out.
    const struct
    {
        const char* what;
        const char* path;
        std::function<bool(Quellstor::QSConnector&)> request;
    } rows[] = {
        {"server status", "/core/getsystemstatus",
         [](Quellstor::QSConnector& c) {
             RecordList records;
             return c.getServerStatus(records, true);
         }},
        {"login", "/core/loginguest", [](Quellstor::QSConnector& c) { return c.Authenticate(true, true); }},
        {"listing", "/core/getfilelist",
         [&](Quellstor::QSConnector& c) {
             RecordList entries, meta;
             std::string error;
             return c.getFileList(folder, entries, meta, error, 0, true, false);
         }},
        {"file info", "/core/fileinfo",
         [&](Quellstor::QSConnector& c) {
             RecordPtr entry;
             return c.getFileInfo(folder + "/held.txt", entry);
         }},
        {"new folder", "/app/explorer/createfolder",
         [&](Quellstor::QSConnector& c) { return c.createRemoteFolder("New", folder, ""); }},
        {"commands", "/core/getrmccommands",
         [](Quellstor::QSConnector& c) {
             RecordList commands;
             return c.getRmcCommands(commands);
         }},
        {"download", "/core/downloadfile",
         [&](Quellstor::QSConnector& c) {
             std::string error;
             return c.downloadFile(folder, "held.txt", dir / "held.txt", error, "sync", &cancel, -1, -1);
         }},
        {"upload", "/upload",
         [&](Quellstor::QSConnector& c) {
             std::string error;
             return c.uploadFile(folder, dir / "up.txt", error, "sync", -1, "");
         }},
        {"upload in pieces", "/upload",
         [&](Quellstor::QSConnector& c) {
             std::string error;
             return c.chunkedUploadFile(folder, dir / "up.txt", error, cancel, "sync", 1, "", "");
         }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The previous row left the stop in force, and the login that follows needs working
        // requests. The delay is added only after that login, so in the login row it holds the
        // row's own request and not the preparation.
        RequestAbort::clear();
        server.faults().clear();
        auto c = loggedIn();
        FerryTest::LogCapture log({"root", ""});
        server.addFault(FerryTest::Fault::delay(row.path, 60000));
        // The thread uses c and row by reference. Even when an ASSERT leaves the loop early,
        // result is destroyed before them and waits for the thread, so neither goes away under it.
        auto result = std::async(std::launch::async, [&] { return row.request(*c); });
        // Held by the server: the request is under way when the stop comes.
        for (int i = 0; i < 600 && server.faults().pending() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop gives the request up to 30 s (600 times 50 ms) to take the fault. A stop sent
        // earlier would test a refused connect instead of a request under way.
        ASSERT_EQ(0u, server.faults().pending());
        RequestAbort::abortAll();
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(30)));
        EXPECT_FALSE(result.get());
        int stopped = 0;
        for (const FerryTest::LogCapture::Line& line : log.lines())
        {
            // Poco gives graver priorities lower numbers (error is 3, information 6), so this
            // rules out error, critical and fatal lines alike.
            EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.text;
            const std::string mark = " (cut short by the stop)";
            // Comparing sizes first keeps the subtraction from wrapping around on a short line,
            // and asks for some text in front of the mark.
            if (line.text.size() > mark.size() && line.text.compare(line.text.size() - mark.size(), mark.size(), mark) == 0)
                ++stopped;
        }
        // One marked line is the minimum; a call may write more than one.
        EXPECT_LE(1, stopped);
    }
}

} // namespace
