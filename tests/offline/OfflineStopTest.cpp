// A stop is no failure: the program's stop cuts whatever request of an
// offline run is under way, and the log, the activity log and the user hear
// of no error.
#include <chrono>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/Message.h>
#include "connector/RequestAbort.h"
#include "offline/OfflineJobFixture.h"
#include "server/Fault.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FSActivity;

namespace {

struct StopCase
{
    const char* name;
    // The request the server holds when the stop comes.
    const char* held;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class OfflineStop : public OfflineJobFixture, public ::testing::WithParamInterface<StopCase>
{
protected:
    ~OfflineStop() override { Quellstor::RequestAbort::clear(); }
};

const StopCase CASES[] = {
    {"Listing", "/core/getfilelist"},
    {"Download", "/core/downloadfile"},
    {"Upload", "/upload"},
};

} // namespace

TEST_P(OfflineStop, TheProgramsStopDuringARunWritesNoErrorLine)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("down.txt"), "server", 1600000000);
    writeLocal("up.txt", "local");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    LogCapture connector({"root"});
    server.addFault(Fault::delay(GetParam().held, 60000));
    std::unique_ptr<Varmel::Sync::OfflineJobActivity> run = makeActivity(job, true, nullptr);
    run->activity().start();
    for (int i = 0; i < 600 && server.faults().pending() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(0u, server.faults().pending()) << "the request was not held";

    // The console program cuts every connection, then stops the run.
    Quellstor::RequestAbort::abortAll();
    run->killJob();
    run->activity().wait(60000);
    for (const LogCapture* lines : {&log, &connector})
        for (const LogCapture::Line& line : lines->lines())
            EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.logger << ": " << line.text;
    EXPECT_EQ(0, events.count(4));
    EXPECT_TRUE(activityMessages(FSActivity::TypeSyncError).empty());
}

INSTANTIATE_TEST_SUITE_P(Requests, OfflineStop, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });
