/*
 * Checks the parts of the connection wrapper that lie outside ordinary query work: static helpers,
 * limits, column metadata, extension loading, busy timeout and interruption. Failing calls go
 * through CaughtSqliteError, which hands back the exception so that its code or text can be
 * compared. Connections are local to each test, so no state passes between them. The last test
 * uses a database file because two connections have to compete for one lock.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "database/wxSQLite3Database.h"
#include "database/SqliteTestSupport.h"
#include "support/TempDir.h"

using FerryTest::CaughtSqliteError;

TEST(wxSQLite3DatabaseExtrasTest, StaticHelpersNeedNoConnection)
{
    EXPECT_TRUE(wxSQLite3Database::CheckSyntax("select 1;"));
    // The quoted semicolon is part of the literal; the appended one completes the second
    // statement.
    EXPECT_TRUE(wxSQLite3Database::CheckSyntax(std::string("create table T (A); insert into T values (';')")
        + ";"));
    // Text without a closing semicolon counts as incomplete. In the next case the semicolon sits
    // inside a literal that is still open, so it ends nothing.
    EXPECT_FALSE(wxSQLite3Database::CheckSyntax("select 1"));
    EXPECT_FALSE(wxSQLite3Database::CheckSyntax("insert into T values (';"));

    EXPECT_EQ(wxSQLite3Database::GetVersion(), SQLITE_VERSION);
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(WXSQLITE_LIMIT_LENGTH), "SQLITE_LIMIT_LENGTH");
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(WXSQLITE_LIMIT_EXPR_DEPTH), "SQLITE_LIMIT_EXPR_DEPTH");
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(WXSQLITE_LIMIT_VARIABLE_NUMBER), "SQLITE_LIMIT_VARIABLE_NUMBER");
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(static_cast<wxSQLite3LimitType>(10)), "Unknown");
    EXPECT_EQ(wxSQLite3Database::LimitTypeToString(static_cast<wxSQLite3LimitType>(-1)), "Unknown");

    EXPECT_TRUE(wxSQLite3Database::HasEncryptionSupport());
    EXPECT_TRUE(wxSQLite3Database::HasMetaDataSupport());
    EXPECT_TRUE(wxSQLite3Database::HasLoadExtSupport());
    EXPECT_TRUE(wxSQLite3Database::HasIncrementalBlobSupport());
    EXPECT_NO_THROW(wxSQLite3Database::InitializeSQLite());
}

TEST(wxSQLite3DatabaseExtrasTest, ConnectionOperationsNeedAnOpenConnection)
{
    wxSQLite3Database db;
    const std::function<void()> operations[] = {
        [&] { db.PrepareStatement("select 1"); },
        [&] { db.GetTable("select 1"); },
        [&] { db.GetAutoCommit(); },
        [&] { db.Interrupt(); },
        [&] { db.SetBusyTimeout(10); },
        [&] { db.GetMetaData("", "T", "A"); },
        [&] { db.LoadExtension("nothing.so"); },
        [&] { db.EnableLoadExtension(true); },
        [&] { db.GetLimit(WXSQLITE_LIMIT_LENGTH); },
        [&] { db.SetLimit(WXSQLITE_LIMIT_LENGTH, 10); },
    };
    // One message for the whole list shows that the missing connection is reported ahead of any
    // trouble with the arguments: "nothing.so" gives no load error here.
    for (const auto& operation : operations)
        EXPECT_EQ(CaughtSqliteError(operation).GetMessage(), "WXSQLITE_ERROR[1000]: No Database opened");
}

TEST(wxSQLite3DatabaseExtrasTest, LimitsAndMetadata)
{
    wxSQLite3Database db;
    db.Open(":memory:");
    db.ExecuteUpdate("create table T (ID integer primary key autoincrement, NAME text not null collate nocase)");

    // For a number the wrapper has no limit for, both calls return -1 instead of throwing.
    EXPECT_EQ(db.GetLimit(static_cast<wxSQLite3LimitType>(10)), -1);
    EXPECT_EQ(db.SetLimit(static_cast<wxSQLite3LimitType>(10), 5), -1);
    // SetLimit returns the value it replaces. With 3 in force the four-column select below is
    // refused.
    const int previous = db.SetLimit(WXSQLITE_LIMIT_COLUMN, 3);
    EXPECT_GT(previous, 3);
    EXPECT_EQ(db.GetLimit(WXSQLITE_LIMIT_COLUMN), 3);
    EXPECT_EQ(CaughtSqliteError([&] { db.ExecuteQuery("select 1, 2, 3, 4"); }).GetMessage(),
        "SQLITE_ERROR[1]: too many columns in result set");

    std::string type, collation;
    // The flags start as the opposite of what NAME should give, so a call that left them untouched
    // would fail the checks.
    bool notNull = false, primaryKey = true, autoIncrement = true;
    db.GetMetaData("", "T", "NAME", &type, &collation, &notNull, &primaryKey, &autoIncrement);
    EXPECT_EQ(type, "TEXT");
    EXPECT_EQ(collation, "nocase");
    EXPECT_TRUE(notNull);
    EXPECT_FALSE(primaryKey);
    EXPECT_FALSE(autoIncrement);
    // Null pointers mark outputs the caller does not want. Both flags are false from the NAME
    // lookup, so the true values must come from this call.
    db.GetMetaData("main", "T", "ID", nullptr, nullptr, nullptr, &primaryKey, &autoIncrement);
    EXPECT_TRUE(primaryKey);
    EXPECT_TRUE(autoIncrement);
    EXPECT_EQ(CaughtSqliteError([&] { db.GetMetaData("", "T", "MISSING"); }).GetMessage(),
        "SQLITE_ERROR[1]: no such table column: T.MISSING");

    const wxSQLite3Exception e = CaughtSqliteError([&] { db.LoadExtension("/nonexistent/ext.so"); });
    EXPECT_EQ(e.GetErrorCode(), SQLITE_ERROR);
    db.EnableLoadExtension(false);
}

TEST(wxSQLite3DatabaseExtrasTest, BusyTimeoutAndInterrupt)
{
    FerryTest::TempDir dir;
    wxSQLite3Database writer;
    writer.Open(dir / "t.db");
    writer.ExecuteUpdate("create table T (A)");
    writer.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);

    wxSQLite3Database other;
    other.Open(dir / "t.db");
    // With a timeout of 0 SQLite does not wait for the exclusive lock, so the insert fails at once
    // with SQLITE_BUSY.
    other.SetBusyTimeout(0);
    EXPECT_EQ(CaughtSqliteError([&] { other.ExecuteUpdate("insert into T values (1)"); }).GetErrorCode(),
        SQLITE_BUSY);
    writer.Rollback();

    // An interrupt from another thread ends a statement that would run for ever.
    std::atomic<bool> stop{false};
    // SQLite applies an interrupt to statements running at that moment. One sent before the query
    // started would be lost, hence the repetition every 5 ms.
    std::thread interrupter([&] {
        while (!stop)
        {
            writer.Interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The count needs the end of an endless recursion, so no first row ever arrives and the
    // interrupt surfaces from ExecuteQuery itself.
    const wxSQLite3Exception e = CaughtSqliteError([&] {
        writer.ExecuteQuery("with recursive N(X) as (select 1 union all select X + 1 from N) "
                            "select count(*) from N");
    });
    // The flag must be set before the join, or the loop would not end. The join must come before
    // writer and stop go out of scope, as the thread uses both by reference.
    stop = true;
    interrupter.join();
    EXPECT_EQ(e.GetMessage(), "SQLITE_INTERRUPT[9]: interrupted");
}
