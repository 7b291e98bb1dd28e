// A removal the look before it kept back, because another machine saved into
// the removed folder since this client's last server pass, waits for that
// save to come here. Should the save be gone again before the next pass
// brings it, nothing comes: a later scan finds the removal again, and what
// the user removed goes.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

class KeptRemoval : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override { startWith(GetParam()); }
};

} // namespace

TEST_P(KeptRemoval, GoesOnceTheSaveItWasKeptForIsGoneBeforeItCameHere)
{
    writeLocal("D/a.txt", "a", nextChangeTime());
    writeLocal("D/sub/b.txt", "b", nextChangeTime());
    writeLocal("keep.txt", "k", nextChangeTime());
    ASSERT_TRUE(syncUp());
    // The loop has taken up the scan it asks for at the start: only what this
    // test does asks for another.
    settle();
    Poco::File(localPath("D")).remove(true);
    ASSERT_GT(scanLocal(), 0u);
    serverWrite("D/new.txt", "their save");

    worker->endRun();
    worker->doSendFiles();
    worker->sendList().clear();
    ASSERT_EQ("their save", serverRead("D/new.txt")) << "the look did not keep the folder";
    // The other machine removes its file again before this client's next pass.
    serverRemove("D/new.txt");

    for (int poll = 0; poll < 4; ++poll)
    {
        clock.advance(worker->syncFrequency() + 600);
        settle();
    }
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, serverTree().paths());
    EXPECT_FALSE(localExists("D"));
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(BySettings, KeptRemoval, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return std::string(info.param == Settings::Tuned ? "Tuned" : "Defaults");
                         });
