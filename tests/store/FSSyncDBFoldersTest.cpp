/*
 * Tests the folder side of the sync database: the status set stored per sync folder, its
 * comparison with the server's list, the limit and external path tables, and the statistics of a
 * folder. Reconciliation tests store local rows first, build the server's list with folder(), and
 * then check three results: the folders reported as behind, the message and the rows left in the
 * tables.
 */
#include <algorithm>

#include "store/FSSyncDBFixture.h"

using namespace FerryTest;

namespace {

// Folder names reported as behind the server, each with its skip detect flag.
typedef std::vector<std::pair<std::string, bool>> Behind;
typedef std::vector<std::string> Texts;

// Builds one entry of the server's folder list. The name and status set are assigned after the
// extra fields and so win over equal keys among them.
RecordPtr folder(const std::string& name, const std::string& statusSet,
                 std::initializer_list<std::pair<const std::string, std::string>> extra = {})
{
    RecordPtr record(new Record(extra));
    (*record)["name"] = name;
    (*record)["statusset"] = statusSet;
    return record;
}

class FSSyncDBFolders : public SyncDBTest
{
protected:
    Behind reconcile(const RecordList& list, std::string& message, bool expected = true)
    {
        Behind out;
        EXPECT_EQ(db.updateSyncFolderList(list, out, "team@example.com", message), expected);
        return out;
    }
};

} // namespace

TEST_F(FSSyncDBFolders, StatusSetRowsAreReadWrittenAndDropped)
{
    // The text starts out filled to show that an unknown folder clears it, and that this counts as
    // success.
    std::string text = "stale";
    ASSERT_TRUE(db.getStatusSet("Unknown", text));
    EXPECT_EQ(text, "");

    ASSERT_TRUE(db.setStatusSet("it's", "p,5;"));
    ASSERT_TRUE(db.setStatusSet("it's", "p,7;"));
    ASSERT_TRUE(db.getStatusSet("it's", text));
    EXPECT_EQ(text, "p,7;");
    EXPECT_EQ(raw().value("select count(*) from SYNCFOLDERS"), "1");

    // The names are appended, so the earlier element has to survive.
    Texts names{"earlier"};
    ASSERT_TRUE(db.getSyncFolders(names));
    EXPECT_EQ(names, (Texts{"earlier", "it's"}));
    ASSERT_TRUE(db.dropStatusSet("it's"));
    EXPECT_EQ(raw().value("select count(*) from SYNCFOLDERS"), "0");
}

// A matches and E is empty on both sides, so neither is reported. B differs and C has no local
// row. Only B, with skipdetect "1", gets a true flag; C carries "yes" and gets false.
TEST_F(FSSyncDBFolders, ReconciliationListsTheFoldersBehindTheServer)
{
    ASSERT_TRUE(db.setStatusSet("A", "p,5;"));
    ASSERT_TRUE(db.setStatusSet("B", "p,5;"));
    ASSERT_TRUE(db.setStatusSet("E", ""));
    std::string message;
    const Behind out = reconcile({folder("A", "p,5;"), folder("B", "p,7;", {{"skipdetect", "1"}}),
                                  folder("C", "p,1;", {{"skipdetect", "yes"}}), folder("E", "")},
                                 message);
    EXPECT_EQ(out, (Behind{{"B", true}, {"C", false}}));
    EXPECT_EQ(message, "");
    // Reconciling only reports: B keeps its old status set and C gets no row, so both stay behind
    // until setStatusSet is called.
    EXPECT_EQ(raw().rows("select * from SYNCFOLDERS order by NAME"),
              (Rows{{"A", "p,5;"}, {"B", "p,5;"}, {"E", ""}}));
    EXPECT_TRUE(log.contains("Check SyncStatus: A : p,5; with remote: p,5; is OK. SKIP DETECT 0"));
    EXPECT_TRUE(log.contains("Check SyncStatus: B : p,7; with remote: p,5; is NOT UP TO DATE. SKIP DETECT: 1"));
    EXPECT_TRUE(log.contains("Check SyncStatus: C : p,1; is missing in local and is NOT UP TO DATE."));
}

// D is stored but not on the server's list, so its row and its two records go while the record of
// A stays. The file total drops from 3 to 1 without another call to updateStats.
TEST_F(FSSyncDBFolders, FoldersNoLongerListedLoseTheirRowsAndRecords)
{
    for (const char* p : {"D/a", "D/b"})
        ASSERT_TRUE(db.FSSyncRecordAdd(makeRecord("D", p).get(), ""));
    ASSERT_TRUE(db.FSSyncRecordAdd(makeRecord("A", "A/keep").get(), ""));
    db.updateStats();
    ASSERT_EQ(db.getTotalFSFiles(), 3);
    ASSERT_TRUE(db.setStatusSet("A", "p,5;"));
    ASSERT_TRUE(db.setStatusSet("D", "p,5;"));

    std::string message;
    EXPECT_TRUE(reconcile({folder("A", "p,5;")}, message).empty());
    EXPECT_EQ(raw().column("select NAME from SYNCFOLDERS"), (Texts{"A"}));
    EXPECT_EQ(raw().column("select LOCALFULLPATH from OBJECT"), (Texts{"A/keep"}));
    EXPECT_EQ(db.getTotalFSFiles(), 1);

    // An empty list removes every stored folder.
    EXPECT_TRUE(reconcile({}, message).empty());
    EXPECT_EQ(raw().value("select count(*) from SYNCFOLDERS"), "0");
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "0");
}

