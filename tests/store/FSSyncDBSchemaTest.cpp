/*
 * Checks what opening a database file does to its schema: a new file gets its tables, an older one
 * is brought up to version 4, and a step that fails leaves the old version in place for the next
 * open. writeOldFile builds the starting file over a RawDB, an OpenSyncDB then runs the steps, and
 * a RawDB inspects the outcome. Triggers that abort a write provoke the failures. The remaining
 * tests cover the version row, the file totals and the path converters.
 */
#include "store/FSSyncDBFixture.h"

#include <type_traits>

using namespace FerryTest;
using Varmel::Sync::FSSyncDB;

// One object holds the shared connection and its lock; a copy would close
// the file twice and serialise its statements under a lock of its own.
static_assert(!std::is_copy_constructible<FSSyncDB>::value, "FSSyncDB is not copied");
static_assert(!std::is_copy_assignable<FSSyncDB>::value, "FSSyncDB is not assigned");

namespace {

// The lists are compared in order, so they fix column positions too. SQLite appends an added
// column at the end, which is why a new column belongs at the end here: otherwise new and upgraded
// files would differ. The four after FILEID have no version number of their own, as a version 4
// file may lack them.
const std::vector<std::string> kObjectColumns = {
    "OBJID", "TYPE", "NAME", "PARENT", "FULLPATH", "SIZE", "MODIFIED", "ATTRIBS", "FLAGS", "FRIENDLY",
    "UPDATEDVERSION", "UPDATEDPEER", "CREATEDVERSION", "CREATEDPEER", "ISDELETED", "SYNCFOLDER", "LOCALPARENT",
    "LOCALFULLPATH", "FILECRC", "FILEMOD", "FILEID", "FILEMODNS", "SENTVERSION", "SENTAT", "PLACEDAT"};
const std::vector<std::string> kLimitColumns = {"PATH", "TOTALFILES", "TOTALSIZE"};

// The tables a file of an older schema version holds, with one OBJECT row and
// one LIMITPATHS row.
void writeOldFile(RawDB& raw, int version)
{
    std::string object = "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
                         "FULLPATH TEXT, SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, "
                         "UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, "
                         "ISDELETED integer, SYNCFOLDER TEXT, LOCALPARENT TEXT, LOCALFULLPATH TEXT";
    // Version 2 brings FILECRC and FILEMOD, version 3 the totals of LIMITPATHS and version 4
    // FILEID. A file of version 3 thus has the first two groups but no FILEID.
    if (version >= 2)
        object += ", FILECRC TEXT, FILEMOD TEXT";
    if (version >= 4)
        object += ", FILEID TEXT";
    raw.exec(object + ");");
    raw.exec(version >= 3 ? "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY, TOTALFILES BIGINT DEFAULT 0, "
                            "TOTALSIZE BIGINT DEFAULT 0);"
                          : "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY);");
    raw.exec("CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
    raw.exec("INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', '');");
    // This live row of type 1 and size 10 gives the totals of 1 file and 10 bytes expected after
    // an upgrade. FLAGS is set to empty text because a row with NULL flags is not counted.
    raw.exec("INSERT INTO OBJECT (OBJID, TYPE, NAME, SIZE, ISDELETED, FLAGS) VALUES "
             "('6ba7b810-9dad-11d1-80b4-00c04fd430c8', 1, 'a.txt', 10, 0, '');");
    raw.exec("INSERT INTO LIMITPATHS (PATH) VALUES ('/alice/Docs');");
    // The step to version 4 fills FILEID with empty text. A file that starts at 4 gets the same
    // here, so the tests can expect one value whatever the starting version.
    if (version >= 4)
        raw.exec("UPDATE OBJECT SET FILEID = '';");
}

class FSSyncDBSchema : public ::testing::Test
{
protected:
    FSSyncDBSchema() : log({"Sync"}) {}
    std::string path() const { return dir / "syncclient.db"; }

    TempDir dir;
    LogCapture log;
};

} // namespace

TEST_F(FSSyncDBSchema, NewFileHasEveryTableAtVersion4)
{
    OpenSyncDB db;
    ASSERT_TRUE(db.openDB(path(), ""));
    RawDB raw(path());
    // SQLite creates sqlite_sequence by itself when a table uses AUTOINCREMENT, so it is left out
    // of the list.
    EXPECT_EQ(raw.column("select name from sqlite_master where type='table' and name != 'sqlite_sequence' "
                         "order by name"),
              (std::vector<std::string>{"ACTIVITY", "CONFIG", "EXTERNALPATHS", "LIMITPATHS", "OBJECT",
                                        "SYNCFOLDERS", "VERSION"}));
    EXPECT_EQ(raw.columns("OBJECT"), kObjectColumns);
    EXPECT_EQ(raw.columns("LIMITPATHS"), kLimitColumns);
    EXPECT_EQ(raw.columns("ACTIVITY"),
              (std::vector<std::string>{"ITEMID", "DATE", "LEVEL", "TYPE", "MESSAGE", "FULLPATH", "FRIENDLY"}));
    EXPECT_EQ(raw.columns("CONFIG"), (std::vector<std::string>{"KEY", "NAME", "VALUE"}));
    EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"4", "OK", "Updated"}}));
    // A new file enters the steps at version 2 although its tables have their final columns. The
    // steps then raise the number to 4 and leave "Updated" in NOTES.
    EXPECT_TRUE(log.contains("FSSyncDB::DB Version is at 2"));
    // The steps find their columns in place and add nothing.
    for (const auto& line : log.lines())
        EXPECT_NE(line.priority, Poco::Message::PRIO_ERROR) << line.text;

    // Opening it again runs no step.
    log.clear();
    ASSERT_TRUE(db.openDB(path(), ""));
    EXPECT_TRUE(log.contains("FSSyncDB::DB Version is at 4"));
    EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"4", "OK", "Updated"}}));
}

