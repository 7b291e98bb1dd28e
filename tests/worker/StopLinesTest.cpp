// A stop is no failure: the program's stop cuts whatever request of a pass is
// under way, and the log tells of no error, no failed transfer and no login
// tried again.
#include <chrono>
#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include "connector/RequestAbort.h"
#include "server/Fault.h"
#include "LocalToServerFixture.h"

namespace {

struct StopCase
{
    const char* name;
    // The request the server holds when the stop comes.
    const char* held;
    // Whether the local-to-server half is under way; otherwise the server's.
    bool sending;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopLines : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<StopCase>
{
protected:
    ~StopLines() override { Quellstor::RequestAbort::clear(); }
};

const StopCase CASES[] = {
    {"FolderList", "/app/sync/getsyncfolderlist", false},
    {"Delta", "/app/sync/getsyncdelta", false},
    {"Download", "/core/downloadfile", false},
    {"NewRemoteFolder", "/app/explorer/createfolder", true},
    {"Upload", "/upload", true},
};

} // namespace

TEST_P(StopLines, TheProgramsStopDuringAPassWritesNoErrorLine)
{
    const StopCase& stop = GetParam();
    ASSERT_TRUE(pass());
    if (stop.sending)
    {
        Poco::File(localPath("New")).createDirectories();
        writeLocal("New/up.txt", "up");
        ASSERT_LT(0u, scanLocal());
    }
    else
    {
        serverWrite("down.txt", "down");
    }
    FerryTest::LogCapture lines({"root", "Sync", "", "FolderCacheActivity"});
    server.addFault(FerryTest::Fault::delay(stop.held, 60000));
    auto done = std::async(std::launch::async, [&] { return stop.sending ? worker->doSyncToServer() : pass(); });
    ASSERT_TRUE(faultsReached()) << "the request was not held";

    // The console program cuts every connection before it stops the worker.
    // What follows is the stop's doing.
    lines.clear();
    Quellstor::RequestAbort::abortAll();
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(60)));
    done.get();
    for (const FerryTest::LogCapture::Line& line : lines.lines())
    {
        EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.logger << ": " << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("Authenticate")) << line.text;
    }
    EXPECT_EQ(0, events.count(4));
    EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeSyncError).empty());
    EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeUploadError).empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, StopLines, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });
