/*
 * Checks how the store creates, upgrades and refuses its database file, by writing files with raw
 * SQL, opening them through the store and looking at the result with a separate connection. An
 * upgrade climbs one version at a time up to 7, and each step changes its columns and the version
 * row together or leaves both alone. Files with an unknown version must stay identical byte for
 * byte. The order within a test matters: a file is prepared first, the log cleared next, and then
 * the store opens it. The last tests cover maintenance calls and the relative path helper.
 */
#include <set>

#include "offline/OfflineDBFixture.h"
#include "store/FSActivity.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineDB;
using Varmel::Sync::FOOfflineJobDataPtr;
using Varmel::Sync::FOOfflineEntryPtr;

namespace {

// A new file must have its columns in exactly this order. Upgraded files are compared as sets,
// because ALTER TABLE appends and so leaves another order.
const std::vector<std::string> kObjectColumns = {"FULLPATH", "TYPE",          "NAME",    "PARENT", "SIZE",
                                                 "MODIFIED", "LOCALLINKPATH", "FILECRC", "FILEMOD"};
const std::vector<std::string> kJobColumns = {"LOCALLINKPATH", "REMOTEPATH",       "SYNCTYPE",   "SCHEDULE",
                                              "RECURSE",       "LASTRUN",          "LASTRUNTIMETAKEN",
                                              "TOTALFILES",    "TOTALSIZE",        "REMOTEDELETE", "SENDEMAIL"};
const std::vector<std::string> kActivityColumns = {"ITEMID",   "DATE",          "LEVEL",   "TYPE",
                                                   "MESSAGE",  "FULLPATH",      "LOCALLINKPATH", "FRIENDLY"};

// Compared in order for old files as well, since this table is created whole and not grown column
// by column.
const std::vector<std::string> kPartColumns = {"FULLPATH", "LOCALLINKPATH", "DEVICE", "INODE"};

std::set<std::string> asSet(const std::vector<std::string>& v)
{
    return std::set<std::string>(v.begin(), v.end());
}

// A file as the program of `version` left it: the first schema, then what
// each later version added, with the values that version's runs wrote.
void writeOldFile(RawDB& raw, int version)
{
    // Puts one row into each data table, so that every later step has existing data to fill and a
    // test can tell whether it survived.
    raw.exec("CREATE TABLE OBJECT (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, SIZE INTEGER, "
             "MODIFIED INTEGER, LOCALLINKPATH TEXT);"
             "CREATE TABLE OFFLINEFOLDERS (LOCALLINKPATH TEXT PRIMARY KEY, REMOTEPATH TEXT, SYNCTYPE INTEGER, "
             "SCHEDULE TEXT, RECURSE TEXT, LASTRUN TEXT);"
             "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, "
             "TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, FRIENDLY TEXT);"
             "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"
             "INSERT INTO OFFLINEFOLDERS VALUES ('/home/u/Docs', '/alice/Docs', 1, '1h', '1', '2021-06-01 10:00:00');"
             "INSERT INTO OBJECT VALUES ('/home/u/Docs/a.txt', 1, 'a.txt', '/home/u/Docs', 7, 137500000000000000, "
             "'/home/u/Docs');"
             "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES "
             "('2021-06-01 10:00:00', 2, 2, 'a.txt (7 B)', '/home/u/Docs/a.txt', 'Alice');");
    // Entry v - 1 leads from version v to v + 1. Each one also writes values that differ from a
    // fresh default, so an upgrade that overwrote them would be seen.
    const char* const history[] = {
        "ALTER TABLE OFFLINEFOLDERS ADD REMOTEDELETE TEXT; UPDATE OFFLINEFOLDERS SET REMOTEDELETE = '1';",
        "ALTER TABLE OFFLINEFOLDERS ADD SENDEMAIL TEXT; UPDATE OFFLINEFOLDERS SET SENDEMAIL = '1';",
        "ALTER TABLE OBJECT ADD FILECRC TEXT; ALTER TABLE OBJECT ADD FILEMOD TEXT;"
        "UPDATE OBJECT SET FILECRC = '3054583722', FILEMOD = '2021-06-01 10:00:00';",
        "ALTER TABLE ACTIVITY ADD LOCALLINKPATH TEXT; UPDATE ACTIVITY SET LOCALLINKPATH = '/home/u/Docs';",
        "ALTER TABLE OFFLINEFOLDERS ADD TOTALFILES BIGINT DEFAULT 0;"
        "ALTER TABLE OFFLINEFOLDERS ADD TOTALSIZE BIGINT DEFAULT 0;"
        "UPDATE OFFLINEFOLDERS SET TOTALFILES = 1, TOTALSIZE = 5000000000;",
        "ALTER TABLE OFFLINEFOLDERS ADD LASTRUNTIMETAKEN TEXT; UPDATE OFFLINEFOLDERS SET LASTRUNTIMETAKEN = '3 secs';",
    };
    // Version 1 runs no entry, version 4 the first three and version 7 all six. The second
    // condition keeps the index inside the table if a higher version is asked for.
    for (int v = 1; v < version && v <= 6; ++v)
        raw.exec(history[v - 1]);
    raw.exec("INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', 'Updated');");
}

class FOOfflineDBSchema : public ::testing::Test
{
protected:
    FOOfflineDBSchema() : log({"Sync", "UserManager"}) {}
    std::string path() const { return dir / "offline.db"; }

