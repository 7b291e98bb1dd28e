/*
 * Checks how the store keeps sync jobs: adding, finding by local or remote path, updating,
 * ordering, deleting and measuring them. The local path is the key of a job, and items refer to
 * their job through the same text, which is how a deletion reaches the items and how the
 * statistics find their files. Totals are written into the job's row by an explicit calculation
 * and are later summed by kind of job. Several tests also force errors, to show that a refused
 * statement or a failed assertion leaves the store usable.
 */
#include <chrono>
#include <future>

#include <Poco/Exception.h>

#include "offline/OfflineDBFixture.h"
#include "store/FSActivity.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FOOfflineJobDataPtr;
using Varmel::Sync::FSActivity;
using Varmel::Sync::FSActivityPtr;

namespace {

// Covers the settings and last-run fields. The file and byte totals are left out here and are
// checked through raw SQL or the statistics calls.
void expectSameJob(const FOOfflineJobData& a, const FOOfflineJobData& b)
{
    EXPECT_EQ(a.localLinkPath, b.localLinkPath);
    EXPECT_EQ(a.remotePath, b.remotePath);
    EXPECT_EQ(a.syncType, b.syncType);
    EXPECT_EQ(a.recurse, b.recurse);
    EXPECT_EQ(a.schedule, b.schedule);
    EXPECT_EQ(a.lastRun, b.lastRun);
    EXPECT_EQ(a.lastRunTimeTaken, b.lastRunTimeTaken);
    EXPECT_EQ(a.remoteDelete, b.remoteDelete);
    EXPECT_EQ(a.sendEmail, b.sendEmail);
}

// Keeps the order of the list, since that order is what the sorting test checks.
std::vector<std::string> localPaths(const std::vector<FOOfflineJobDataPtr>& jobs)
{
    std::vector<std::string> out;
    for (const auto& job : jobs)
        out.push_back(job->localLinkPath);
    return out;
}

using FOOfflineJobStore = OfflineDBTest;

} // namespace

