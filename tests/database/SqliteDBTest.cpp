/*
 * Drives the SqliteDB base class through a small subclass that adds one table and counts how often
 * the schema step runs. The tests work on real files in a temporary directory: openDB opens the
 * file and calls initDB, statements then run on the connection, and closing or re-keying is
 * checked by opening the file again. Failures show up in two ways: openDB and statements throw
 * wxSQLite3Exception, while reKey and doQuickCheck answer false and leave their reason in the
 * captured log.
 */
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "FaultyVfs.h"
#include "database/SqliteDB.h"
#include "database/SqliteTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using FerryTest::CaughtSqliteError;
using FerryTest::LogCapture;

namespace {

class TestDB : public Varmel::Misc::SqliteDB
{
public:
    // Throws wxSQLite3Exception while no database is open, so the tests also use it to probe for a
    // closed connection.
    int countRows()
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
        return m_pDB->ExecuteScalar("select count(*) from T");
    }
    void insertRow()
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
        m_pDB->ExecuteUpdate("insert into T values ('x')");
    }
    // Hands the connection out without taking the lock. The tests may do so because they use it
    // from their own thread only.
    wxSQLite3Database& connection() { return *m_pDB; }

    int initCalls = 0;
    // What initDB answers and openDB passes on. False does not undo the open: the table exists by
    // then and the connection stays usable.
    bool initResult = true;
    bool lockedFromOtherThread = false;

protected:
    bool initDB() override
    {
        ++initCalls;
        // Asked before this thread takes the lock itself: only openDB's hold
        // can keep another thread out here.
        std::thread other([this] {
            // The probe needs a second thread because the mutex is recursive: on the opening
            // thread tryLock would succeed even while openDB holds it.
            lockedFromOtherThread = !m_dbMutex.tryLock();
            if (!lockedFromOtherThread)
                m_dbMutex.unlock();
        });
        // Joining here makes the probe's result visible to this thread and makes sure that the
        // lock taken below is not the one the probe runs into.
        other.join();
        // The lock is recursive: schema steps take it again on this thread.
        Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
        // Runs on each successful open, so it must accept a file that already has the table and
        // its rows.
        m_pDB->ExecuteUpdate("create table if not exists T (A text)");
        return initResult;
    }
};

// The connection and the lock are one per object: a copy would close the
// file twice or serialise its statements under another lock.
static_assert(!std::is_copy_constructible<Varmel::Misc::SqliteDB>::value, "SqliteDB is not copied");
static_assert(!std::is_copy_assignable<Varmel::Misc::SqliteDB>::value, "SqliteDB is not assigned");
// A copy constructor would satisfy is_move_constructible as well, so this rules out both.
static_assert(!std::is_move_constructible<TestDB>::value, "a database object stays where it is");
static_assert(!std::is_copy_constructible<wxSQLite3Database>::value, "wxSQLite3Database is not copied");
static_assert(!std::is_copy_assignable<wxSQLite3Database>::value, "wxSQLite3Database is not assigned");
// Registered callbacks and result sets point at the connection object.
static_assert(!std::is_move_constructible<wxSQLite3Database>::value, "wxSQLite3Database stays where it is");
static_assert(!std::is_move_assignable<wxSQLite3Database>::value, "wxSQLite3Database stays where it is");

} // namespace

TEST(SqliteDBTest, OpenRunsInitUnderTheLockAndReopensFreshly)
{
    FerryTest::TempDir dir;
    TestDB db;
    EXPECT_TRUE(db.openDB(dir / "first.db", ""));
    EXPECT_EQ(db.initCalls, 1);
    EXPECT_TRUE(db.lockedFromOtherThread);
    db.insertRow();
    EXPECT_EQ(db.countRows(), 1);

    // Reopening on another path closes the first file and sets up the second.
    db.initResult = false;
    // The false of initDB comes through as the result, yet the count below still works, and its 0
    // shows that the row of the first file is not in this one.
    EXPECT_FALSE(db.openDB(dir / "second.db", ""));
    EXPECT_EQ(db.initCalls, 2);
    EXPECT_EQ(db.countRows(), 0);

    db.closeDB();
    // Closing a closed database must do no harm.
    db.closeDB();
    // Still false because initResult was not reset; the row found next proves that the first file
    // was kept.
    EXPECT_FALSE(db.openDB(dir / "first.db", ""));
    EXPECT_EQ(db.countRows(), 1);
}

