// A look before a removal that tells nothing sure holds the removal back.
// Removing a folder blind takes whatever another machine saved into it since
// this client's last server pass; so when the changes cannot be read (the
// server fails, the connection drops, the answer is no good answer, a record
// in it cannot be read and the records after it go unread), the removal
// waits, the other machine's save comes here with the next pass, and what
// the user removed goes once the look can be read again.
#include <functional>
#include <string>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "CraftedDelta.h"
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;
using FerryTest::CraftedDelta;

const char* const DELTA_PATH = "/app/sync/getsyncdelta";

class RemovalLookFailure;

struct Failure
{
    const char* name;
    // Makes every look fail from now on, until the faults are cleared.
    std::function<void(RemovalLookFailure&)> make;
};

std::ostream& operator<<(std::ostream& out, const Failure& failure)
{
    return out << failure.name;
}

class RemovalLookFailure : public FerryTest::LocalToServerFixture,
                           public ::testing::WithParamInterface<std::tuple<Failure, Settings>>
{
public:
    void failWith(FerryTest::Fault fault)
    {
        fault.times = -1;
        server.addFault(fault);
    }

    // Every look is answered with the meta fields and records given.
    void answerWith(const FerryTest::Fields& meta, const std::vector<FerryTest::Fields>& records)
    {
        failWith(FerryTest::Fault::answer(DELTA_PATH, 200, CraftedDelta::answer(meta, records)));
    }

    FerryTest::Fields theirRecord() { return CraftedDelta::recordOf(server, USER, serverPath("D/new.txt")); }
    FerryTest::Fields sound(std::size_t records) { return CraftedDelta::meta("", serverStatus(), records); }

protected:
    void SetUp() override { startWith(std::get<1>(GetParam())); }
};

const Failure FAILURES[] = {
    {"a delta request answered 500", [](RemovalLookFailure& t) { t.failWith(FerryTest::Fault::answer(DELTA_PATH, 500)); }},
    {"a dropped connection", [](RemovalLookFailure& t) { t.failWith(FerryTest::Fault::drop(DELTA_PATH)); }},
    {"an answer whose status is not SERVEROK",
     [](RemovalLookFailure& t) {
         FerryTest::Fields meta = t.sound(0);
         CraftedDelta::set(meta, "status", "SERVERBUSY");
         t.answerWith(meta, {});
     }},
    {"a record that cannot be read before the unseen one",
     [](RemovalLookFailure& t) {
         FerryTest::Fields unreadable = t.theirRecord();
         CraftedDelta::set(unreadable, "updateversion", "not a number");
         t.answerWith(t.sound(2), {unreadable, t.theirRecord()});
     }},
};

} // namespace

TEST_P(RemovalLookFailure, HoldsTheRemovalBackAndTheSaveIntoTheRemovedFolderSurvives)
{
    writeLocal("D/a.txt", "a", nextChangeTime());
    writeLocal("D/sub/b.txt", "b", nextChangeTime());
    writeLocal("keep.txt", "k", nextChangeTime());
    ASSERT_TRUE(syncUp());
    Poco::File(localPath("D")).remove(true);
    ASSERT_GT(scanLocal(), 0u);
    // Another machine saves into the folder after this client's last pass.
    serverWrite("D/new.txt", "their save");

    std::get<0>(GetParam()).make(*this);
    worker->endRun();
    worker->doSendFiles();
    worker->sendList().clear();
    EXPECT_EQ("their save", serverRead("D/new.txt")) << "the removal went blind";
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));

    // The server answers again: its save comes here, and what the user
    // removed goes, without the user doing anything more.
    server.faults().clear();
    for (int poll = 0; poll < 4; ++poll)
    {
        clock.advance(worker->syncFrequency() + 600);
        settle();
    }
    EXPECT_EQ((std::vector<std::string>{"D", "D/new.txt", "keep.txt"}), serverTree().paths());
    EXPECT_EQ("their save", serverRead("D/new.txt"));
    EXPECT_EQ("their save", readLocal("D/new.txt"));
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(Looks, RemovalLookFailure,
                         ::testing::Combine(::testing::ValuesIn(FAILURES),
                                            ::testing::Values(Settings::Tuned, Settings::ProgramDefaults)),
                         [](const ::testing::TestParamInfo<RemovalLookFailure::ParamType>& info) {
                             return RemovalLookFailure::caseName(std::get<0>(info.param).name, std::get<1>(info.param));
                         });