    // Counts lines of exactly error priority; warnings and information do not matter to the
    // callers.
    int errorLines() const
    {
        int n = 0;
        for (const auto& line : log.lines())
            n += line.priority == Poco::Message::PRIO_ERROR;
        return n;
    }

    // Lives in the fixture, so it outlasts the databases that are local to a test body.
    TempDir dir;
    LogCapture log;
};

} // namespace

TEST_F(FOOfflineDBSchema, NewFileEndsAtVersion7AndReopensUnchanged)
{
    OpenOfflineDB db;
    ASSERT_TRUE(db.openDB(path(), ""));
    {
        // A second connection in its own block, closed again before the file's bytes are compared
        // further down.
        RawDB raw(path());
        // sqlite_sequence is left out because SQLite makes it by itself for the AUTOINCREMENT key
        // of ACTIVITY.
        EXPECT_EQ(raw.column("select name from sqlite_master where type='table' and name != 'sqlite_sequence' "
                             "order by name"),
                  (std::vector<std::string>{"ACTIVITY", "OBJECT", "OFFLINEFOLDERS", "PARTFILES", "VERSION"}));
        EXPECT_EQ(raw.columns("OBJECT"), kObjectColumns);
        EXPECT_EQ(raw.columns("PARTFILES"), kPartColumns);
        EXPECT_EQ(raw.columns("OFFLINEFOLDERS"), kJobColumns);
        EXPECT_EQ(raw.columns("ACTIVITY"), kActivityColumns);
        EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"7", "OK", "Updated"}}));
        // Indexes that SQLite creates for primary keys have no SQL text, so this counts just those
        // made by an explicit statement.
        EXPECT_EQ(raw.value("select COUNT(*) from sqlite_master where type = 'index' and sql is not null"), "0");
    }
    // A new file begins at version 1 and runs through the same steps as an old one.
    EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at 1"));
    // The later steps find their columns in place instead of failing on them.
    EXPECT_EQ(errorLines(), 0);

    std::string status, notes;
    EXPECT_EQ(db.getVersionInfo(status, notes), 7);
    EXPECT_EQ(status, "OK");
    EXPECT_EQ(notes, "Updated");

    // Closes the store first, so the bytes read next are those of a file at rest.
    db.closeDB();
    const std::string before = dir.read("offline.db");
    log.clear();
    ASSERT_TRUE(db.openDB(path(), ""));
    db.closeDB();
    // Compares the whole log, so the second open may report its version and nothing else; a
    // repeated step would add lines.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"FOOfflineDB::DB Version is at 7"});
    EXPECT_TRUE(dir.read("offline.db") == before) << "a file at the current version was changed by opening it";
}