TEST_F(FOOfflineJobStore, JobsRoundTripWithEveryKindOfName)
{
    struct Case
    {
        std::string local, remote;
        int syncType;
        bool recurse, remoteDelete, sendEmail;
        std::string schedule, lastRun, taken;
    };
    // Spreads the three kinds 0, 1 and 2 and the flags over paths with quotes, wildcards, UTF-8,
    // SQL text and a NUL byte. The lengths 11 and 10 count the NUL, so the strings do not end at
    // it.
    const Case cases[] = {
        {"/home/u/Docs", "/alice/Docs", 0, true, true, false, "realtime", "", ""},
        {"/home/u/it's", "/alice/it's", 1, false, false, true, "Custom Schedule 1;2;3", "2021-06-01 10:00:00",
         "2 mins 3 secs"},
        {"/home/u/50%_off", "/EXTERNAL/50%_off", 2, true, false, false, "24h", "2021-06-02 10:00:00", "N/A"},
        {"/home/u/Bücher 日本", "/alice/Bücher 日本", 0, false, true, true, "manual", "", ""},
        {"/home/u/') OR 1=1; --", "/alice/x", 1, true, true, true, "30m", "", ""},
        {std::string("/home/u/a\0b", 11), std::string("/alice/a\0b", 10), 2, true, false, true, "4h", "", ""},
    };
    // Builds the job afresh from its case, so the expected value never depends on what the store
    // did with the object handed to it.
    const auto jobOf = [](const Case& c) {
        FOOfflineJobData job = makeJob(c.local, c.remote, c.syncType, c.lastRun);
        job.recurse = c.recurse;
        job.remoteDelete = c.remoteDelete;
        job.sendEmail = c.sendEmail;
        job.schedule = c.schedule;
        job.lastRunTimeTaken = c.taken;
        return job;
    };
    for (const Case& c : cases)
    {
        FOOfflineJobData job = jobOf(c);
        ASSERT_TRUE(db.FOAddJobRecord(&job)) << c.local;
    }
    ASSERT_EQ(count("OFFLINEFOLDERS"), std::to_string(std::size(cases)));
    // Flags are kept as text in their TEXT columns; the kind as a number.
    EXPECT_EQ(raw().rows("select typeof(RECURSE), RECURSE, typeof(SYNCTYPE) from OFFLINEFOLDERS "
                         "where LOCALLINKPATH = '/home/u/Docs'"),
              (Rows{{"text", "1", "integer"}}));

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.local);
        FOOfflineJobData expected = jobOf(c);

        // Both lookups must lead to the same full record, and the remote path alone must lead back
        // to the local one.
        FOOfflineJobDataPtr byLocal = db.getFOJobRecord(c.local);
        ASSERT_TRUE(byLocal);
        expectSameJob(*byLocal, expected);
        FOOfflineJobDataPtr byRemote = db.getFOJobRecordByRemotePath(c.remote);
        ASSERT_TRUE(byRemote);
        expectSameJob(*byRemote, expected);
        EXPECT_EQ(db.getLocalLinkPath(c.remote), c.local);

        // Change every field, then read it back.
        expected.remotePath += "/moved";
        // Steps through 0, 1, 2 and back to 0, so the new kind differs from the old one in each
        // case.
        expected.syncType = (c.syncType + 1) % 3;
        expected.recurse = !c.recurse;
        expected.schedule = "8h";
        expected.lastRun = "2021-07-01 00:00:00";
        expected.lastRunTimeTaken = "1 sec";
        expected.remoteDelete = !c.remoteDelete;
        expected.sendEmail = !c.sendEmail;
        ASSERT_TRUE(db.FOUpdateJobRecord(&expected));
        expectSameJob(*db.getFOJobRecord(c.local), expected);
    }

    // Names that are only alike stay apart.
    EXPECT_FALSE(db.getFOJobRecord("/home/u/a"));
    // This and the next lookup are near misses of stored paths, one cut short before a wildcard
    // and one in another case. The path before them is the NUL name as it would look if cut at the
    // NUL.
    EXPECT_FALSE(db.getFOJobRecord("/home/u/50%"));
    EXPECT_FALSE(db.getFOJobRecord("/home/u/docs"));
    // An unknown remote path gives an empty string here, while the record lookups give an empty
    // pointer.
    EXPECT_EQ(db.getLocalLinkPath("/alice/%"), "");
    EXPECT_FALSE(db.getFOJobRecordByRemotePath("/nowhere"));
}

TEST_F(FOOfflineJobStore, AddingAJobTwiceFailsAndKeepsTheFirst)
{
    FOOfflineJobData first = makeJob("/home/u/Docs", "/alice/Docs", 0);
    ASSERT_TRUE(db.FOAddJobRecord(&first));
    // Only the local path collides; the remote path and the kind differ, so the last check can
    // tell which of the two jobs was kept.
    FOOfflineJobData second = makeJob("/home/u/Docs", "/alice/Other", 1);
    EXPECT_FALSE(db.FOAddJobRecord(&second));
    EXPECT_TRUE(log.contains("Exception in FOAddJobRecord SQLITE_CONSTRAINT"));
    EXPECT_EQ(db.getFOJobRecord("/home/u/Docs")->remotePath, "/alice/Docs");
}

