// A held mass deletion as the user meets it over time: the request is told
// once, again only when deletions the user was not told about join it (not
// as items are put back), and its end is told once: when nothing of it waits
// any more, or when what still waits may go without approval.
#include <cstdio>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "worker/UiEvent.h"
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;
using Varmel::Sync::DELETE_APPROVAL_ENDED_EVENT;

const int APPROVAL_EVENT = 6;

class DeleteApprovalRequest : public FerryTest::LocalToServerFixture,
                              public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override
    {
        startWith(GetParam());
        for (int i = 0; i < 60; ++i)
            writeLocal(name(i), "x", nextChangeTime());
        ASSERT_TRUE(syncUp());
        settle();
        Poco::File(dir / "aside").createDirectories();
        events.clear();
        server.recorder().clear();
    }

    static std::string name(int i) { return "f" + std::to_string(i) + ".txt"; }

    // The user moves files out of the sync folder, or back into it as they
    // were (same size and time), and the worker goes on until it is idle.
    void moveAway(int from, int to) { move(from, to, true); }
    void putBack(int from, int to) { move(from, to, false); }
    void move(int from, int to, bool away)
    {
        for (int i = from; i < to; ++i)
        {
            const std::string here = localPath(name(i));
            const std::string there = dir / ("aside/" + name(i));
            ASSERT_EQ(0, std::rename(away ? here.c_str() : there.c_str(), away ? there.c_str() : here.c_str()));
        }
        worker->fileChanged();
        settle();
    }

    std::vector<std::pair<std::string, int>> told(int code) const
    {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& event : events.events())
            if (event.code == code)
                out.emplace_back(event.message, event.level);
        return out;
    }
};

} // namespace

TEST_P(DeleteApprovalRequest, IsToldAgainOnlyForNewDeletionsAndItsEndOnceWhenAllArePutBack)
{
    // Ten of sixty (16 %): held and told.
    moveAway(0, 10);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"10 deleted or emptied items wait for approval", 10}}),
              told(APPROVAL_EVENT));
    EXPECT_EQ(10, worker->pendingApproval());

    // Two put back, and the held ones found again by later scans: the same
    // request, fewer items; nothing to tell.
    putBack(0, 2);
    clock.advance(worker->syncFrequency() + 1);
    settle();
    EXPECT_EQ(1, events.count(APPROVAL_EVENT));
    EXPECT_EQ(0, events.count(DELETE_APPROVAL_ENDED_EVENT));
    EXPECT_EQ(8, worker->pendingApproval());

    // Three more deleted: the request holds deletions not told yet.
    moveAway(10, 13);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{
                  {"10 deleted or emptied items wait for approval", 10},
                  {"11 deleted or emptied items wait for approval (3 of them new since the last request)", 11}}),
              told(APPROVAL_EVENT));
    // One of those told put back and deleted again: told already.
    putBack(12, 13);
    moveAway(12, 13);
    EXPECT_EQ(2, events.count(APPROVAL_EVENT));

    // Everything put back: the request is over, said once; nothing was
    // removed on the server.
    putBack(2, 13);
    clock.advance(worker->syncFrequency() + 1);
    settle();
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{
                  {"the held deletions no longer wait (their items are back in the sync folder, or were removed on "
                   "the server too); this client removed none of them on the server",
                   0}}),
              told(DELETE_APPROVAL_ENDED_EVENT));
    EXPECT_EQ(0, worker->pendingApproval());
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(2, events.count(APPROVAL_EVENT));
    expectInStep();

    // A new mass deletion later is a new request.
    moveAway(20, 30);
    EXPECT_EQ("10 deleted or emptied items wait for approval", events.texts(APPROVAL_EVENT).back());
}

TEST_P(DeleteApprovalRequest, EndsWhenWhatStillWaitsNeedsNoApprovalAndThoseGo)
{
    moveAway(0, 10);
    ASSERT_EQ(1, events.count(APPROVAL_EVENT));

    // Five put back: five of sixty (8 %) need no approval and go.
    putBack(0, 5);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{
                  {"the 5 deletions still waiting go to the server: the changed files are now under 10% of the "
                   "synced files",
                   5}}),
              told(DELETE_APPROVAL_ENDED_EVENT));
    EXPECT_EQ(1, events.count(APPROVAL_EVENT));
    EXPECT_EQ(5, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("x", serverRead(name(0)));
    EXPECT_EQ("", serverRead(name(5)));
    clock.advance(worker->syncFrequency() + 1);
    settle();
    EXPECT_EQ(1, events.count(DELETE_APPROVAL_ENDED_EVENT));
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(Settings, DeleteApprovalRequest,
                         ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return std::string(info.param == Settings::Tuned ? "Tuned" : "ProgramDefaults");
                         });