TEST_F(FOOfflineDBSchema, EveryOlderVersionUpgradesTo7KeepingItsData)
{
    for (int version = 1; version <= 6; ++version)
    {
        SCOPED_TRACE("version " + std::to_string(version));
        TempDir here;
        const std::string file = here / "offline.db";
        {
            RawDB raw(file);
            // The block ends right after this, which closes the raw connection before the store
            // opens the file.
            writeOldFile(raw, version);
        }
        log.clear();
        OpenOfflineDB db;
        ASSERT_TRUE(db.openDB(file, ""));
        EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at " + std::to_string(version)));
        EXPECT_EQ(errorLines(), 0);

        RawDB raw(file);
        EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"7", "OK", "Updated"}}));
        // The order differs by starting version, as the missing columns are added at the end, so
        // only the names are compared.
        EXPECT_EQ(asSet(raw.columns("OBJECT")), asSet(kObjectColumns));
        EXPECT_EQ(asSet(raw.columns("OFFLINEFOLDERS")), asSet(kJobColumns));
        EXPECT_EQ(asSet(raw.columns("ACTIVITY")), asSet(kActivityColumns));
        EXPECT_EQ(raw.columns("PARTFILES"), kPartColumns);

        FOOfflineJobDataPtr job = db.getFOJobRecord("/home/u/Docs");
        ASSERT_TRUE(job);
        EXPECT_EQ(job->remotePath, "/alice/Docs");
        EXPECT_EQ(job->syncType, 1);
        EXPECT_TRUE(job->recurse);
        EXPECT_EQ(job->schedule, "1h");
        EXPECT_EQ(job->lastRun, "2021-06-01 10:00:00");
        // Files from version 2 on hold '1' here. An older file has no such column, and its job
        // must come out with the flag off; sendEmail follows the same pattern from version 3.
        EXPECT_EQ(job->remoteDelete, version >= 2);
        EXPECT_EQ(job->sendEmail, version >= 3);
        // No file of versions 1 to 6 has this column, so the last step fills it with the same text
        // for each of them.
        EXPECT_EQ(job->lastRunTimeTaken, "N/A");

        int files = -1;
        Poco::Int64 bytes = -1;
        // The sample job is of kind 1, so its totals appear among the backups.
        db.getAllBackupFOJobRecordStats(files, bytes);
        EXPECT_EQ(files, version >= 6 ? 1 : 0);
        // The file claims 5000000000 bytes although its one item has 7. Getting the large number
        // back shows that the upgrade keeps stored totals and does not measure again; before
        // version 6 there are none and the sum is 0.
        EXPECT_EQ(bytes, version >= 6 ? 5000000000LL : 0);

        FOOfflineEntryPtr item = db.getFORecord("/home/u/Docs/a.txt");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->size, 7);
        EXPECT_EQ(item->modified, 137500000000000000LL);
        // The checksum and file date exist from version 4 on; an older item reads as empty
        // strings.
        EXPECT_EQ(item->fileCRC, version >= 4 ? "3054583722" : "");
        EXPECT_EQ(item->fileMod, version >= 4 ? "2021-06-01 10:00:00" : "");

        int errors = -1;
        // Before version 5 the log had no owner column, so the upgraded row is found under the
        // empty path. From version 5 on it keeps its own job.
        EXPECT_TRUE(db.skippedFileCountForPath(version >= 5 ? "/home/u/Docs" : "", 2, errors));
        EXPECT_EQ(errors, 1) << "the activity row keeps its owner, or gets an empty one";
    }
}

// A file of this version from before the record of downloads' temporary
// files: it gains the table at its next open, stays at version 7 and keeps
// everything else as it was.
TEST_F(FOOfflineDBSchema, AVersion7FileWithoutTheTableOfTemporaryFilesGainsItKeepingItsData)
{
    {
        RawDB raw(path());
        // Version 7 runs the six column steps and no more, so PARTFILES is absent from this file.
        writeOldFile(raw, 7);
    }
    // Each temporary connection closes at the end of its statement, so none is open when the store
    // starts.
    const Rows jobsBefore = RawDB(path()).rows("select * from OFFLINEFOLDERS");
    const Rows itemsBefore = RawDB(path()).rows("select * from OBJECT");
    const Rows activityBefore = RawDB(path()).rows("select * from ACTIVITY");
    OpenOfflineDB db;
    ASSERT_TRUE(db.openDB(path(), ""));
    EXPECT_EQ(errorLines(), 0);
    {
        RawDB raw(path());
        EXPECT_EQ(raw.columns("PARTFILES"), kPartColumns);
        EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"7", "OK", "Updated"}}));
        // Comparing full rows catches a changed value as well as a lost or doubled row.
        EXPECT_EQ(raw.rows("select * from OFFLINEFOLDERS"), jobsBefore);
        EXPECT_EQ(raw.rows("select * from OBJECT"), itemsBefore);
        EXPECT_EQ(raw.rows("select * from ACTIVITY"), activityBefore);
    }
    Varmel::Sync::FODownloadPart part;
    part.fullPath = "/home/u/Docs/.ferry-part-1-2.part";
    part.inode = 5;
    // Shows that the new table can be used at once and not merely that it exists.
    EXPECT_TRUE(db.FOAddDownloadPart("/home/u/Docs", part));
    EXPECT_EQ(1u, db.getFODownloadParts("/home/u/Docs").size());
}