TEST_F(FOOfflineJobStore, UpdatingAMissingJobBreaksTheAssertionAndReleasesTheLock)
{
    FOOfflineJobData job = makeJob("/home/u/Gone", "/alice/Gone", 0);
    try
    {
        // Reaching the line after this call means nothing was thrown, which counts as a failure.
        db.FOUpdateJobRecord(&job);
        ADD_FAILURE() << "no assertion";
    }
    catch (const Poco::AssertionViolationException& e)
    {
        // The text of the failed condition is part of the message, so this fixes which assertion
        // fired: the one on the number of changed rows.
        EXPECT_NE(e.displayText().find("num > 0"), std::string::npos) << e.displayText();
    }

    // Another thread can still use the store.
    auto other = std::async(std::launch::async, [this] {
        // The call runs on a second thread because a lock that its own thread may take again would
        // let the first thread through even if it had never been released.
        FOOfflineJobData next = makeJob("/home/u/Next", "/alice/Next", 0);
        return db.FOAddJobRecord(&next);
    });
    // Bounds the wait, so that a lock still held is reported after ten seconds instead of get()
    // waiting without end.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

TEST_F(FOOfflineJobStore, UpdateKeepsTheStatistics)
{
    FOOfflineJobData job = makeJob("/home/u/Docs", "/alice/Docs", 1);
    ASSERT_TRUE(db.FOAddJobRecord(&job));
    Varmel::Sync::FOOfflineEntry item = makeItem("/home/u/Docs", "a.txt", 1, 9);
    ASSERT_TRUE(db.FOAddRecord(&item));
    // Writes the totals into the job's row: one file of 9 bytes.
    db.calculateFOJobRecordStatsForPath("/home/u/Docs");

    // The job object is the one from before the calculation, so an update that wrote the totals
    // back from it would lose the 1 and the 9.
    job.lastRun = "2021-07-01 00:00:00";
    ASSERT_TRUE(db.FOUpdateJobRecord(&job));
    EXPECT_EQ(raw().rows("select TOTALFILES, TOTALSIZE from OFFLINEFOLDERS"), (Rows{{"1", "9"}}));
}

TEST_F(FOOfflineJobStore, DeletingAJobTakesItsItemsAndLeavesItsLog)
{
    // One path is a prefix of the other, so a deletion that matched by prefix would take both jobs
    // and their four items.
    for (const char* local : {"/home/u/Docs", "/home/u/Docs2"})
    {
        FOOfflineJobData job = makeJob(local, std::string("/alice") + local, 0);
        ASSERT_TRUE(db.FOAddJobRecord(&job));
        for (const char* name : {"a.txt", "b.txt"})
        {
            Varmel::Sync::FOOfflineEntry item = makeItem(local, name, 1, 1, local);
            ASSERT_TRUE(db.FOAddRecord(&item));
        }
        FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeDownload, "a.txt",
                                           std::string(local) + "/a.txt", "Alice"));
        ASSERT_TRUE(db.activityAdd_WithLocalLinkPath(entry, local));
    }

    // The remote path is empty on purpose: the job to delete is found by its local path alone.
    FOOfflineJobData docs = makeJob("/home/u/Docs", "", 0);
    EXPECT_TRUE(db.FODeleteJobRecord(&docs));
    EXPECT_EQ(raw().column("select LOCALLINKPATH from OFFLINEFOLDERS"), std::vector<std::string>{"/home/u/Docs2"});
    EXPECT_EQ(count("OBJECT", "LOCALLINKPATH = '/home/u/Docs'"), "0");
    EXPECT_EQ(count("OBJECT", "LOCALLINKPATH = '/home/u/Docs2'"), "2");
    // Both log entries are still there, also the one whose job has just gone.
    EXPECT_EQ(count("ACTIVITY"), "2");

    EXPECT_TRUE(db.FODeleteJobRecordForPath("/home/u/Docs2"));
    EXPECT_EQ(count("OFFLINEFOLDERS"), "0");
    EXPECT_EQ(count("OBJECT"), "0");
    // As with items, deleting a job that does not exist is reported as success.
    EXPECT_TRUE(db.FODeleteJobRecordForPath("/home/u/never"));
    EXPECT_EQ(raw().value("PRAGMA freelist_count"), "0") << "deletes compact the file";
}

TEST_F(FOOfflineJobStore, ListsAppendAndSortByOldestLastRun)
{
    // Added out of order, so the sorted list cannot come out right by mere order of insertion.
    for (const auto& job : {makeJob("/j/june2", "/a/1", 0, "2021-06-02 10:00:00"), makeJob("/j/never", "/a/2", 1),
                            makeJob("/j/june1", "/a/3", 2, "2021-06-01 08:00:00")})
    {
        // Elements of an initializer list are const, and the store wants a pointer to a job it may
        // change.
        FOOfflineJobData copy = job;
        ASSERT_TRUE(db.FOAddJobRecord(&copy));
    }

    std::vector<FOOfflineJobDataPtr> all{FOOfflineJobDataPtr(new FOOfflineJobData(makeJob("/held/1", "", 0))),
                                         FOOfflineJobDataPtr(new FOOfflineJobData(makeJob("/held/2", "", 0)))};
    db.getAllFOJobRecord(all);
    // Two jobs already held plus three stored ones; the held ones keep their places at the front.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]->localLinkPath, "/held/1");
    EXPECT_EQ(all[1]->localLinkPath, "/held/2");

    std::vector<FOOfflineJobDataPtr> sorted;
    db.getAllFOJobRecordSortedByOldestLastRun(sorted);
    // A job with no last run counts as older than any date, so it comes first and is the next to
    // be served.
    EXPECT_EQ(localPaths(sorted), (std::vector<std::string>{"/j/never", "/j/june1", "/j/june2"}));
}

