// A crossing edit leaves a conflict copy beside B's file; B's user then puts
// a folder in the file's place under the same name, with files and a
// subfolder in it. The copy was made for the file and holds back nothing of
// the folder: the folder goes up with what it holds, and so does every other
// change of B's pass.
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>
#include "worker/SyncErrorCodes.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;

namespace {

struct NameCase
{
    const char* name;
    // The synced file, replaced by a folder of its name.
    const char* file;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c)
{
    return out << c.name;
}

const NameCase NAMES[] = {
    {"NoExtension", "D2"},
    {"WithExtension", "N.md"},
};

class TwoClientCopyBesideAFolder : public FerryTest::TwoClientFixture,
                                   public ::testing::WithParamInterface<std::tuple<NameCase, ClientSettings>>
{
protected:
    TwoClientCopyBesideAFolder() : TwoClientFixture(std::get<1>(GetParam())) {}
};

} // namespace

TEST_P(TwoClientCopyBesideAFolder, TheFolderGoesUpWithWhatItHolds)
{
    const std::string file = std::get<0>(GetParam()).file;
    a->write(file, "base", 1600000000);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("base", b->read(file));

    // A's edit lands first; B's crossing one stays with B, beside the copy.
    a->write(file, "A's text", 1600000600);
    b->write(file, "B's longer text", 1600000700);
    EXPECT_TRUE(syncAll());
    ASSERT_EQ("A's text", serverRead(file));
    ASSERT_EQ(std::vector<std::string>{"A's text"}, conflictCopies(*b, file));

    // B's user replaces the file by a folder of its name, and saves one more
    // file that comes after the folder in the pass.
    b->remove(file);
    b->write(file + "/inside.txt", "inside");
    b->write(file + "/Sub/deeper.txt", "deeper");
    b->write("zz.txt", "after the folder");
    log.clear();
    EXPECT_TRUE(syncAll());
    EXPECT_EQ("inside", serverRead(file + "/inside.txt"));
    EXPECT_EQ("deeper", serverRead(file + "/Sub/deeper.txt"));
    EXPECT_EQ("after the folder", serverRead("zz.txt"));
    expectAllEqual();
    // A's text stays in the copy, which B's user has not settled yet.
    EXPECT_EQ(std::vector<std::string>{"A's text"}, conflictCopies(*b, file));
    for (const std::string& text : log.texts())
    {
        EXPECT_EQ(std::string::npos, text.find(Varmel::Sync::FailedRemoteCreateErrorCode().getCode())) << text;
        EXPECT_EQ(std::string::npos, text.find(Varmel::Sync::UploadFailedErrorCode().getCode())) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientCopyBesideAFolder,
                         ::testing::Combine(::testing::ValuesIn(NAMES),
                                            ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientCopyBesideAFolder::ParamType>);