TEST_F(FOOfflineDBSchema, UnknownVersionsAreRefusedAndLeftUntouched)
{
    struct Case
    {
        const char* name;
        const char* versionRow;
        const char* reported;
    };
    // A missing row is reported as -1, which sets it apart from a stored version 0. Version 8 is
    // one past the newest, as a later program would leave it.
    const Case cases[] = {
        {"version 0", "INSERT INTO VERSION VALUES (0, 'OK', '');", "0"},
        {"version 8", "INSERT INTO VERSION VALUES (8, 'OK', 'Updated');", "8"},
        {"no version row", "", "-1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir here;
        const std::string file = here / "offline.db";
        {
            // A file whose other tables this program would otherwise create or change.
            RawDB raw(file);
            // OBJECT and ACTIVITY are missing and OFFLINEFOLDERS lacks most columns. A store that
            // created tables before it looked at the version would therefore change the file.
            raw.exec("CREATE TABLE OFFLINEFOLDERS (LOCALLINKPATH TEXT PRIMARY KEY, REMOTEPATH TEXT);"
                     "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"
                     "INSERT INTO OFFLINEFOLDERS VALUES ('/home/u/Docs', '/alice/Docs');");
            raw.exec(c.versionRow);
        }
        const std::string before = here.read("offline.db");
        log.clear();
        {
            // The block destroys the store before the file is read again, so changes made while
            // closing would count too.
            OpenOfflineDB db;
            EXPECT_FALSE(db.openDB(file, ""));
        }
        EXPECT_TRUE(here.read("offline.db") == before) << "the refused file was changed";
        EXPECT_TRUE(log.contains(std::string("FOOfflineDB::DB Version is at ") + c.reported +
                                 "; Expected version is :7"));
    }
}

TEST_F(FOOfflineDBSchema, FailedStepKeepsItsVersionAndRunsAgainAtTheNextStart)
{
    // A trigger refuses the step's fill of existing rows, as a full disk or
    // a damaged table would.
    struct Case
    {
        int version;
        const char* table;
        const char* column;
        const char* message;
    };
    // Each trigger sits on the table that the step after the given version fills. From version 3,
    // for example, the step to 4 adds FILECRC to OBJECT and then fails while filling it.
    const Case cases[] = {
        {1, "OFFLINEFOLDERS", "REMOTEDELETE", "OfflineDB Exception updating to version 2..."},
        {3, "OBJECT", "FILECRC", "OfflineDB Exception updating to version 4..."},
        {4, "ACTIVITY", "LOCALLINKPATH", "OfflineDB Exception updating to version 5..."},
        {5, "OFFLINEFOLDERS", "TOTALFILES", "OfflineDB Exception while adding column TOTALFILES and updating to "
                                            "version 6..."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("from version ") + std::to_string(c.version));
        TempDir here;
        const std::string file = here / "offline.db";
        RawDB raw(file);
        writeOldFile(raw, c.version);
        // Created after the old file is written, because that file's own history contains updates
        // on the same tables.
        raw.exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE ON ") + c.table +
                 " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
        log.clear();
        OpenOfflineDB db;
        EXPECT_FALSE(db.openDB(file, ""));
        EXPECT_TRUE(log.contains(std::string(c.message) + "SQLITE_CONSTRAINT"));
        EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at " + std::to_string(c.version) +
                                 "; Expected version is :7"));
        // The version row still names the starting version, so the next open begins at the very
        // step that failed.
        EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{std::to_string(c.version), "OK", "Updated"}}));
        const std::vector<std::string> columns = raw.columns(c.table);
        // The column was added before the fill was refused. Its absence shows that both belong to
        // one transaction; a column left behind would be in the way when the step runs again.
        EXPECT_EQ(std::count(columns.begin(), columns.end(), c.column), 0) << "the step's column stayed";

        raw.exec("DROP TRIGGER refuse;");
        // The same store object opens the file again, so a refused open does not spoil it for a
        // later try.
        EXPECT_TRUE(db.openDB(file, ""));
        EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"7", "OK", "Updated"}}));
    }
}