TEST(FOOfflineJobOrder, SortByOldestDateIsAStrictWeakOrder)
{
    // Never run, then by last run; a last run that is no date goes last.
    const std::vector<std::string> runs = {"",
                                           "2021-06-01 08:00:00",
                                           "2021-06-01 08:00:01",
                                           "2021-06-02 10:00:00",
                                           "2022-01-01 00:00:00",
                                           "yesterday"};
    // One rank for each run text, in the order expected from the sort. Comparing two ranks then
    // gives the right answer for a pair without reading dates in the test.
    const std::vector<int> rank = {0, 1, 2, 3, 4, 5};
    std::vector<FOOfflineJobDataPtr> jobs;
    for (const std::string& run : runs)
        jobs.push_back(FOOfflineJobDataPtr(new FOOfflineJobData(makeJob("/j", "/a", 0, run))));
    // Tries all 36 ordered pairs, including each job with itself, where the answer must be false.
    // std::sort relies on such an order and has undefined behaviour without it.
    for (std::size_t a = 0; a < jobs.size(); ++a)
        for (std::size_t b = 0; b < jobs.size(); ++b)
            EXPECT_EQ(Varmel::Sync::sortByOldestDate(jobs[a], jobs[b]), rank[a] < rank[b])
                << "'" << runs[a] << "' before '" << runs[b] << "'";

    // Equivalent pairs: two never-run jobs, two unreadable ones, the same second.
    const std::pair<std::string, std::string> same[] = {
        {"", ""}, {"yesterday", "not a date"}, {"2021-06-01 08:00:00", "2021-06-01 08:00:00"}};
    for (const auto& pair : same)
    {
        const auto a = FOOfflineJobDataPtr(new FOOfflineJobData(makeJob("/a", "/a", 0, pair.first)));
        const auto b = FOOfflineJobDataPtr(new FOOfflineJobData(makeJob("/b", "/b", 0, pair.second)));
        // Neither may come before the other. Two different unreadable texts count as equal, so
        // they are not compared as strings.
        EXPECT_FALSE(Varmel::Sync::sortByOldestDate(a, b));
        EXPECT_FALSE(Varmel::Sync::sortByOldestDate(b, a));
    }
}

