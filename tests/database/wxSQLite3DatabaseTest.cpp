/*
 * Exercises the connection wrapper against real files: opening and creating, running SQL, error
 * codes, scalar queries, table lookup, transactions and encryption keys. Tests on the fixture
 * start with an open database holding an empty OBJECT table, while the open and key tests manage
 * their own connections because they look at closed files. File modes and raw bytes are read
 * outside SQLite, through ModeOf and TempDir. Expected failures are collected with
 * CaughtSqliteError and compared by code or by full message.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "database/wxSQLite3Database.h"
#include "database/SqliteTestSupport.h"
#include "support/TempDir.h"

using FerryTest::CaughtSqliteError;

namespace {

// The directory is declared before the connection, so it is constructed first and destroyed last;
// the database path stays usable for the whole life of m_db.
class wxSQLite3DatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.Open(m_dir / "test.db");
        m_db.ExecuteUpdate("create table OBJECT (ID integer primary key, NAME text, SIZE integer, FLAG integer)");
    }

    FerryTest::TempDir m_dir;
    wxSQLite3Database m_db;
};

// Returns the permission bits without the file type: a regular file with st_mode 0100600 gives
// 0600. EXPECT is used because ASSERT cannot be used in a function that returns a value. If stat
// fails, the zeroed struct makes the result 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(wxSQLite3DatabaseOpenTest, CreatesPlainFileAndFoldersForTheOwnerOnly)
{
    FerryTest::TempDir dir;
    const std::string path = dir / "data/sub/client.db";
    wxSQLite3Database db;
    EXPECT_FALSE(db.IsOpen());
    // Neither data nor data/sub exists yet; Open has to create both folders as well as the file.
    db.Open(path, "");
    EXPECT_TRUE(db.IsOpen());
    EXPECT_FALSE(db.IsEncrypted());
    // SQLite writes a new file's header with the first change, so a table is needed before the raw
    // bytes can be checked.
    db.ExecuteUpdate("create table T (A text); insert into T values ('x')");
    db.Close();
    EXPECT_FALSE(db.IsOpen());

    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir / "data"), 0700u);
    EXPECT_EQ(ModeOf(dir / "data/sub"), 0700u);
    // The header is 16 bytes including its final NUL. The explicit length keeps that byte, which a
    // plain literal conversion would drop.
    EXPECT_EQ(dir.read("data/sub/client.db").substr(0, 16), std::string("SQLite format 3\0", 16));

    // An existing file keeps its content and mode.
    ::chmod(path.c_str(), 0640);
    db.Open(path);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from T"), 1);
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(wxSQLite3DatabaseOpenTest, FailureCarriesSqlitesCodeAndMessage)
{
    FerryTest::TempDir dir;
    dir.write("plainfile", "x");
    wxSQLite3Database db;
    // A regular file stands where a folder is needed, so the path cannot be created. The caller
    // still sees SQLite's own code 14, not a separate file system error.
    const wxSQLite3Exception e = CaughtSqliteError([&] { db.Open(dir / "plainfile/client.db", ""); });
    EXPECT_EQ(e.GetErrorCode(), 14);
    EXPECT_EQ(e.GetMessage(), "SQLITE_CANTOPEN[14]: unable to open database file");
    EXPECT_FALSE(db.IsOpen());
}

TEST(wxSQLite3DatabaseOpenTest, EveryOperationNeedsAnOpenConnection)
{
    wxSQLite3Database db;
    const std::function<void()> operations[] = {
        [&] { db.ExecuteUpdate("create table T (A)"); },
        [&] { db.ExecuteQuery("select 1"); },
        [&] { db.ExecuteScalar("select 1"); },
        [&] { db.GetLastRowId(); },
        [&] { db.TableExists("T"); },
        [&] { db.Begin(); },
        [&] { db.Commit(); },
        [&] { db.Rollback(); },
        [&] { db.ReKey(""); },
    };
    // Code 1000 is the wrapper's own, used when no SQLite call supplied a result code.
    for (const auto& operation : operations)
    {
        const wxSQLite3Exception e = CaughtSqliteError(operation);
        EXPECT_EQ(e.GetErrorCode(), 1000);
        EXPECT_EQ(e.GetMessage(), "WXSQLITE_ERROR[1000]: No Database opened");
    }
    // Unlike the operations above, Close accepts a connection that was never opened.
    db.Close();
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(wxSQLite3DatabaseTest, ExecuteUpdateRunsEveryStatementAndCountsTheLastChange)
{
    // Both inserts run, giving row ids 1 and 2, but the returned count covers just the last one.
    EXPECT_EQ(m_db.ExecuteUpdate("insert into OBJECT (NAME) values ('a'); insert into OBJECT (NAME) values ('b')"), 1);
    EXPECT_EQ(m_db.GetLastRowId(), 2);
    EXPECT_EQ(m_db.ExecuteUpdate("update OBJECT set SIZE = 5"), 2);
    // A statement that is not DML leaves the count of the one before.
    EXPECT_EQ(m_db.ExecuteUpdate("create table OTHER (A)"), 2);
    // A delete that matches nothing is still DML, so it replaces the earlier count of 2 with 0.
    EXPECT_EQ(m_db.ExecuteUpdate("delete from OBJECT where NAME = 'zzz'"), 0);
}

TEST_F(wxSQLite3DatabaseTest, ErrorsCarryExtendedCodesWithTheirNames)
{
    m_db.ExecuteUpdate("create unique index OBJECT_NAME on OBJECT (NAME)");
    m_db.ExecuteUpdate("insert into OBJECT (ID, NAME) values (1, 'a')");

    // The extended code holds the primary code in its low byte: 1555 is 19 + 6 * 256, and 2067
    // below is 19 + 8 * 256. The two tell a primary key clash from a unique index clash.
    wxSQLite3Exception e = CaughtSqliteError([&] { m_db.ExecuteUpdate("insert into OBJECT (ID) values (1)"); });
    EXPECT_EQ(e.GetErrorCode(), 1555);
    EXPECT_EQ(e.GetMessage(), "SQLITE_CONSTRAINT_PRIMARYKEY[1555]: UNIQUE constraint failed: OBJECT.ID");

    e = CaughtSqliteError([&] { m_db.ExecuteUpdate("insert into OBJECT (NAME) values ('a')"); });
    EXPECT_EQ(e.GetErrorCode(), 2067);
    EXPECT_EQ(e.GetMessage(), "SQLITE_CONSTRAINT_UNIQUE[2067]: UNIQUE constraint failed: OBJECT.NAME");

    e = CaughtSqliteError([&] { m_db.ExecuteQuery("select * from MISSING"); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_ERROR[1]: no such table: MISSING");

    e = CaughtSqliteError([&] { m_db.ExecuteUpdate("not sql"); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_ERROR[1]: near \"not\": syntax error");

    // SQLite compiles a bare comment to no statement and reports no error, so the wrapper has to
    // raise this one itself.
    e = CaughtSqliteError([&] { m_db.ExecuteQuery("  -- nothing but a comment"); });
    EXPECT_EQ(e.GetMessage(), "WXSQLITE_ERROR[1000]: Statement not accessible");
}

TEST_F(wxSQLite3DatabaseTest, ExecuteScalarReadsTheFirstColumnAsANumber)
{
    // An aggregate returns a row even for an empty table, so this is a valid 0. The plain select
    // further down returns no row and throws.
    EXPECT_EQ(m_db.ExecuteScalar("select count(*) from OBJECT"), 0);

    const struct
    {
        const char* sql;
        int value;
    } cases[] = {
        {"select '12abc'", 12},
        {"select 'abc'", 0},
        {"select ' -42'", -42},
        {"select NULL", 0},
        {"select 7, 8", 7},
    };
    // SQLite converts text by its leading number: '12abc' gives 12 and 'abc' gives 0. NULL also
    // gives 0, so the result alone cannot tell NULL from a stored zero.
    for (const auto& c : cases)
        EXPECT_EQ(m_db.ExecuteScalar(std::string(c.sql)), c.value) << c.sql;

    const wxSQLite3Exception e = CaughtSqliteError([&] { m_db.ExecuteScalar("select ID from OBJECT"); });
    EXPECT_EQ(e.GetMessage(), "WXSQLITE_ERROR[1000]: Invalid scalar query");

    wxSQLite3StatementBuffer sql;
    // %q doubles the apostrophe, turning it's into it''s; unescaped, it would end the literal
    // early.
    sql.Format("select count(*) from OBJECT where NAME = '%q'", "it's");
    EXPECT_EQ(m_db.ExecuteScalar(sql), 0);
}

TEST_F(wxSQLite3DatabaseTest, TableExistsIgnoresCaseButNotWildcards)
{
    m_db.ExecuteUpdate("create table SYNC_FOLDER (A)");
    EXPECT_TRUE(m_db.TableExists("object"));
    EXPECT_TRUE(m_db.TableExists("OBJECT", ""));
    EXPECT_TRUE(m_db.TableExists("sync_folder"));
    // As LIKE patterns, this name and the next would both match OBJECT.
    EXPECT_FALSE(m_db.TableExists("OBJ%"));
    EXPECT_FALSE(m_db.TableExists("OBJEC_"));
    // This would match if the stored name SYNC_FOLDER were taken as the pattern, with its
    // underscore standing for the X.
    EXPECT_FALSE(m_db.TableExists("SYNCXFOLDER"));
    EXPECT_FALSE(m_db.TableExists("MISSING"));

    // The slash binds tighter than the plus, so the path is built before the strings are joined.
    // The alias contains a space, so a lookup works only if the database name is quoted in the
    // SQL.
    m_db.ExecuteUpdate("attach database '" + m_dir / "other.db" + "' as \"other db\"");
    m_db.ExecuteUpdate("create table \"other db\".REMOTE (A)");
    // Naming a database limits the search to it: REMOTE is not found in main, nor OBJECT in the
    // attached one.
    EXPECT_TRUE(m_db.TableExists("REMOTE", "other db"));
    EXPECT_FALSE(m_db.TableExists("OBJECT", "other db"));
    EXPECT_FALSE(m_db.TableExists("REMOTE", "main"));
    // An unknown database name is an error, not a false result.
    EXPECT_EQ(CaughtSqliteError([&] { m_db.TableExists("REMOTE", "nope"); }).GetErrorCode(), 1);
}

TEST_F(wxSQLite3DatabaseTest, TransactionsCommitAndRollBack)
{
    m_db.Begin();
    m_db.ExecuteUpdate("insert into OBJECT (NAME) values ('kept')");
    m_db.Commit();
    m_db.Begin(WXSQLITE_TRANSACTION_DEFERRED);
    m_db.ExecuteUpdate("insert into OBJECT (NAME) values ('dropped')");
    m_db.Rollback();
    EXPECT_EQ(m_db.ExecuteScalar("select count(*) from OBJECT"), 1);

    // The rollback already ended the transaction, so there is nothing left to commit.
    const wxSQLite3Exception e = CaughtSqliteError([&] { m_db.Commit(); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_ERROR[1]: cannot commit - no transaction is active");
}

TEST_F(wxSQLite3DatabaseTest, ImmediateAndExclusiveTransactionsLockOutOtherWriters)
{
    // A raw handle has no busy timeout unless one is set, so a lock conflict returns SQLITE_BUSY
    // immediately.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir / "test.db").c_str(), &other), SQLITE_OK);
    for (wxSQLite3TransactionType type : {WXSQLITE_TRANSACTION_IMMEDIATE, WXSQLITE_TRANSACTION_EXCLUSIVE})
    {
        m_db.Begin(type);
        EXPECT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_BUSY) << type;
        // SQLite does not nest transactions, so this one must end before the next type can begin.
        m_db.Rollback();
    }
    m_db.Begin(WXSQLITE_TRANSACTION_DEFAULT);
    // The default type takes no lock at its start, so the other connection can become the writer.
    // It rolls back in the same call and leaves no lock behind.
    EXPECT_EQ(sqlite3_exec(other, "begin immediate; rollback", nullptr, nullptr, nullptr), SQLITE_OK);
    m_db.Rollback();
    sqlite3_close(other);
}

TEST(wxSQLite3DatabaseKeyTest, KeyedOpenAndReKeyKeepTheConnectionsSettings)
{
    FerryTest::TempDir dir;
    const std::string path = dir / "keyed.db";
    {
        // This connection lives in an inner block, so it is gone before the file's raw bytes are
        // examined.
        wxSQLite3Database db;
        db.Open(path, "first key");
        EXPECT_TRUE(db.IsEncrypted());
        db.ExecuteUpdate("create table T (ID integer primary key, NAME text); insert into T values (1, 'secret')");
    }
    EXPECT_EQ(ModeOf(path), 0600u);
    // Neither the standard header nor the inserted text may be readable in the file.
    EXPECT_EQ(dir.read("keyed.db").find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(dir.read("keyed.db").find("secret"), std::string::npos);

    wxSQLite3Database db;
    db.Open(path, "wrong key");
    // Opening with a wrong key succeeds; the mismatch appears when the first query reads the file.
    EXPECT_EQ(CaughtSqliteError([&] { db.ExecuteScalar("select count(*) from T"); }).GetErrorCode(), SQLITE_NOTADB);
    db.Close();

    db.Open(path, "first key");
    db.ReKey("second key");
    EXPECT_TRUE(db.IsEncrypted());
    // The connection after the re-key still reports extended codes.
    EXPECT_EQ(CaughtSqliteError([&] { db.ExecuteUpdate("insert into T values (1, 'again')"); }).GetErrorCode(),
        1555);
    db.ReKey("");
    EXPECT_FALSE(db.IsEncrypted());
    db.Close();
    EXPECT_EQ(dir.read("keyed.db").substr(0, 15), "SQLite format 3");
    // The mode must still be 0600 after two re-keys, whatever they did to the file on disk.
    EXPECT_EQ(ModeOf(path), 0600u);

    db.Open(path, "");
    // The row written under the first key has survived both key changes.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from T where NAME = 'secret'"), 1);
}
