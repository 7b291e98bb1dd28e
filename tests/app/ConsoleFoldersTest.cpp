// The console file's selective-sync list and offline-folder entries, applied
// to the two databases at every start.
#include <sstream>
#include <gtest/gtest.h>

#include "app/ConsoleFolders.h"
#include "offline/FOOfflineDB.h"
#include "offline/OfflineDBFixture.h"
#include "store/FSSyncDB.h"
#include "support/TempDir.h"

using namespace Varmel::Sync;

namespace {

// Starts from the shared makeJob record and sets the fields that these tests vary. The defaults,
// recursion on and remote delete off, let a reconcile test name just the paths, type and schedule,
// so two calls with the same arguments describe the same pairing.
FOOfflineJobData job(const std::string& local, const std::string& remote, int type, const std::string& schedule,
                     bool recurse = true, bool remoteDelete = false)
{
    FOOfflineJobData data = FerryTest::makeJob(local, remote, type);
    data.schedule = schedule;
    data.recurse = recurse;
    data.remoteDelete = remoteDelete;
    return data;
}

// GoogleTest builds a new fixture for each test, so both databases are opened anew and no test
// relies on rows left by another. The helpers read back through the databases, so the tests check
// what was stored and not just what was printed.
class ConsoleFoldersTest : public ::testing::Test
{
protected:
    ConsoleFoldersTest()
    {
        syncDB.openDB(dir / "syncclient.db", "");
        offlineDB.openDB(dir / "offline.db", "");
    }

    std::vector<std::string> limitPaths()
    {
        std::vector<std::string> paths;
        syncDB.getLimitPaths(paths);
        return paths;
    }
    std::vector<FOOfflineJobDataPtr> jobs()
    {
        std::vector<FOOfflineJobDataPtr> out;
        offlineDB.getAllFOJobRecord(out);
        return out;
    }
    // Puts a job straight into the database, bypassing reconcileOfflineFolders, to set up what an
    // earlier start would have left. The job is taken by value, so the caller's record keeps its
    // own run fields. An empty lastRun also leaves the time taken empty, as for a job that has not
    // run yet.
    void store(FOOfflineJobData data, const std::string& lastRun = "")
    {
        data.lastRun = lastRun;
        data.lastRunTimeTaken = lastRun.empty() ? "" : "2 secs";
        ASSERT_TRUE(offlineDB.FOAddJobRecord(&data));
    }
    // Uses a new stream for each call, so the result holds the lines of that one call and an empty
    // string means that it reported no change.
    std::string reconcile(const std::vector<FOOfflineJobData>& wanted)
    {
        std::ostringstream out;
        reconcileOfflineFolders(offlineDB, wanted, out);
        return out.str();
    }