TEST_F(FOOfflineJobStore, StatisticsCountFilesAndBytesIn64Bits)
{
    struct JobCase
    {
        const char* local;
        int syncType;
        std::vector<Poco::Int64> fileSizes;
        int folders;
    };
    // Kinds 0 and 2 are summed together as offline jobs and kind 1 as backups. The two large files
    // pass 32 bits in their sum, and backup2 holds folders but no files, so its totals must be 0
    // and not NULL.
    const JobCase jobs[] = {
        {"/j/net", 0, {1, 2, 3}, 2},
        {"/j/down", 2, {3000000000LL, 4000000000LL}, 0},
        {"/j/backup1", 1, {10}, 1},
        {"/j/backup2", 1, {}, 3},
    };
    for (const JobCase& j : jobs)
    {
        FOOfflineJobData job = makeJob(j.local, j.local, j.syncType);
        ASSERT_TRUE(db.FOAddJobRecord(&job));
        // Numbers the files f0, f1 and so on, because a path may be stored just once.
        int n = 0;
        for (Poco::Int64 size : j.fileSizes)
        {
            Varmel::Sync::FOOfflineEntry item = makeItem(j.local, "f" + std::to_string(n++), 1, size, j.local);
            ASSERT_TRUE(db.FOAddRecord(&item));
        }
        // Folders have type 0 and size 0. They must not raise the file count but do appear as the
        // other items in the statistics of one job.
        for (int i = 0; i < j.folders; ++i)
        {
            Varmel::Sync::FOOfflineEntry item = makeItem(j.local, "d" + std::to_string(i), 0, 0, j.local);
            ASSERT_TRUE(db.FOAddRecord(&item));
        }
    }
    // A job never measured holds NULL statistics.
    FOOfflineJobData fresh = makeJob("/j/fresh", "/j/fresh", 0);
    ASSERT_TRUE(db.FOAddJobRecord(&fresh));
    EXPECT_EQ(raw().rows("select TOTALFILES, TOTALSIZE from OFFLINEFOLDERS where LOCALLINKPATH = '/j/fresh'"),
              (Rows{{"<null>", "<null>"}}));

    for (const JobCase& j : jobs)
        db.calculateFOJobRecordStatsForPath(j.local);
    // Measuring an unknown job must neither fail nor create a row, as the full listing below
    // shows.
    db.calculateFOJobRecordStatsForPath("/j/no-such-job");
    EXPECT_EQ(raw().rows("select LOCALLINKPATH, TOTALFILES, TOTALSIZE from OFFLINEFOLDERS order by LOCALLINKPATH"),
              (Rows{{"/j/backup1", "1", "10"},
                    {"/j/backup2", "0", "0"},
                    {"/j/down", "2", "7000000000"},
                    {"/j/fresh", "<null>", "<null>"},
                    {"/j/net", "3", "6"}}));

    // Starts from -1, a value no total can have, so an output left unwritten is noticed.
    int files = -1;
    Poco::Int64 bytes = -1;
    db.getAllOfflineFOJobRecordStats(files, bytes);
    // Three files from net and two from down, with 6 + 7000000000 bytes. The unmeasured job's NULL
    // adds nothing and does not turn the sum into NULL.
    EXPECT_EQ(files, 5);
    EXPECT_EQ(bytes, 7000000006LL);
    db.getAllBackupFOJobRecordStats(files, bytes);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(bytes, 10);

    int others = -1;
    // Gives files, other items and bytes of one job: three files, two folders and 1 + 2 + 3 bytes.
    db.getFOJobRecordStats("/j/net", files, others, bytes);
    EXPECT_EQ(std::make_tuple(files, others, bytes), std::make_tuple(3, 2, Poco::Int64(6)));
    db.getFOJobRecordStats("/j/down", files, others, bytes);
    EXPECT_EQ(std::make_tuple(files, others, bytes), std::make_tuple(2, 0, Poco::Int64(7000000000LL)));
    // An unknown job sets all three outputs to zero; the values of the previous call must not
    // linger.
    db.getFOJobRecordStats("/j/nothing", files, others, bytes);
    EXPECT_EQ(std::make_tuple(files, others, bytes), std::make_tuple(0, 0, Poco::Int64(0)));
}

TEST_F(FOOfflineJobStore, DeleteAllEmptiesEveryTableEvenWhenOneRefuses)
{
    FOOfflineJobData job = makeJob("/home/u/Docs", "/alice/Docs", 0);
    ASSERT_TRUE(db.FOAddJobRecord(&job));
    Varmel::Sync::FOOfflineEntry item = makeItem("/home/u/Docs", "a.txt", 1, 1);
    ASSERT_TRUE(db.FOAddRecord(&item));
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeUpload, "a", "/home/u/Docs/a", ""));
    ASSERT_TRUE(db.activityAdd_WithLocalLinkPath(entry, "/home/u/Docs"));
    // Makes SQLite abort any deletion from OBJECT, which stands for one table failing while the
    // others are in order.
    raw().exec("CREATE TRIGGER refuse BEFORE DELETE ON OBJECT BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

    db.deleteAllJobRecords();
    EXPECT_TRUE(log.contains("Exception in deleteAllJobRecords SQLITE_CONSTRAINT"));
    // The refused table keeps its row and the other two are emptied, so the three deletions cannot
    // share one transaction that fails as a whole.
    EXPECT_EQ(count("OBJECT"), "1");
    EXPECT_EQ(count("OFFLINEFOLDERS"), "0");
    EXPECT_EQ(count("ACTIVITY"), "0");

    raw().exec("DROP TRIGGER refuse;");
    // With the trigger gone, a second call finishes what the first could not.
    db.deleteAllJobRecords();
    EXPECT_EQ(count("OBJECT"), "0");
}