// Team belongs to an account other than the one passed in. It is not reported although its status
// set differs, and its row stays; the message tells of it instead, while the call still succeeds.
// Mine has the matching account and is reported as usual.
TEST_F(FSSyncDBFolders, TeamFolderOfAnotherAccountAsksForARestart)
{
    ASSERT_TRUE(db.setStatusSet("Team", "p,1;"));
    std::string message;
    const Behind out = reconcile(
        {folder("Team", "p,2;", {{"teamfolder", "1"}, {"teamfolderaccount", "other@example.com"}}),
         folder("Mine", "p,2;", {{"teamfolder", "1"}, {"teamfolderaccount", "team@example.com"}})},
        message);
    EXPECT_EQ(out, (Behind{{"Mine", false}}));
    EXPECT_EQ(message, "Team Folder available locally is not matching Server configured, Sync needs restart");
    EXPECT_EQ(raw().column("select NAME from SYNCFOLDERS"), (Texts{"Team"}));
}

TEST_F(FSSyncDBFolders, ReconciliationOnAClosedDatabaseFails)
{
    db.closeDB();
    std::string message;
    EXPECT_TRUE(reconcile({folder("A", "")}, message, false).empty());
}

// The second "a" breaks the uniqueness of the path and logs one constraint error, but "c'" after
// it is still stored.
TEST_F(FSSyncDBFolders, DuplicateLimitPathIsSkippedAndTheRestGoIn)
{
    Texts paths{"a", "b", "a", "c'"};
    db.addLimitPaths(paths);
    Texts stored;
    db.getLimitPaths(stored);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (Texts{"a", "b", "c'"}));
    EXPECT_EQ(log.count("SQLITE_CONSTRAINT"), 1);

    // Starting from -1 shows that the zeros of a new row are really written by the call.
    long files = -1, size = -1;
    db.getStatsForLimitFolder("a", files, size);
    EXPECT_EQ(files, 0);
    EXPECT_EQ(size, 0);
    // The size exceeds 32 bits, so it checks that the value is not cut short on its way into the
    // long.
    raw().exec("UPDATE LIMITPATHS SET TOTALFILES = 12, TOTALSIZE = 5000000000 WHERE PATH = 'b';");
    // A NULL total reads as 0, and so does a path that has no row.
    raw().exec("UPDATE LIMITPATHS SET TOTALFILES = NULL WHERE PATH = 'c''';");
    db.getStatsForLimitFolder("b", files, size);
    EXPECT_EQ(files, 12);
    EXPECT_EQ(size, 5000000000L);
    db.getStatsForLimitFolder("c'", files, size);
    EXPECT_EQ(files, 0);
    db.getStatsForLimitFolder("missing", files, size);
    EXPECT_EQ(files, 0);
    EXPECT_EQ(size, 0);

    db.clearAllLimitPaths();
    stored.clear();
    db.getLimitPaths(stored);
    EXPECT_TRUE(stored.empty());
}

// The stored paths are made equal to the list: x is added, z removed and y kept.
TEST_F(FSSyncDBFolders, ExternalPathsFollowTheList)
{
    Texts initial{"y", "z"};
    db.updateExternalPaths(initial);
    Texts wanted{"x", "y"};
    db.updateExternalPaths(wanted);
    Texts stored;
    db.getExternalPaths(stored);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, wanted);
    EXPECT_TRUE(db.doesExternalPathExist("x"));
    EXPECT_FALSE(db.doesExternalPathExist("z"));

    db.clearAllExternalPaths();
    EXPECT_FALSE(db.doesExternalPathExist("x"));
    // Unlike the reset of the sync data, these calls pass over a missing table without logging.
    raw().exec("DROP TABLE EXTERNALPATHS;");
    log.clear();
    EXPECT_FALSE(db.doesExternalPathExist("x"));
    db.updateExternalPaths(wanted);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FSSyncDBFolders, FolderStatisticsMatchTheParentPrefix)
{
    // Each size is double the one before, so a sum reveals which rows were counted. Rows 1 and 2
    // give 2 files and 30, since the prefix also takes in "/alice/Docs2/x"; row 3 is the folder,
    // matched regardless of case. Left out are the deleted row 4, the flagged row 5, row 6 with
    // NULL flags and row 7 with another parent.
    raw().exec("INSERT INTO OBJECT (OBJID, TYPE, PARENT, SIZE, ISDELETED, FLAGS) VALUES "
               "('1', 1, '/alice/Docs', 10, 0, ''), ('2', 1, '/alice/Docs2/x', 20, 0, ''), "
               "('3', 0, '/ALICE/docs', 0, 0, ''), ('4', 1, '/alice/Docs', 40, 1, ''), "
               "('5', 1, '/alice/Docs', 80, 0, 'SKIP'), ('6', 1, '/alice/Docs', 160, 0, NULL), "
               "('7', 1, '/alice/Other', 320, 0, '');");
    int files = -1, folders = -1;
    long size = -1;
    db.calculateStatsForSyncFolder("/alice/Docs", files, folders, size);
    EXPECT_EQ(files, 2);
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(size, 30);
}
