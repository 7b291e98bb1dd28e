// A folder renamed here while another machine saves a file in it, before the
// rename reaches the server. The save goes along with the folder; it is this
// client's own file there only when it has the size and the second of the
// version this client had. A save of the same second and another size, or of
// the same size and another second, is the other machine's: it lands here,
// and a later edit of the file here does not go over it unseen.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

class RenamedFolderSave : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override { startWith(GetParam()); }
    void renameWhileTheServerChanges(const std::function<void()>& change);
};

} // namespace

TEST_P(RenamedFolderSave, IsTakenForTheOwnFileOnlyWithItsSizeAndSecond)
{
    const struct
    {
        const char* name;
        const char* text;  // the other machine's save; the own file holds "b"
        bool ownSecond;    // dated in the second of the own version
    } saves[] = {{"the same second, another size", "their save", true},
                 {"the same size, another second", "B", false}};
    config()["skipdeleteapproval"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    int n = 0;
    for (const auto& save : saves)
    {
        SCOPED_TRACE(save.name);
        const std::string from = "Old" + std::to_string(n);
        const std::string to = "New" + std::to_string(n++);
        writeLocal(from + "/a.txt", "a", nextChangeTime());
        const long long own = nextChangeTime();
        writeLocal(from + "/in/b.txt", "b", own);
        ASSERT_TRUE(syncUp());
        worker->endRun();

        Poco::File(localPath(from)).renameTo(localPath(to));
        ASSERT_GT(scanLocal(), 0u);
        serverWrite(from + "/in/b.txt", save.text, save.ownSecond ? own : nextChangeTime());
        worker->doSendFiles();
        pass();
        worker->sendList().clear();
        settle();
        writeLocal(to + "/in/b.txt", "my edit", nextChangeTime());
        worker->fileChanged();
        settle();

        EXPECT_GT(copiesOf(save.text), 0) << "their save is nowhere:\n" << localTree(true).differences(serverTree());
        EXPECT_EQ("my edit", readLocal(to + "/in/b.txt"));
    }
}

// Old (a.txt, in/b.txt) synced, then renamed here to New; the other machine's
// change is made on the server before the rename reaches it, and both sides
// run until they settle.
void RenamedFolderSave::renameWhileTheServerChanges(const std::function<void()>& change)
{
    config()["skipdeleteapproval"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    writeLocal("Old/a.txt", "a", nextChangeTime());
    writeLocal("Old/in/b.txt", "b", nextChangeTime());
    ASSERT_TRUE(syncUp());
    worker->endRun();

    Poco::File(localPath("Old")).renameTo(localPath("New"));
    ASSERT_GT(scanLocal(), 0u);
    change();
    worker->doSendFiles();
    pass();
    worker->sendList().clear();
    for (int poll = 0; poll < 3; ++poll)
    {
        clock.advance(worker->syncFrequency() + 600);
        settle();
    }
}

// A folder another machine made in the folder before the rename reached the
// server goes along with it. No folder stands here under the new name: it is
// not this client's own, so it is made here, not recorded as standing here
// and then removed from the server as gone.
TEST_P(RenamedFolderSave, AFolderAnotherMachineMadeThereIsMadeHere)
{
    renameWhileTheServerChanges([this] { serverMkdir("Old/theirs"); });

    // Sent as a rename, the folder came along; sent as a removal and a new
    // folder, the old folder stays with it.
    const std::vector<std::string> paths = serverTree().paths();
    const auto count = [&paths](const char* path) { return std::count(paths.begin(), paths.end(), path); };
    EXPECT_EQ(1, count("New/theirs") + count("Old/theirs")) << ::testing::PrintToString(paths);
    expectInStep();
}

// Another machine put a folder in the place of a file of the folder renamed
// here before the rename reached the server. The pass brings that folder
// here; the removal of the file, left from the rename, is not sent over it:
// the folder, with the other machine's text in it, is not this file.
TEST_P(RenamedFolderSave, AFolderInThePlaceOfAFileIsNotRemovedWithTheFile)
{
    renameWhileTheServerChanges([this] {
        serverRemove("Old/in/b.txt");
        serverMkdir("Old/in/b.txt");
        serverWrite("Old/in/b.txt/c.txt", "their text");
    });

    EXPECT_GT(copiesOf("their text"), 0) << "their text is nowhere: " << ::testing::PrintToString(serverTree().paths());
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(BySettings, RenamedFolderSave, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return std::string(info.param == Settings::Tuned ? "Tuned" : "Defaults");
                         });