TEST(SqliteDBTest, AFailedOpenThrowsAndLeavesAClosedConnection)
{
    FerryTest::TempDir dir;
    // A path below a plain file cannot be opened, whatever the rights of the user. The expected
    // code 14 is SQLITE_CANTOPEN.
    dir.write("plainfile", "x");
    TestDB db;
    EXPECT_EQ(CaughtSqliteError([&] { db.openDB(dir / "plainfile/sync.db", ""); }).GetErrorCode(), 14);
    EXPECT_EQ(db.initCalls, 0);
    EXPECT_EQ(CaughtSqliteError([&] { db.countRows(); }).GetMessage(),
        "WXSQLITE_ERROR[1000]: No Database opened");
    // Without a connection both calls answer false instead of throwing.
    EXPECT_FALSE(db.doQuickCheck());
    EXPECT_FALSE(db.reKey(""));

    // The same object can be opened again after the failure.
    EXPECT_TRUE(db.openDB(dir / "sync.db", ""));
    EXPECT_EQ(db.countRows(), 0);
}

TEST(SqliteDBTest, ReKeyChangesTheKeyAndReportsFailures)
{
    FerryTest::TempDir dir;
    LogCapture log({"UserManager"});
    TestDB db;
    db.openDB(dir / "sync.db", "");
    db.insertRow();
    EXPECT_TRUE(db.reKey("new key"));
    EXPECT_TRUE(db.connection().IsEncrypted());
    db.closeDB();

    // The file is encrypted now, so opening it without a key throws rather than returning false.
    EXPECT_THROW(db.openDB(dir / "sync.db", ""), wxSQLite3Exception);
    EXPECT_TRUE(db.openDB(dir / "sync.db", "new key"));
    EXPECT_EQ(db.countRows(), 1);

    // A re-key inside a transaction is refused and the old key stays.
    db.connection().Begin();
    // The refusal is reported by the return value and a log entry, not by an exception.
    EXPECT_FALSE(db.reKey("other key"));
    EXPECT_FALSE(log.texts().empty());
    db.connection().Rollback();
    db.closeDB();
    EXPECT_TRUE(db.openDB(dir / "sync.db", "new key"));
    EXPECT_EQ(db.countRows(), 1);
}

TEST(SqliteDBTest, ReKeyThatCannotReopenTellsTheTruthAndClosesTheConnection)
{
    FerryTest::TempDir dir;
    // Declared before db so that it is destroyed after it: the open connection works through this
    // VFS. It must also exist before openDB, since a connection picks its default VFS when it is
    // opened.
    FerryTest::FaultyVfs vfs;
    LogCapture log({"UserManager"});
    TestDB db;
    db.openDB(dir / "sync.db", "old key");
    db.insertRow();

    // The new file has replaced the old one when its reopen fails.
    vfs.refuseReopenOf = dir / "sync.db";
    // True although the connection is lost, because the result tells which key the file is under,
    // and that is already the new one.
    EXPECT_TRUE(db.reKey("new key"));
    EXPECT_EQ(vfs.refusedOpens, 1);
    ASSERT_FALSE(log.texts().empty());
    EXPECT_EQ(log.texts().back(), "SQLITE_CANTOPEN[14]: the database file is under the new key, but it could not "
                                  "be opened again: unable to open database file");
    // Nothing is written to the replaced file, where nobody would read it.
    EXPECT_FALSE(db.connection().IsOpen());
    EXPECT_EQ(CaughtSqliteError([&] { db.insertRow(); }).GetMessage(), "WXSQLITE_ERROR[1000]: No Database opened");

    // With the fault gone, the two opens below show that the file has really changed keys and kept
    // its row.
    vfs.refuseReopenOf.clear();
    EXPECT_THROW(db.openDB(dir / "sync.db", "old key"), wxSQLite3Exception);
    EXPECT_TRUE(db.openDB(dir / "sync.db", "new key"));
    EXPECT_EQ(db.countRows(), 1);
}

