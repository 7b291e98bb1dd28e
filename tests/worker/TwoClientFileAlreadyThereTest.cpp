// A server version arrives where a local file already lies with its size
// and, to the nanosecond, the time the client gives the version when it
// places it: a file this client placed, moved there by its user, or copied
// into a new sync folder from another machine. Such a file is the server's
// version only when its bytes are: the server's checksum tells, and
// another text of that size and second comes down and lands beside it.
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::SyncClient;

namespace {

const std::string DOWNLOAD = "/core/downloadfile";
// Server times carry whole seconds.
const long long SECOND = 1600000000;
const std::string WRITERS_TEXT = "the server writer's text";
const std::string OTHER_TEXT = "another text, one size!!";

enum class There
{
    // A's user moves a synced file onto a name where the server then gets
    // another text of its size and second.
    MovedOntoTheName,
    // B starts over with a new data folder on a copy of the synced files:
    // the same bytes, or another text of the size and second.
    CopiedIntoANewFolderSameBytes,
    CopiedIntoANewFolderOtherBytes,
    // The server sends the version of A's last sync again, under a new stamp.
    TheLastSyncVersionAgain
};

std::ostream& operator<<(std::ostream& out, There there)
{
    switch (there)
    {
    case There::MovedOntoTheName:
        return out << "MovedOntoTheName";
    case There::CopiedIntoANewFolderSameBytes:
        return out << "CopiedIntoANewFolderSameBytes";
    case There::CopiedIntoANewFolderOtherBytes:
        return out << "CopiedIntoANewFolderOtherBytes";
    case There::TheLastSyncVersionAgain:
        break;
    }
    return out << "TheLastSyncVersionAgain";
}

class TwoClientFileAlreadyThere : public FerryTest::TwoClientFixture,
                                  public ::testing::WithParamInterface<std::tuple<There, ClientSettings>>
{
protected:
    TwoClientFileAlreadyThere() : TwoClientFixture(std::get<1>(GetParam())) {}

    // Downloads since the recorder was cleared, where a file of the
    // server's size and time counts as unchanged without its bytes being
    // read (the program's defaults; the tuned settings check times and
    // fetch every such file).
    void expectDownloads(std::size_t count)
    {
        if (std::get<1>(GetParam()) == ClientSettings::ProgramDefaults)
        {
            EXPECT_EQ(count, server.recorder().forPath(DOWNLOAD).size());
        }
    }
};

} // namespace

TEST_P(TwoClientFileAlreadyThere, IsTheServersVersionOnlyWhenItsBytesAre)
{
    const There there = std::get<0>(GetParam());
    ASSERT_EQ(WRITERS_TEXT.size(), OTHER_TEXT.size());
    ASSERT_TRUE(syncAll(1));
    ASSERT_TRUE(server.putFile(USER, own + "/X.txt", WRITERS_TEXT, SECOND));
    ASSERT_TRUE(syncAll());
    ASSERT_EQ(WRITERS_TEXT, a->read("X.txt"));

    switch (there)
    {
    case There::MovedOntoTheName:
    {
        a->rename("X.txt", "Y.txt");
        ASSERT_TRUE(server.putFile(USER, own + "/Y.txt", OTHER_TEXT, SECOND));
        // A reads the server's change before its scan has seen the move.
        server.recorder().clear();
        a->worker().doSyncFromServer();
        expectDownloads(1);
        EXPECT_TRUE(syncAll());
        EXPECT_EQ(WRITERS_TEXT, a->read("Y.txt"));
        EXPECT_TRUE(std::vector<std::string>{OTHER_TEXT} == conflictCopies(*a, "Y.txt"))
            << conflictCopies(*a, "Y.txt").size();
        EXPECT_EQ(OTHER_TEXT, serverRead("Y.txt"));
        break;
    }
    case There::CopiedIntoANewFolderSameBytes:
    case There::CopiedIntoANewFolderOtherBytes:
    {
        const bool same = there == There::CopiedIntoANewFolderSameBytes;
        b->stop();
        b->db()->closeDB();
        b->db().reset();
        Poco::File(b->dataPath()).remove(true);
        Poco::File(b->dataPath()).createDirectories();
        b->write("X.txt", same ? WRITERS_TEXT : OTHER_TEXT, SECOND, 0);
        b->start();
        server.recorder().clear();
        EXPECT_TRUE(syncAll());
        expectDownloads(same ? 0 : 1);
        EXPECT_EQ(same ? WRITERS_TEXT : OTHER_TEXT, b->read("X.txt"));
        EXPECT_TRUE((same ? std::vector<std::string>{} : std::vector<std::string>{WRITERS_TEXT}) ==
                    conflictCopies(*b, "X.txt"))
            << conflictCopies(*b, "X.txt").size();
        EXPECT_EQ(WRITERS_TEXT, serverRead("X.txt"));
        // Taken for the server's version, the file follows its later change,
        // saved elsewhere now (one dated back could have crossed it: that
        // one would be kept beside it).
        if (same)
        {
            ASSERT_TRUE(server.putFile(USER, own + "/X.txt", "a later edit", Poco::Timestamp().epochTime() + 60));
            EXPECT_TRUE(syncAll());
            EXPECT_EQ("a later edit", b->read("X.txt"));
            EXPECT_TRUE(conflictCopies(*b, "X.txt").empty());
        }
        break;
    }
    case There::TheLastSyncVersionAgain:
    {
        ASSERT_TRUE(server.setItemMeta(USER, own + "/X.txt", "PC", "", ""));
        server.recorder().clear();
        EXPECT_TRUE(syncAll());
        expectDownloads(0);
        EXPECT_EQ(WRITERS_TEXT, a->read("X.txt"));
        EXPECT_TRUE(conflictCopies(*a, "X.txt").empty());
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientFileAlreadyThere,
                         ::testing::Combine(::testing::Values(There::MovedOntoTheName,
                                                              There::CopiedIntoANewFolderSameBytes,
                                                              There::CopiedIntoANewFolderOtherBytes,
                                                              There::TheLastSyncVersionAgain),
                                            ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults)),
                         [](const ::testing::TestParamInfo<TwoClientFileAlreadyThere::ParamType>& info) {
                             std::ostringstream name;
                             name << std::get<0>(info.param) << "_" << std::get<1>(info.param);
                             return name.str();
                         });
