// Links below a job's folder: the job follows none of them, neither to write
// nor to remove, leaves each as it is and names it once in the log.
#include <algorithm>
#include <unistd.h>
#include <Poco/File.h>
#include "offline/OfflineJobFixture.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineJobData;

namespace {

const long long SERVER_TIME = 1600000000;
const char* const LINK_LINE = "Leaving link alone, the job follows no link below its folder: ";

class OfflineJobLinkTest : public OfflineJobFixture
{
protected:
    // The entries of a folder, sorted.
    static std::vector<std::string> entriesOf(const std::string& folder)
    {
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool isLink(const std::string& path) { return Poco::File(path).isLink(); }
};

// "sub" in the job's folder leads to a folder of the user's elsewhere, and
// "link.txt" to a file elsewhere: nothing is downloaded, copied or left
// there, and each link is named once.
TEST_F(OfflineJobLinkTest, ALinkBelowTheFolderLeadsNoWriteElsewhere)
{
    for (int kind : {FOOfflineJobData::SyncDownloadOnly, FOOfflineJobData::SyncNetworkFolder})
    {
        SCOPED_TRACE(kind);
        TempDir outside;
        outside.write("notes.txt", "the user's own notes, outside the job");
        outside.write("target.txt", "the user's file a link leads to");
        Poco::File(local).remove(true);
        Poco::File(local).createDirectories();
        db->FODeleteRecordsForJobRecord(local);
        db->FODeleteJobRecordForPath(local);
        server.removeItem(USER, REMOTE);
        server.putFile(USER, serverPath("top.txt"), "server top", SERVER_TIME);
        server.putFile(USER, serverPath("sub/deep.txt"), "server deep", SERVER_TIME);
        server.putFile(USER, serverPath("sub/notes.txt"), "the server's notes", SERVER_TIME);
        server.putFile(USER, serverPath("link.txt"), "the server's link.txt", SERVER_TIME);
        ASSERT_EQ(0, ::symlink(outside.path().c_str(), (local + "/sub").c_str()));
        ASSERT_EQ(0, ::symlink((outside / "target.txt").c_str(), (local + "/link.txt").c_str()));
        FOOfflineJobData job = makeJob(kind);

        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE(run);
            log.clear();
            auto done = runJob(job);
            EXPECT_EQ(run == 0 ? 1 : 0, done->downloadedCount());
            EXPECT_EQ(0, done->uploadedCount());
            EXPECT_EQ("server top", localContent("top.txt"));
            EXPECT_EQ((std::vector<std::string>{"notes.txt", "target.txt"}), entriesOf(outside.path()));
            EXPECT_EQ("the user's own notes, outside the job", outside.read("notes.txt"));
            EXPECT_EQ("the user's file a link leads to", outside.read("target.txt"));
            EXPECT_TRUE(isLink(local + "/sub"));
            EXPECT_TRUE(isLink(local + "/link.txt"));
            EXPECT_EQ((std::vector<std::string>{"link.txt", "sub", "top.txt"}), entriesOf(local));
            EXPECT_FALSE(db->getFORecord(local + "/sub"));
            EXPECT_FALSE(db->getFORecord(local + "/link.txt"));
            EXPECT_EQ(1, log.count(LINK_LINE + local + "/sub")) << ::testing::PrintToString(log.texts());
            EXPECT_EQ(1, log.count(LINK_LINE + local + "/link.txt"));
            EXPECT_EQ("the server's notes", serverContent("sub/notes.txt"));
        }
    }
}

// A synced folder the user moves elsewhere and links to from its old place:
// what the server deletes in it is not deleted through the link.
TEST_F(OfflineJobLinkTest, AServerDeletionIsNotFollowedThroughALink)
{
    server.putFile(USER, serverPath("sub/deep.txt"), "server deep", SERVER_TIME);
    server.putFile(USER, serverPath("sub/other.txt"), "server other", SERVER_TIME);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    runJob(job);
    ASSERT_EQ("server deep", localContent("sub/deep.txt"));

    TempDir outside;
    const std::string moved = outside / "sub";
    ASSERT_EQ(0, ::rename((local + "/sub").c_str(), moved.c_str()));
    ASSERT_EQ(0, ::symlink(moved.c_str(), (local + "/sub").c_str()));
    server.removeItem(USER, serverPath("sub/deep.txt"));
    log.clear();
    auto done = runJob(job);
    EXPECT_EQ("server deep", outside.read("sub/deep.txt"));
    EXPECT_EQ("server other", outside.read("sub/other.txt"));
    EXPECT_TRUE(isLink(local + "/sub"));
    EXPECT_EQ(0, done->deletedCount());
    EXPECT_FALSE(log.contains("Removed File missing in Server List: " + local + "/sub/deep.txt"));
    EXPECT_EQ(1, log.count(LINK_LINE + local + "/sub")) << ::testing::PrintToString(log.texts());
}

// The job's folder itself may be a link: only what lies below it is checked.
TEST_F(OfflineJobLinkTest, AJobFolderThatIsALinkIsSyncedAsUsual)
{
    server.putFile(USER, serverPath("sub/deep.txt"), "server deep", SERVER_TIME);
    const std::string linked = dir / "Linked";
    ASSERT_EQ(0, ::symlink(local.c_str(), linked.c_str()));
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly, false, linked);
    auto done = runJob(job);
    EXPECT_EQ(1, done->downloadedCount());
    EXPECT_EQ("server deep", localContent("sub/deep.txt"));
    EXPECT_FALSE(log.contains(LINK_LINE));
}

// A synced file the user moves elsewhere, keeping its size and time, and
// links to from its old place: when the server deletes the file, the link
// and what it leads to stay.
TEST_F(OfflineJobLinkTest, ALinkWhereASyncedFileWasStaysWhenTheServerDeletesTheFile)
{
    server.putFile(USER, serverPath("a.txt"), "server a", SERVER_TIME);
    server.putFile(USER, serverPath("b.txt"), "server b", SERVER_TIME);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncDownloadOnly);
    runJob(job);
    ASSERT_EQ("server a", localContent("a.txt"));

    TempDir outside;
    const std::string moved = outside / "a.txt";
    ASSERT_EQ(0, ::rename((local + "/a.txt").c_str(), moved.c_str()));
    ASSERT_EQ(0, ::symlink(moved.c_str(), (local + "/a.txt").c_str()));
    server.removeItem(USER, serverPath("a.txt"));
    log.clear();
    auto done = runJob(job);
    EXPECT_TRUE(isLink(local + "/a.txt"));
    EXPECT_EQ("server a", outside.read("a.txt"));
    EXPECT_EQ(0, done->deletedCount());
    EXPECT_EQ(1, log.count(LINK_LINE + local + "/a.txt")) << ::testing::PrintToString(log.texts());
}

} // namespace