TEST(SqliteDBTest, ReKeyNeedsAConnection)
{
    FerryTest::TempDir dir;
    TestDB db;
    // Never opened, so there is nothing to re-key and the answer is false.
    EXPECT_FALSE(db.reKey(""));
    db.openDB(dir / "sync.db", "");
    // An empty key on a plain file has nothing to do.
    EXPECT_TRUE(db.reKey(""));
    EXPECT_FALSE(db.connection().IsEncrypted());
    db.insertRow();
    EXPECT_EQ(db.countRows(), 1);
}

TEST(SqliteDBTest, QuickCheckPassesASoundFileAndLogsTheLastProblem)
{
    FerryTest::TempDir dir;
    LogCapture log({"UserManager"});
    {
        // The inner scope closes this connection. The next one has to read the altered schema from
        // the file, as an open connection goes on using the schema it has already parsed.
        TestDB db;
        db.openDB(dir / "sync.db", "");
        db.insertRow();
        db.insertRow();
        EXPECT_TRUE(db.doQuickCheck());
        ASSERT_FALSE(log.texts().empty());
        EXPECT_EQ(log.texts().back(), "DB Quick Check Result: ok");

        // Declaring the column NOT NULL behind SQLite's back makes each stored
        // NULL a problem row of the check.
        db.connection().ExecuteUpdate("insert into T values (NULL); insert into T values (NULL);"
                                      "PRAGMA writable_schema=ON;"
                                      "update sqlite_master set sql='CREATE TABLE T (A text NOT NULL)' "
                                      "where name='T'");
    }
    // The "if not exists" in initDB leaves the altered table definition alone.
    TestDB db;
    db.openDB(dir / "sync.db", "");
    EXPECT_FALSE(db.doQuickCheck());
    EXPECT_EQ(log.texts().back(), "DB Quick Check Result: NULL value in T.A");
}

TEST(SqliteDBTest, QuickCheckOfAFileThatIsNoDatabaseFails)
{
    FerryTest::TempDir dir;
    // A page full of 'x' lacks the SQLite file header. SQLite reads the header only when a
    // statement needs the file, and reports it then as SQLITE_NOTADB, 26.
    dir.write("sync.db", std::string(4096, 'x'));
    LogCapture log({"UserManager"});
    TestDB db;
    EXPECT_EQ(CaughtSqliteError([&] { db.openDB(dir / "sync.db", ""); }).GetErrorCode(), 26);
    EXPECT_FALSE(db.doQuickCheck());
    ASSERT_FALSE(log.texts().empty());
    EXPECT_EQ(log.texts().back(), "SQLITE_NOTADB[26]: file is not a database");
}

// Calls the hook directly, without a database. The negative row id must keep its sign, and the
// type 7, which is none of the three row changes, leaves just the row id 3 in front of the table
// name.
TEST(SqliteDBTest, LogHookTracesRowChanges)
{
    LogCapture log({""});
    Varmel::Misc::SQLLogCallback hook;
    hook.UpdateCallback(wxSQLite3Hook::SQLITE_INSERT_ROW, "main", "OBJECT", 42);
    hook.UpdateCallback(wxSQLite3Hook::SQLITE_UPDATE_ROW, "main", "OBJECT", 1);
    hook.UpdateCallback(wxSQLite3Hook::SQLITE_DELETE_ROW, "aux", "T", -5);
    hook.UpdateCallback(static_cast<wxSQLite3Hook::wxUpdateType>(7), "main", "T", 3);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "SQL:INSERT row 42 in table OBJECT of database main",
                               "SQL:UPDATE row 1 in table OBJECT of database main",
                               "SQL:DELETE row -5 in table T of database aux",
                               "SQL:3 in table T of database main",
                           }));
}