TEST_F(FSSyncDBSchema, OlderFilesEndAtVersion4WithEveryColumn)
{
    // Version 4 as the program wrote it before it kept the exact local time.
    for (int version : {1, 2, 3, 4})
    {
        SCOPED_TRACE("version " + std::to_string(version));
        TempDir here;
        const std::string file = here / "syncclient.db";
        {
            // The block closes this connection before the upgrade opens the file, so no second
            // user of the file can get in its way.
            RawDB raw(file);
            writeOldFile(raw, version);
        }
        OpenSyncDB db;
        ASSERT_TRUE(db.openDB(file, ""));
        RawDB raw(file);
        EXPECT_EQ(raw.columns("OBJECT"), kObjectColumns);
        EXPECT_EQ(raw.columns("LIMITPATHS"), kLimitColumns);
        EXPECT_EQ(raw.value("select VERSIONID from VERSION"), "4");
        // Nothing is known of these values for an old row, so the columns are added without a fill
        // and stay NULL, whereas FILEID becomes empty text.
        EXPECT_EQ(raw.value("select quote(FILEMODNS) || quote(SENTVERSION) || quote(SENTAT) || quote(PLACEDAT) "
                            "from OBJECT"),
                  "NULLNULLNULLNULL");
        // The step to version 2 fills both columns with empty text. In files from version 2 on,
        // the insert of writeOldFile leaves them NULL, so the check holds for version 1 alone.
        if (version < 2)
        {
            EXPECT_EQ(raw.rows("select FILECRC, FILEMOD from OBJECT"), (Rows{{"", ""}}));
        }
        EXPECT_EQ(raw.value("select FILEID from OBJECT"), "");
        EXPECT_EQ(raw.rows("select TOTALFILES, TOTALSIZE from LIMITPATHS"), (Rows{{"0", "0"}}));
        // A row inserted after the upgrade shows that the default of 0 came with the columns, and
        // not just a one-time fill of the rows already there.
        raw.exec("INSERT INTO LIMITPATHS (PATH) VALUES ('/alice/New');");
        EXPECT_EQ(raw.rows("select TOTALFILES, TOTALSIZE from LIMITPATHS where PATH='/alice/New'"),
                  (Rows{{"0", "0"}}));
        // The tables the old file lacked are created.
        EXPECT_EQ(raw.value("select count(*) from sqlite_master where name in ('ACTIVITY','CONFIG','SYNCFOLDERS',"
                            "'EXTERNALPATHS')"),
                  "4");
        // The totals are ready straight after openDB, with no call of updateStats.
        EXPECT_EQ(db.getTotalFSFiles(), 1);
        EXPECT_EQ(db.getTotalFSSize(), 10);
    }
}