    // Declared before the databases because members are destroyed in reverse order: both databases
    // go before the folder that holds their files.
    FerryTest::TempDir dir;
    FSSyncDB syncDB;
    FOOfflineDB offlineDB;
};

TEST_F(ConsoleFoldersTest, SelectiveSyncTakesTheNonEmptyPiecesAndReplacesTheList)
{
    std::ostringstream out;
    applySelectiveSync(syncDB, selectiveSyncPaths("/ann/Docs||/ann/Photos|", out));
    // Position 0 means the text begins with these two lines; what follows them is left to the next
    // test. The empty piece between the bars and the one after the last bar give no line.
    EXPECT_EQ(0u, out.str().find("Using Selective Sync: /ann/Docs\nUsing Selective Sync: /ann/Photos\n"));
    EXPECT_EQ("1", syncDB.getConfigValue("APP", "LIMITSYNC", ""));
    EXPECT_EQ((std::vector<std::string>{"/ann/Docs", "/ann/Photos"}), limitPaths());

    // The list is replaced, not merged: Docs and Photos from the first call must be gone.
    applySelectiveSync(syncDB, selectiveSyncPaths("/ann/Music", out));
    EXPECT_EQ((std::vector<std::string>{"/ann/Music"}), limitPaths());

    // None of these texts has a non-empty piece. The first pass still finds Music stored, so it
    // shows that an empty list clears the paths and also turns the LIMITSYNC flag back to 0.
    for (const char* none : {"", "|", "||"})
    {
        applySelectiveSync(syncDB, selectiveSyncPaths(none, out));
        EXPECT_EQ("0", syncDB.getConfigValue("APP", "LIMITSYNC", ""));
        EXPECT_TRUE(limitPaths().empty());
    }
}

// Files outside the listed folders are left where they are on both sides,
// and no scan names them one by one: the start says it once.
TEST_F(ConsoleFoldersTest, ASelectiveSyncListIsFollowedByOneLineOnWhatIsLeftAlone)
{
    const std::string leftAlone =
        "Selective sync: only the folders above are synced; files at the top of My Files and in every other "
        "folder stay as they are, in the sync folder and on the server, and the log does not name them\n";
    // The closing line depends on the pieces found, not on the text being non-empty: "||" prints
    // nothing at all, while "|/ann/Docs|" prints one folder and then the closing line.
    const struct
    {
        const char* limitFolders;
        std::string lines;
    } rows[] = {
        {"/ann/Docs|/ann/Photos", "Using Selective Sync: /ann/Docs\nUsing Selective Sync: /ann/Photos\n" + leftAlone},
        {"|/ann/Docs|", "Using Selective Sync: /ann/Docs\n" + leftAlone},
        {"", ""},
        {"||", ""},
    };
    for (const auto& row : rows)
    {
        std::ostringstream out;
        selectiveSyncPaths(row.limitFolders, out);
        EXPECT_EQ(row.lines, out.str()) << row.limitFolders;
    }
}

// A schedule the scheduler does not know would run the folder once and then
// wait 1,000 hours: it runs every 30 minutes instead, and the line says so
// and names the schedules there are.
TEST_F(ConsoleFoldersTest, AnOfflineScheduleThatIsNotKnownRunsEveryHalfHourAndIsNamed)
{
    const std::string known = "manual, realtime, 30m, 1h, 2h, 4h, 8h, 24h or Custom Schedule =<days>@<hh:mm:ss> "
                              "(days 0 Sunday to 6 Saturday separated by \",\", none or -1 for every day)";
    // The two custom schedules differ just in the seconds: "21:00" is replaced by 30m, while
    // "21:00:00" is kept as written.
    const struct
    {
        const char* schedule;
        const char* kept; // the schedule the job takes
    } rows[] = {
        {"15m", "30m"},
        {"1m", "30m"},
        {"Daily", "30m"},
        {"Custom Schedule =1,3@21:00", "30m"},
        {"2h", "2h"},
        {"manual", "manual"},
        {"Custom Schedule =1,3@21:00:00", "Custom Schedule =1,3@21:00:00"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.schedule);
        FOOfflineJobData data = job("/home/ann/Work", "/ann/Work", 0, row.schedule);
        // The call changes data.schedule in place and returns the warning, or an empty string when
        // the schedule was kept.
        const std::string line = settleOfflineSchedule("offline_folder_2", data);
        EXPECT_EQ(row.kept, data.schedule);
        const std::string expected = std::string("syncconconfig.xml: offline_folder_2 (/home/ann/Work <--> "
                                                 "/ann/Work) has the schedule \"") +
                                     row.schedule + "\", which is not one of " + known +
                                     "; it runs every 30 minutes instead";
        // A row whose kept schedule equals its input expects no line: "2h" gives an empty string,
        // "15m" the full warning. Wrapping one side in std::string compares the characters and not
        // the pointers.
        EXPECT_EQ(std::string(row.kept) == row.schedule ? std::string() : expected, line);
    }
}

TEST_F(ConsoleFoldersTest, OfflineEntriesHaveExactlySixFields)
{
    // Five bars make six fields, so "|||||" is accepted with all of them empty, while four or six
    // bars are refused. The type is read leniently: " +0x" and "x2" both give 0, and -1 passes
    // through without a range check. A flag is true for "1"; "0", "yes" and an empty field give
    // false.
    const struct
    {
        const char* text;
        bool ok;
        int type;
        bool recurse;
        bool remoteDelete;
    } rows[] = {
        {"/home/a/Dl|/ann/Dl|2|manual|0|1", true, 2, false, true},
        {"/home/a/B|/ann/B|1|1h|1|0", true, 1, true, false},
        {"/home/a/N|/ann/N| +0x|realtime|yes|", true, 0, false, false},
        {"/home/a/N|/ann/N|x2|manual|1|1", true, 0, true, true},
        {"/home/a/N|/ann/N|-1|manual|1|1", true, -1, true, true},
        {"|||||", true, 0, false, false},
        {"/home/a/N|/ann/N|0|manual|1", false, 0, false, false},
        {"/home/a/N|/ann/N|0|manual|1|1|1", false, 0, false, false},
        {"", false, 0, false, false},
    };
    for (const auto& row : rows)
    {
        FOOfflineJobData data;
        ASSERT_EQ(row.ok, parseOfflineFolderEntry(row.text, data)) << row.text;
        if (!row.ok)
            continue;
        EXPECT_EQ(row.type, data.syncType) << row.text;
        EXPECT_EQ(row.recurse, data.recurse) << row.text;
        EXPECT_EQ(row.remoteDelete, data.remoteDelete) << row.text;
        EXPECT_TRUE(data.lastRun.empty());
        EXPECT_FALSE(data.sendEmail);
    }
    FOOfflineJobData data;
    // The commas, "=", "@" and colons of a custom schedule stay inside its field, as the bar alone
    // separates fields.
    ASSERT_TRUE(parseOfflineFolderEntry("/home/a/Dl|/ann/Dl|2|Custom Schedule =1,2@08:00:00|0|1", data));
    EXPECT_EQ("/home/a/Dl", data.localLinkPath);
    EXPECT_EQ("/ann/Dl", data.remotePath);
    EXPECT_EQ("Custom Schedule =1,2@08:00:00", data.schedule);
}

TEST_F(ConsoleFoldersTest, ReconcilingMakesTheStoredJobsMatchTheEntries)
{
    // One stored job for each outcome: unchanged, new schedule, new remote path, and no longer
    // listed. The first two carry a run time to show which outcome keeps it.
    store(job("/l/same", "/r/same", 0, "1h"), "2024-01-01 10:00:00");
    store(job("/l/sched", "/r/sched", 0, "1h"), "2024-01-01 10:00:00");
    store(job("/l/moved", "/r/old", 0, "1h"));
    store(job("/l/gone", "/r/gone", 1, "manual"));

    const std::string lines = reconcile({job("/l/same", "/r/same", 0, "1h"), job("/l/sched", "/r/sched", 0, "2h"),
                                         job("/l/moved", "/r/new", 0, "1h"), job("/l/new", "/r/new2", 2, "manual")});
    // Deletions come first, then updates, then additions. The order matters for /l/moved, whose
    // new remote path makes it a deletion plus an addition: the store keeps one job for a local
    // folder, so the old one has to go before the new one fits.
    EXPECT_EQ("Deleting Offline Folder: /l/moved <--> /r/old (the pairing only; the files in both folders stay)\n"
              "Deleting Offline Folder: /l/gone <--> /r/gone (the pairing only; the files in both folders stay)\n"
              "Updating Offline Folder: /l/sched <--> /r/sched\n"
              "Adding New Offline Folder: /l/moved <--> /r/new\n"
              "Adding New Offline Folder: /l/new <--> /r/new2\n",
              lines);

    FOOfflineJobDataPtr same = offlineDB.getFOJobRecord("/l/same");
    ASSERT_TRUE(same);
    EXPECT_EQ("2024-01-01 10:00:00", same->lastRun);
    FOOfflineJobDataPtr updated = offlineDB.getFOJobRecord("/l/sched");
    ASSERT_TRUE(updated);
    EXPECT_EQ("2h", updated->schedule);
    // A changed schedule clears the run fields, whereas the untouched job above keeps its time.
    EXPECT_EQ("", updated->lastRun);
    EXPECT_EQ("", updated->lastRunTimeTaken);
    FOOfflineJobDataPtr moved = offlineDB.getFOJobRecord("/l/moved");
    ASSERT_TRUE(moved);
    EXPECT_EQ("/r/new", moved->remotePath);
    EXPECT_FALSE(offlineDB.getFOJobRecord("/l/gone"));
    // Four stored, two deleted and two added leaves four.
    EXPECT_EQ(4u, jobs().size());

    // A second start with the same file changes nothing.
    EXPECT_EQ("", reconcile({job("/l/same", "/r/same", 0, "1h"), job("/l/sched", "/r/sched", 0, "2h"),
                             job("/l/moved", "/r/new", 0, "1h"), job("/l/new", "/r/new2", 2, "manual")}));
}

TEST_F(ConsoleFoldersTest, DeletedJobsTakeTheirItemsAndAnEmptyListEmptiesTheStore)
{
    store(job("/l/a", "/r/a", 0, "1h"));
    FOOfflineEntry item;
    item.fullPath = "/r/a/f.txt";
    // Ties the item to the job stored above by its local folder; dropping that job must take this
    // record along.
    item.localLinkPath = "/l/a";
    item.name = "f.txt";
    item.parent = "/r/a/";
    item.type = 1;
    ASSERT_TRUE(offlineDB.FOAddRecord(&item));
    reconcile({job("/l/b", "/r/b", 0, "1h")});
    EXPECT_FALSE(offlineDB.getFORecord("/r/a/f.txt"));

    // Removing every entry says what it removes, as removing one does.
    store(job("/l/c", "/r/c", 2, "manual"));
    // The job for /l/b is still stored from the reconcile above, so two pairings are removed here.
    EXPECT_EQ("Deleting Offline Folder: /l/b <--> /r/b (the pairing only; the files in both folders stay)\n"
              "Deleting Offline Folder: /l/c <--> /r/c (the pairing only; the files in both folders stay)\n",
              reconcile({}));
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ("", reconcile({}));
}

TEST_F(ConsoleFoldersTest, TwoEntriesForOneFolderAddTheFirstAndTheSecondChangesNothing)
{
    const std::string lines = reconcile({job("/l/x", "/r/1", 0, "1h"), job("/l/x", "/r/2", 1, "manual")});
    EXPECT_EQ("Adding New Offline Folder: /l/x <--> /r/1\nAdding New Offline Folder: /l/x <--> /r/2\n", lines);
    // Both entries get their line, but one job is stored for the local folder, and it keeps the
    // first entry's remote path.
    ASSERT_EQ(1u, jobs().size());
    EXPECT_EQ("/r/1", jobs().front()->remotePath);
}

} // namespace