TEST_F(FOOfflineDBSchema, VersionRowIsReplacedWholeOrNotAtAll)
{
    const std::string file = path();
    RawDB raw(file);
    writeOldFile(raw, 6);
    // Lets the old version row be removed but refuses the new one. If the two were separate
    // transactions, the file would be left with no version and would be refused from then on.
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON VERSION BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

    OpenOfflineDB db;
    EXPECT_FALSE(db.openDB(file, ""));
    EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"6", "OK", "Updated"}}));
    const std::vector<std::string> columns = raw.columns("OFFLINEFOLDERS");
    // The last step's column goes back together with its version row, although the column itself
    // met no error.
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "LASTRUNTIMETAKEN"), 0);

    // The direct call keeps the same rule: it returns false and the old row stands.
    EXPECT_FALSE(db.setVersionInfo(7, "OK", "Updated"));
    EXPECT_EQ(raw.rows("select * from VERSION"), (Rows{{"6", "OK", "Updated"}}));

    raw.exec("DROP TRIGGER refuse;");
    // Going down to 5 is accepted, since this call stores what it is given. The quote and the
    // percent sign must come back unchanged.
    EXPECT_TRUE(db.setVersionInfo(5, "it's", "100%"));
    std::string status, notes;
    EXPECT_EQ(db.getVersionInfo(status, notes), 5);
    EXPECT_EQ(status, "it's");
    EXPECT_EQ(notes, "100%");
}

TEST_F(FOOfflineDBSchema, QuickCheckAndVacuum)
{
    OpenOfflineDB db;
    ASSERT_TRUE(db.openDB(path(), ""));
    EXPECT_TRUE(db.doQuickCheck());
    EXPECT_TRUE(log.contains("DB Quick Check Result: ok"));

    // Makes 2000 rows of 400 hex digits each, about 800 KB, so that deleting them frees many pages
    // and not just part of one.
    db.raw().ExecuteUpdate("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO OBJECT (FULLPATH, NAME) SELECT printf('/p/%05d', i), "
                           "hex(randomblob(200)) FROM n;");
    db.raw().ExecuteUpdate("DELETE FROM OBJECT;");
    RawDB raw(path());
    // Plain SQL deletion leaves the freed pages in the file. This check gives the zero after the
    // vacuum its meaning.
    EXPECT_NE(raw.value("PRAGMA freelist_count"), "0");
    EXPECT_TRUE(db.vacuumAll());
    EXPECT_EQ(raw.value("PRAGMA freelist_count"), "0");

    FOOfflineDB closed;
    // On a store that was never opened the call returns false and logs a line instead of throwing.
    EXPECT_FALSE(closed.vacuumAll());
    EXPECT_TRUE(log.contains("vacuumAll : "));
}

TEST(FOOfflineDBRelativePath, IsWhatFollowsTheFirstOccurrenceOfTheBase)
{
    struct Case
    {
        const char* base;
        const char* path;
        const char* expected;
    };
    // In these cases the result starts one character after the end of the base, which drops the
    // separator. For "/home/u" in "/mnt/home/u/Docs" the base starts at 4 and is 7 long, so the
    // result starts at 12 with "Docs", and what stood before the base is dropped too. A base that
    // does not occur gives the whole path back, while an empty base is found at the start and
    // costs the first character. Nothing after the base gives an empty string.
    const Case cases[] = {
        {"/a", "/a/b/c", "b/c"},
        {"/x", "/a/b", "/a/b"},
        {"", "/a", "a"},
        {"/home/u", "/mnt/home/u/Docs", "Docs"},
        {"/a", "/a", ""},
        {"/a", "/a/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Varmel::Sync::relativePath(c.base, c.path), c.expected) << c.base << " | " << c.path;
}