TEST_F(FSSyncDBSchema, StepCutShortEarlierAddsOnlyTheMissingColumn)
{
    {
        RawDB raw(path());
        writeOldFile(raw, 1);
        // The file now has FILECRC but not FILEMOD while its version still says 1. Adding FILECRC
        // again would fail as a duplicate, so the step has to look for each column by itself.
        raw.exec("ALTER TABLE OBJECT ADD FILECRC TEXT;");
    }
    OpenSyncDB db;
    ASSERT_TRUE(db.openDB(path(), ""));
    RawDB raw(path());
    EXPECT_EQ(raw.columns("OBJECT"), kObjectColumns);
    EXPECT_EQ(raw.value("select VERSIONID from VERSION"), "4");
}

TEST_F(FSSyncDBSchema, FailedStepKeepsItsVersionAndIsRetried)
{
    {
        RawDB raw(path());
        writeOldFile(raw, 3);
        // Filling the new column fails once the column is added.
        raw.exec("CREATE TRIGGER refuse BEFORE UPDATE ON OBJECT BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    {
        OpenSyncDB db;
        EXPECT_FALSE(db.openDB(path(), ""));
        EXPECT_TRUE(log.contains("FSSyncDB Exception while adding column FILEID and updating to version 4..."));
        RawDB raw(path());
        // The version row is exactly as it was, status and notes included, so the next open starts
        // from version 3 again.
        EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"3", "OK", ""}}));
        raw.exec("DROP TRIGGER refuse;");
    }
    // With the trigger gone the same file opens and finishes the step, without any repair in
    // between.
    OpenSyncDB db;
    EXPECT_TRUE(db.openDB(path(), ""));
    RawDB raw(path());
    EXPECT_EQ(raw.value("select VERSIONID from VERSION"), "4");
    EXPECT_EQ(raw.columns("OBJECT"), kObjectColumns);
}

// A column is added and filled in one transaction: a fill that fails takes
// the column back with it, so that the next open adds and fills it again
// instead of finding it in place and leaving its rows empty.
TEST_F(FSSyncDBSchema, FailedFillTakesItsColumnBackAndIsRetried)
{
    struct Case
    {
        int version;
        const char* table;
        const char* failure;
        const char* added; // the added columns of the old row after the retry
        const char* filled;
    };
    // The expected text is the quoted columns run together: three empty texts of two quotes each
    // make the six quotes of the first case, and two zeros make 00. The first case can include
    // FILEID because its retry runs on through version 4.
    const Case cases[] = {
        {1, "OBJECT", "FSSyncDB Exception updating to version 2...",
         "select quote(FILECRC) || quote(FILEMOD) || quote(FILEID) from OBJECT", "''''''"},
        {2, "LIMITPATHS", "FSSyncDB Exception while adding column TOTALFILES and updating to version 3...",
         "select quote(TOTALFILES) || quote(TOTALSIZE) from LIMITPATHS", "00"},
        {3, "OBJECT", "FSSyncDB Exception while adding column FILEID and updating to version 4...",
         "select quote(FILEID) from OBJECT", "''"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("version " + std::to_string(c.version));
        TempDir here;
        const std::string file = here / "syncclient.db";
        std::vector<std::string> columnsBefore;
        {
            RawDB raw(file);
            writeOldFile(raw, c.version);
            // Taken before the failed open, so that a column which was added and not rolled back
            // shows up as a difference.
            columnsBefore = raw.columns(c.table);
            raw.exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE ON ") + c.table +
                     " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        }
        log.clear();
        {
            OpenSyncDB db;
            EXPECT_FALSE(db.openDB(file, ""));
            // 1811 is SQLite's extended result code for a constraint raised by a trigger, that is
            // 19 + 7 * 256, so the log proves that the open failed on the trigger and not on
            // something else.
            EXPECT_TRUE(log.contains(std::string(c.failure) + "SQLITE_CONSTRAINT_TRIGGER[1811]: refused"));
            RawDB raw(file);
            EXPECT_EQ(raw.value("select VERSIONID from VERSION"), std::to_string(c.version));
            EXPECT_EQ(raw.columns(c.table), columnsBefore);
            raw.exec("DROP TRIGGER refuse;");
        }
        OpenSyncDB db;
        EXPECT_TRUE(db.openDB(file, ""));
        RawDB raw(file);
        EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"4", "OK", "Updated"}}));
        EXPECT_EQ(raw.columns("OBJECT"), kObjectColumns);
        EXPECT_EQ(raw.columns("LIMITPATHS"), kLimitColumns);
        EXPECT_EQ(raw.value(c.added), c.filled);
    }
}

