// The frame of an offline job: duration texts, the session set-up of its own
// requests, the clean-up of records that differ only in letter case, and
// stopping a job.
#include <memory>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include "offline/OfflineJobFixture.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineEntry;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FSActivity;
using Varmel::Sync::OfflineJobActivity;

namespace {

class OfflineJobActivityTest : public OfflineJobFixture
{
};

TEST(OfflineJobTimeTaken, SecondsThenMinutesThenHours)
{
    // The rows sit on the limits between units. Seconds run up to and including 120, and 121 is
    // the first to give minutes (121 / 60 = 2). Minutes run up to 60, so 3659 seconds still read
    // "60 mins" and 3660 become "1 hours". Each division drops its remainder: 7199 seconds are
    // still one hour.
    const struct
    {
        Poco::UInt64 seconds;
        const char* text;
    } rows[] = {{0, "0 secs"},        {120, "120 secs"},     {121, "2 mins"},    {60 * 60 + 59, "60 mins"},
                {61 * 60, "1 hours"}, {2 * 3600 - 1, "1 hours"}, {2 * 3600, "2 hours"}};
    // The argument is in microseconds. The added 999999 is just short of another second and must
    // be dropped, not rounded up.
    for (const auto& row : rows)
        EXPECT_EQ(row.text, OfflineJobActivity::getTimeTakenStr(row.seconds * 1000000 + 999999)) << row.seconds;
}

TEST_F(OfflineJobActivityTest, SessionsTakeTheProxyOnlyWhenHostAndPortAreBothSet)
{
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    // A host without a port leaves the session at Poco's defaults, an empty proxy host and port
    // 80. A user without a password is not passed on, as the second row shows. The port text is
    // read up to its first non-digit, so "8080x" gives 8080.
    const struct
    {
        std::vector<std::pair<std::string, std::string>> keys;
        const char* host;
        Poco::UInt16 port;
        const char* user;
    } rows[] = {
        {{{"httpproxyhost", "proxy.lan"}}, "", 80, ""},
        {{{"httpproxyhost", "proxy.lan"}, {"httpproxyport", "3128"}, {"httpproxyuser", "u"}}, "proxy.lan", 3128, ""},
        {{{"httpproxyhost", "proxy.lan"}, {"httpproxyport", "8080x"}, {"httpproxyuser", "u"},
          {"httpproxypassword", "p"}},
         "proxy.lan", 8080, "u"},
    };
    for (const auto& row : rows)
    {
        // Each row works on its own copy of the settings record, so its proxy keys reach neither
        // the next row nor the fixture's settings.
        RecordList own{RecordPtr(new Record(*settings.front()))};
        for (const auto& key : row.keys) (*own.front())[key.first] = key.second;
        OfflineJobActivity activity(own, job, db, false);
        std::shared_ptr<Poco::Net::HTTPClientSession> session(new Poco::Net::HTTPClientSession("127.0.0.1", 80));
        activity.setupHTTPProps(session);
        // The timeout of 300 seconds holds with and without a proxy.
        EXPECT_EQ(300, session->getTimeout().totalSeconds());
        EXPECT_EQ(row.host, session->getProxyHost());
        EXPECT_EQ(row.port, session->getProxyPort());
        EXPECT_EQ(row.user, session->getProxyUsername());
    }
}

TEST_F(OfflineJobActivityTest, CaseCleanUpRemovesOnlyOtherSpellings)
{
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup);
    // No stored entry is spelled "report.txt", so the first row loses both files and the folder
    // that match it apart from case. In the second row "Report.txt" is an exact match and stays,
    // while the other two spellings go.
    const struct
    {
        const char* name;
        std::vector<std::string> left;
    } rows[] = {{"report.txt", {"other.txt"}}, {"Report.txt", {"Report.txt", "other.txt"}}};
    for (const auto& row : rows)
    {
        // The row before has removed entries, so each row starts again from the full set.
        db->FODeleteRecordsForJobRecord(local);
        for (const char* name : {"Report.txt", "report.TXT", "other.txt"})
        {
            FOOfflineEntry item(local + "/" + name, 1, name, local, 3, 0, local, "", "");
            db->FOAddRecord(&item);
        }
        FOOfflineEntry folder(local + "/REPORT.TXT", 0, "REPORT.TXT", local, 0, 0, local, "", "");
        db->FOAddRecord(&folder);
        FOOfflineEntry inside(local + "/REPORT.TXT/x", 1, "x", local + "/REPORT.TXT", 1, 0, local, "", "");
        db->FOAddRecord(&inside);

        OfflineJobActivity activity(settings, job, db, false);
        // The folder is given by its remote path, yet the records that go are those below the
        // job's local folder.
        activity.clearDifferentCaseItemsDB(REMOTE, row.name);
        std::vector<Varmel::Sync::FOOfflineEntryPtr> children;
        db->getFOChildren(local, children);
        std::vector<std::string> names;
        for (const auto& child : children) names.push_back(child->name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(row.left, names) << row.name;
        // This file's parent is the removed folder, not the job's folder, so it is looked up by
        // its own path: removing a folder's record must take the records below it along.
        EXPECT_FALSE(db->getFORecord(local + "/REPORT.TXT/x")) << row.name;
    }
}

TEST_F(OfflineJobActivityTest, AKilledJobStopsBetweenItemsAndEndsFinished)
{
    server.makeFolder(USER, REMOTE);
    for (int i = 0; i < 40; ++i) server.putFile(USER, serverPath("f" + std::to_string(i) + ".txt"), "content");
    // Every download comes late, so the kill lands while the pass queues.
    Fault slow = Fault::delay("/core/downloadfile", 100);
    // With -1 the delay does not run out after some number of requests.
    slow.times = -1;
    server.addFault(slow);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    OfflineJobActivity activity(settings, job, db, false);
    activity.activity().start();
    while (requestCount("/core/downloadfile") == 0) Poco::Thread::sleep(5);
    activity.killJob();
    activity.activity().wait();
    EXPECT_TRUE(activity.isFinished());
    // Downloads already under way at the kill may still be counted, so the limit is well below 40
    // rather than an exact number.
    EXPECT_LT(requestCount("/core/downloadfile"), 20);
    // The job's record survives the kill but gets no last run, so the stopped pass does not count
    // as a run.
    EXPECT_TRUE(db->getFOJobRecord(local)->lastRun.empty());
    EXPECT_EQ(0, events.count(30));
}

// A kill reaches every transfer of the job, not only the first one that
// looks: three large uploads, each held at the server with its first piece
// when the kill comes, all stop before their next piece.
TEST_F(OfflineJobActivityTest, AKillReachesEveryParallelTransfer)
{
    server.makeFolder(USER, REMOTE);
    // One full piece plus "tail" makes two pieces per file, so there is a second one that the kill
    // can prevent.
    const std::string firstPiece(static_cast<std::size_t>(OfflineJobActivity::CHUNK_SIZE), 'x');
    const int files = 3;
    for (int i = 0; i < files; ++i) writeLocal("big" + std::to_string(i) + ".bin", firstPiece + "tail");
    // One thread per file, so that all three uploads can be under way together.
    config()["maxthreads"] = std::to_string(files);
    Fault held = Fault::delay("/upload", 3000);
    // Each upload uses up one of these delays, so none pending means that all three have reached
    // the server and are being held there.
    held.times = files;
    server.addFault(held);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    OfflineJobActivity activity(settings, job, db, false);
    activity.activity().start();
    const Poco::Timestamp started;
    while (server.faults().pending() > 0 && started.elapsed() < 60 * Poco::Timestamp::resolution())
        Poco::Thread::sleep(5);
    ASSERT_EQ(0u, server.faults().pending()) << "the uploads never reached the server";
    activity.killJob();
    // Poco's wait throws when the time is up, so a transfer that missed the kill fails the test
    // here instead of hanging it.
    ASSERT_NO_THROW(activity.activity().wait(60000));

    EXPECT_TRUE(activity.isFinished());
    EXPECT_EQ(0, activity.uploadedCount());
    // Exactly one request per file: the first pieces went out and no second piece followed.
    EXPECT_EQ(files, requestCount("/upload"));
    // Each stopped, and a stop is no failure: no error entry for any.
    for (int i = 0; i < files; ++i)
    {
        const std::string name = "big" + std::to_string(i) + ".bin";
        EXPECT_FALSE(onServer(name)) << i;
        EXPECT_EQ(1, log.count("Upload of " + local + "/" + name + " stopped as the run stops; it goes at the next run"))
            << i;
        EXPECT_FALSE(hasActivityContaining(FSActivity::TypeSyncError, name)) << i;
    }
}

TEST_F(OfflineJobActivityTest, DestroyingARunningJobWaitsForItsRun)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("a.txt"), "content");
    // The delayed listing keeps the run busy while the block below ends, so the destructor meets a
    // run that is still in progress. The loop first makes sure that the run has got as far as that
    // request.
    server.addFault(Fault::delay("/core/getfilelist", 300));
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    {
        OfflineJobActivity activity(settings, job, db, false);
        activity.activity().start();
        while (requestCount("/core/getfilelist") == 0) Poco::Thread::sleep(10);
    }
    // The run ended inside the destructor; nothing is left running on the job.
    EXPECT_FALSE(db->getFORecord(local + "/a.txt.part"));
}

TEST_F(OfflineJobActivityTest, DisplayPrefixFollowsTheKind)
{
    server.makeFolder(USER, REMOTE);
    // Type 2 is neither of the two kinds with a prefix and gets the bare text.
    const struct
    {
        int type;
        const char* text;
    } rows[] = {{0, "Network Folder: Checking.."}, {1, "Backup: Checking.."}, {2, "Checking.."}};
    config()["scanremotebeforebackup"] = "1";
    for (const auto& row : rows)
    {
        // Job record and events are cleared for each row, so that a text left by an earlier run
        // cannot satisfy the check.
        db->FODeleteJobRecordForPath(local);
        events.clear();
        runJob(makeJob(row.type));
        EXPECT_TRUE(events.contains(0, row.text)) << row.type;
    }
}

} // namespace
