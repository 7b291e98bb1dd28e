// A folder renamed here whose items came along with the rename on the
// server: an item under the new name is taken for this client's own only
// when the local file there is the version this client had under the old
// name, as it synced it, and holds that version's bytes. A local text not
// yet sent (kept over another machine's version, which lies beside it as a
// copy), or another machine's save of the same size and second, is not
// recorded as synced: the text goes up once the copy is settled, and the
// other save comes here.
#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "scan/FolderCacheActivity.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::SyncClient;

namespace {

enum class BeforeTheRename
{
    // A kept its edit over B's save of the same size; B's lies beside it.
    AKeptItsEditBesideBs,
    // B saved a text of the size and second of the synced version, which A
    // has not seen when it renames.
    BSavedTheSizeAndSecondUnseen
};

std::ostream& operator<<(std::ostream& out, BeforeTheRename before)
{
    return out << (before == BeforeTheRename::AKeptItsEditBesideBs ? "AKeptItsEditBesideBs"
                                                                   : "BSavedTheSizeAndSecondUnseen");
}

class TwoClientRenamedFolder : public FerryTest::TwoClientFixture,
                               public ::testing::WithParamInterface<std::tuple<BeforeTheRename, ClientSettings>>
{
protected:
    TwoClientRenamedFolder() : TwoClientFixture(std::get<1>(GetParam())) {}

    // Every place a text is kept: the server and each client, files and copies.
    int placesOf(const std::string& text)
    {
        int places = 0;
        for (const auto& entry : serverTree().entries)
            places += entry.second.content == text;
        for (SyncClient* client : {a.get(), b.get()})
            for (const auto& entry : client->tree(true).entries)
                places += entry.second.content == text;
        return places;
    }
};

} // namespace

TEST_P(TwoClientRenamedFolder, AnItemThatCameAlongIsTheOwnOnlyWhenItsFileIsTheOneSynced)
{
    const BeforeTheRename before = std::get<0>(GetParam());
    const std::string base = std::string(40, 'o');
    const std::string fromA = std::string(39, 'o') + "A";
    const std::string fromB = std::string(39, 'o') + "B";
    ASSERT_TRUE(syncAll(1));
    a->write("R/f.txt", base, 1600000000);
    ASSERT_TRUE(syncAll());
    ASSERT_EQ(base, b->read("R/f.txt"));

    if (before == BeforeTheRename::AKeptItsEditBesideBs)
    {
        b->write("R/f.txt", fromB, 1600000600);
        b->worker().checkForFSChanges();
        ASSERT_TRUE(b->settle());
        a->write("R/f.txt", fromA, 1600000700, 300000000);
        a->worker().checkForFSChanges();
        ASSERT_TRUE(a->settle());
        ASSERT_EQ(fromA, a->read("R/f.txt"));
        ASSERT_TRUE(std::vector<std::string>{fromB} == conflictCopies(*a, "R/f.txt"));
    }

    a->rename("R", "S");
    if (before == BeforeTheRename::BSavedTheSizeAndSecondUnseen)
    {
        // A's scan finds the rename; before A sends it, a save lands on the
        // server in the second of the synced version (another client whose
        // clock or restore gave it that date), and A's pass after the
        // rename meets it under the new name.
        a->worker().restartFolderCheckActivity();
        Varmel::Sync::FolderCacheActivity* scan = a->worker().folderCheckActivity();
        ASSERT_NE(nullptr, scan);
        scan->activity().wait();
        a->worker().sendList().clear();
        scan->getChangeList(a->worker().sendList());
        ASSERT_TRUE(server.putFile(USER, own + "/R/f.txt", fromB, 1600000000));
        a->worker().doSendFiles();
        a->worker().doSyncFromServer();
    }
    EXPECT_TRUE(syncAll());
    EXPECT_GT(placesOf(fromB), 0) << "B's text is nowhere";
    if (before == BeforeTheRename::AKeptItsEditBesideBs)
    {
        EXPECT_EQ(fromA, a->read("S/f.txt"));
        const std::vector<std::string> copies = conflictCopies(*a, "S/f.txt");
        ASSERT_EQ(std::vector<std::string>{fromB}, copies);
        // A's user keeps A's text: the copy goes, and the text goes up.
        for (const auto& entry : a->tree(true).entries)
            if (entry.first.find("(Conflict_") != std::string::npos)
                a->remove(entry.first);
        EXPECT_TRUE(syncAll());
        EXPECT_EQ(fromA, serverRead("S/f.txt"));
        EXPECT_EQ(fromA, b->read("S/f.txt"));
    }
    else
    {
        // A had the synced version under the old name; B's save is no
        // version of it: A does not take its own file for it, but has it
        // in place or beside its file.
        EXPECT_GT(placesOf(base), 0) << "the synced text is nowhere";
        const std::string onServer = serverRead("S/f.txt");
        const std::vector<std::string> copies = conflictCopies(*a, "S/f.txt");
        EXPECT_TRUE(a->read("S/f.txt") == onServer || std::find(copies.begin(), copies.end(), onServer) != copies.end())
            << "A holds " << a->read("S/f.txt") << " for the server's " << onServer;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientRenamedFolder,
                         ::testing::Combine(::testing::Values(BeforeTheRename::AKeptItsEditBesideBs,
                                                              BeforeTheRename::BSavedTheSizeAndSecondUnseen),
                                            ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults)),
                         [](const ::testing::TestParamInfo<TwoClientRenamedFolder::ParamType>& info) {
                             std::ostringstream name;
                             name << std::get<0>(info.param) << "_" << std::get<1>(info.param);
                             return name.str();
                         });