TEST_F(FSSyncDBSchema, UnusableVersionRowFailsTheOpen)
{
    struct Case
    {
        const char* name;
        const char* versionRow; // nullptr: no row
    };
    // A version table without a row and a version above 4 are both refused: the open neither
    // guesses a version nor works on a file written by a newer schema.
    for (const Case& c : {Case{"empty", nullptr}, Case{"newer", "(5, 'OK', '')"}})
    {
        SCOPED_TRACE(c.name);
        TempDir here;
        const std::string file = here / "syncclient.db";
        {
            RawDB raw(file);
            raw.exec("CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);");
            if (c.versionRow)
                raw.exec(std::string("INSERT INTO VERSION VALUES ") + c.versionRow);
            raw.exec("CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, SIZE INTEGER, ISDELETED integer, "
                     "FLAGS TEXT);");
            // A live file of 5 bytes is in the table, so a total of 0 after the refused open shows
            // that it was not counted.
            raw.exec("INSERT INTO OBJECT VALUES ('x', 1, 5, 0, '');");
        }
        OpenSyncDB db;
        EXPECT_FALSE(db.openDB(file, ""));
        EXPECT_EQ(db.getTotalFSFiles(), 0);
    }
}

TEST_F(FSSyncDBSchema, VersionRowIsReplacedAtomically)
{
    OpenSyncDB db;
    ASSERT_TRUE(db.openDB(path(), ""));
    ASSERT_TRUE(db.setVersionInfo(4, "it's", "note's \xC3\xA9"));
    std::string status, notes;
    EXPECT_EQ(db.getVersionInfo(status, notes), 4);
    EXPECT_EQ(status, "it's");
    EXPECT_EQ(notes, "note's \xC3\xA9");

    RawDB raw(path());
    // Replacing the row takes away the old one and inserts the new. If the removal were kept when
    // the insert is refused, no version would be left and the file could not be opened again.
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON VERSION BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(db.setVersionInfo(5, "OK", ""));
    EXPECT_EQ(db.getVersionInfo(status, notes), 4);
    EXPECT_EQ(status, "it's");
}

TEST_F(FSSyncDBSchema, TotalsCountLiveUnskippedFilesOnly)
{
    OpenSyncDB db;
    ASSERT_TRUE(db.openDB(path(), ""));
    db.updateStats();
    EXPECT_EQ(db.getTotalFSFiles(), 0);
    EXPECT_EQ(db.getTotalFSSize(), 0);

    RawDB raw(path());
    // Only a and b count, 100 + 20 = 120. The others drop out for being deleted, of type 0,
    // flagged SKIP, or having NULL flags, for which an SQL comparison yields NULL and not true.
    raw.exec("INSERT INTO OBJECT (OBJID, TYPE, SIZE, ISDELETED, FLAGS) VALUES "
             "('a', 1, 100, 0, ''), ('b', 1, 20, 0, 'rw'), ('tomb', 1, 1000, 1, ''), ('dir', 0, 7, 0, ''), "
             "('skip', 1, 5000, 0, 'SKIP'), ('null', 1, 300, 0, NULL);");
    // These rows came in through another connection, so the totals have to be computed anew before
    // they are read.
    db.updateStats();
    EXPECT_EQ(db.getTotalFSFiles(), 2);
    EXPECT_EQ(db.getTotalFSSize(), 120);
}

TEST(FSSyncDBPaths, ConvertersSwapOnlyTheSeparators)
{
    EXPECT_EQ(FSSyncDB::convertToLinuxPath("a\\b\\c d"), "a/b/c d");
    EXPECT_EQ(FSSyncDB::convertToLinuxPath("/a/b"), "/a/b");
    EXPECT_EQ(FSSyncDB::convertToWin32Path("/a/b\\c"), "\\a\\b\\c");
    EXPECT_EQ(FSSyncDB::convertToLinuxPath(""), "");
    EXPECT_EQ(FSSyncDB::convertToWin32Path(""), "");
    // These three return the text unchanged, backslash included, which on this platform is an
    // ordinary character in a file name.
    EXPECT_EQ(FSSyncDB::convertToStdPath("a\\b"), "a\\b");
    EXPECT_EQ(FSSyncDB::convertFromStdPath("a/b"), "a/b");
    EXPECT_EQ(FSSyncDB::convertToNativePath("a/b"), "a/b");
}
