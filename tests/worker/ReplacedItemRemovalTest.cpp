// An item the user replaced by one of the other kind (a file by a folder of
// its name, a folder by a file) is removed on the server before its
// replacement goes up. That removal looks first, as every removal does:
// another machine's save of the old item since this client's last server
// pass is not taken with it, and comes here.
#include <string>
#include <tuple>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

struct Replacement
{
    const char* name;
    bool fileByFolder; // else a folder by a file
};

std::ostream& operator<<(std::ostream& out, const Replacement& replacement)
{
    return out << replacement.name;
}

class ReplacedItemRemoval : public FerryTest::LocalToServerFixture,
                            public ::testing::WithParamInterface<std::tuple<Replacement, Settings>>
{
protected:
    void SetUp() override { startWith(std::get<1>(GetParam())); }
};

} // namespace

TEST_P(ReplacedItemRemoval, TakesNoSaveOfTheOldItemThisClientHasNotSeen)
{
    const bool fileByFolder = std::get<0>(GetParam()).fileByFolder;
    if (fileByFolder)
        writeLocal("R", "old text", nextChangeTime());
    else
        writeLocal("R/inner.txt", "old text", nextChangeTime());
    writeLocal("keep.txt", "k", nextChangeTime());
    ASSERT_TRUE(syncUp());
    worker->endRun();

    Poco::File(localPath("R")).remove(true);
    if (fileByFolder)
        writeLocal("R/mine.txt", "my new folder's file", nextChangeTime());
    else
        writeLocal("R", "my new file", nextChangeTime());
    ASSERT_GT(scanLocal(), 0u);
    // Another machine saves the old item after this client's last pass.
    const std::string theirs = fileByFolder ? "R" : "R/inner.txt";
    serverWrite(theirs, "their save");

    worker->doSendFiles();
    worker->sendList().clear();
    EXPECT_EQ("their save", serverRead(theirs)) << "removed unseen";
    for (int poll = 0; poll < 4; ++poll)
    {
        clock.advance(worker->syncFrequency() + 600);
        settle();
    }

    // Their save is somewhere, here or on the server, and so is the user's
    // replacement.
    const std::string differences = localTree(true).differences(serverTree());
    EXPECT_GT(copiesOf("their save"), 0) << "their save is nowhere:\n" << differences;
    EXPECT_GT(copiesOf(fileByFolder ? "my new folder's file" : "my new file"), 0)
        << "the replacement is nowhere:\n" << differences;
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedItemRemoval,
                         ::testing::Combine(::testing::Values(Replacement{"a file by a folder", true},
                                                              Replacement{"a folder by a file", false}),
                                            ::testing::Values(Settings::Tuned, Settings::ProgramDefaults)),
                         [](const ::testing::TestParamInfo<ReplacedItemRemoval::ParamType>& info) {
                             return ReplacedItemRemoval::caseName(std::get<0>(info.param).name, std::get<1>(info.param));
                         });
