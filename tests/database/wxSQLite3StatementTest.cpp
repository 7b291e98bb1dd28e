/*
 * Checks prepared statements from binding through execution, reset and reuse to finalization. The
 * usual path is PrepareStatement, Bind for each parameter, then ExecuteUpdate or ExecuteQuery,
 * with Reset before another round. A result set obtained from a statement steps that same
 * statement but does not own it, so the statement outlives the result set's end or failure. The
 * fixture provides an empty OBJECT table in memory, whose unique NAME column lets a test provoke a
 * constraint error.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "database/wxSQLite3Database.h"
#include "database/SqliteTestSupport.h"

using FerryTest::CaughtSqliteError;

namespace {

class wxSQLite3StatementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.Open(":memory:");
        m_db.ExecuteUpdate("create table OBJECT (ID integer primary key, NAME text unique, SIZE integer, "
                           "RATIO real, DATA blob, FLAG integer)");
    }

    wxSQLite3Database m_db;
};

} // namespace

TEST_F(wxSQLite3StatementTest, BindsEveryKindAndRunsAgainAfterReset)
{
    wxSQLite3Statement insert = m_db.PrepareStatement(
        "insert into OBJECT (NAME, SIZE, RATIO, DATA, FLAG) values (:name, :size, ?, ?, ?)");
    // Parameters count from 1, and named and anonymous ones share the sequence: :name is 1, :size
    // is 2 and the question marks are 3 to 5. That leaves 0 free to mean an unknown name, and an
    // anonymous parameter has an empty one.
    EXPECT_EQ(insert.GetParamCount(), 5);
    EXPECT_EQ(insert.GetParamIndex(":size"), 2);
    EXPECT_EQ(insert.GetParamIndex(":missing"), 0);
    EXPECT_EQ(insert.GetParamName(1), ":name");
    EXPECT_EQ(insert.GetParamName(3), "");

    const unsigned char bytes[] = {0, 1, 2, 255};
    insert.Bind(1, std::string("it's"));
    // The LL suffix selects the 64-bit overload; the value would not fit a 32-bit int.
    insert.Bind(2, 5000000000LL);
    insert.Bind(3, 0.25);
    insert.Bind(4, bytes, 4);
    insert.BindBool(5, true);
    EXPECT_EQ(insert.ExecuteUpdate(), 1);

    // In SQLite a reset keeps the old bindings, so the second round sets all five parameters anew.
    insert.Reset();
    insert.Bind(1, "second");
    insert.Bind(2, 7);
    insert.BindNull(3);
    // The first argument is the parameter and the second the size: three zero bytes, confirmed by
    // the length read back below.
    insert.BindZeroBlob(4, 3);
    insert.BindBool(5, false);
    EXPECT_EQ(insert.ExecuteUpdate(), 1);

    wxSQLite3Statement select = m_db.PrepareStatement("select * from OBJECT where ID = ?");
    // The first 1 is the parameter index, the second the value. The inserts gave no ID, so SQLite
    // numbered the rows 1 and 2.
    select.Bind(1, 1);
    wxSQLite3ResultSet first = select.ExecuteQuery();
    ASSERT_TRUE(first.NextRow());
    EXPECT_EQ(first.GetStdString("NAME"), "it's");
    EXPECT_EQ(first.GetInt64("SIZE"), 5000000000LL);
    EXPECT_DOUBLE_EQ(first.GetDouble("RATIO"), 0.25);
    int len = 0;
    const unsigned char* data = first.GetBlob("DATA", len);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(std::memcmp(data, bytes, 4), 0);
    EXPECT_TRUE(first.GetBool("FLAG"));
    EXPECT_FALSE(first.NextRow());

    // Both result sets step this one statement, so first is not read again after the reset.
    select.Reset();
    select.Bind(1, 2);
    wxSQLite3ResultSet second = select.ExecuteQuery();
    ASSERT_TRUE(second.NextRow());
    EXPECT_EQ(second.GetStdString("NAME"), "second");
    EXPECT_EQ(second.GetInt("SIZE"), 7);
    EXPECT_TRUE(second.IsNull("RATIO"));
    second.GetBlob("DATA", len);
    EXPECT_EQ(len, 3);
    EXPECT_FALSE(second.GetBool("FLAG"));
    // The result set only reads; the statement stays with its owner.
    second.Finalize();
    EXPECT_EQ(select.GetSQL(), "select * from OBJECT where ID = ?");
}

TEST_F(wxSQLite3StatementTest, ClearBindingsLeavesNulls)
{
    wxSQLite3Statement none = m_db.PrepareStatement("select 1");
    // Clearing a statement that has no parameters must not throw.
    none.ClearBindings();

    wxSQLite3Statement select = m_db.PrepareStatement("select ?, ?");
    select.Bind(1, 3);
    select.Bind(2, "x");
    select.ClearBindings();
    wxSQLite3ResultSet result = select.ExecuteQuery();
    ASSERT_TRUE(result.NextRow());
    // SQLite treats an unbound parameter as NULL, so the cleared 3 and 'x' both read back as NULL.
    EXPECT_TRUE(result.IsNull(0));
    EXPECT_TRUE(result.IsNull(1));
}

TEST_F(wxSQLite3StatementTest, BindErrorsCarrySqlitesCodeAndTheKindOfValue)
{
    wxSQLite3Statement stmt = m_db.PrepareStatement("select ?");
    const unsigned char byte = 1;
    const struct
    {
        std::function<void()> bind;
        const char* text;
    } cases[] = {
        {[&] { stmt.Bind(2, std::string("x")); }, "Error binding string param"},
        {[&] { stmt.Bind(0, 1); }, "Error binding int param"},
        {[&] { stmt.Bind(2, 1LL); }, "Error binding int64 param"},
        {[&] { stmt.Bind(2, 1.0); }, "Error binding double param"},
        {[&] { stmt.Bind(2, &byte, 1); }, "Error binding blob param"},
        {[&] { stmt.BindBool(2, true); }, "Error binding int param"},
        {[&] { stmt.BindNull(-1); }, "Error binding NULL param"},
        {[&] { stmt.BindZeroBlob(2, 4); }, "Error binding zero blob param"},
    };
    // The statement has one parameter, so 2, 0 and -1 are all out of range. The text names the
    // kind of value; BindBool reports int, the same as the int overload.
    for (const auto& c : cases)
    {
        const wxSQLite3Exception e = CaughtSqliteError(c.bind);
        EXPECT_EQ(e.GetErrorCode(), SQLITE_RANGE);
        EXPECT_EQ(e.GetMessage(), std::string("SQLITE_RANGE[25]: ") + c.text);
    }
}

TEST_F(wxSQLite3StatementTest, ExecutionErrors)
{
    m_db.ExecuteUpdate("insert into OBJECT (NAME) values ('taken')");
    wxSQLite3Statement insert = m_db.PrepareStatement("insert into OBJECT (NAME) values (?)");
    insert.Bind(1, "taken");
    wxSQLite3Exception e = CaughtSqliteError([&] { insert.ExecuteUpdate(); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_CONSTRAINT_UNIQUE[2067]: UNIQUE constraint failed: OBJECT.NAME");
    // The statement was reset and runs again with another value.
    insert.Bind(1, "free");
    EXPECT_EQ(insert.ExecuteUpdate(), 1);

    wxSQLite3Statement select = m_db.PrepareStatement("select NAME from OBJECT");
    // ExecuteUpdate expects a statement that finishes without rows. The table now holds 'taken'
    // and 'free', so the first step yields a row and SQLITE_ROW becomes the error code.
    e = CaughtSqliteError([&] { select.ExecuteUpdate(); });
    EXPECT_EQ(e.GetErrorCode(), SQLITE_ROW);

    // A missing table is noticed while the statement is compiled, before anything is executed.
    e = CaughtSqliteError([&] { m_db.PrepareStatement("select * from MISSING"); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_ERROR[1]: no such table: MISSING");

    // A step that fails inside a result set leaves the statement with its owner.
    wxSQLite3Statement overflow = m_db.PrepareStatement("select 1 union all select abs(?)");
    // The smallest 64-bit integer is formed by subtraction because its magnitude does not fit a
    // signed literal. abs cannot negate it, so the second row fails while the first is still
    // delivered.
    overflow.Bind(1, -9223372036854775807LL - 1);
    wxSQLite3ResultSet result = overflow.ExecuteQuery();
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(CaughtSqliteError([&] { result.NextRow(); }).GetMessage(), "SQLITE_ERROR[1]: integer overflow");
    EXPECT_EQ(CaughtSqliteError([&] { result.NextRow(); }).GetErrorCode(), 1000);
    // The result set has let go of the statement, but its owner can reset it and bind a new value.
    // With -3 both rows succeed and the second is 3.
    overflow.Reset();
    overflow.Bind(1, -3);
    wxSQLite3ResultSet again = overflow.ExecuteQuery();
    ASSERT_TRUE(again.NextRow());
    ASSERT_TRUE(again.NextRow());
    EXPECT_EQ(again.GetInt(0), 3);
}

TEST_F(wxSQLite3StatementTest, FinalizedAndMovedFromStatementsHaveNoStatement)
{
    wxSQLite3Statement stmt = m_db.PrepareStatement("select ?");
    wxSQLite3Statement taken = std::move(stmt);
    EXPECT_EQ(taken.GetParamCount(), 1);
    taken.Finalize();
    taken.Finalize();
    // Finalize may be repeated, and Reset on a finalized statement does nothing, unlike the calls
    // listed below.
    taken.Reset();

    wxSQLite3Statement defaulted;
    const std::function<void()> operations[] = {
        [&] { stmt.GetParamCount(); },
        [&] { taken.ExecuteQuery(); },
        [&] { taken.Bind(1, 1); },
        [&] { taken.ClearBindings(); },
        [&] { taken.GetSQL(); },
        [&] { taken.CheckStmt(); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(CaughtSqliteError(operation).GetMessage(), "WXSQLITE_ERROR[1000]: Statement not accessible");
    // A default-constructed statement has no connection either, and ExecuteUpdate reports that
    // instead of the missing statement.
    EXPECT_EQ(CaughtSqliteError([&] { defaulted.ExecuteUpdate(); }).GetMessage(),
        "WXSQLITE_ERROR[1000]: No Database opened");

    // Assignment finalizes the statement the target held.
    taken = m_db.PrepareStatement("select 4");
    wxSQLite3ResultSet result = taken.ExecuteQuery();
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(result.GetInt(0), 4);
}

TEST_F(wxSQLite3StatementTest, BoundTextKeepsEveryByteOfTheString)
{
    // A path or name may carry a NUL; binding it must not cut it short.
    const std::string name("a\0b's %_", 8);
    // The name is eight bytes: a, NUL, b, an apostrophe, s, a space, a percent sign and an
    // underscore. Its length was given explicitly, as a plain literal would end after the a.
    wxSQLite3Statement insert = m_db.PrepareStatement("insert into OBJECT (NAME) values (?)");
    insert.Bind(1, name);
    EXPECT_EQ(insert.ExecuteUpdate(), 1);

    // The comparison also covers the bytes after the NUL, so the row is found only if both
    // bindings passed the full length. typeof confirms that the value was stored as text, not as a
    // blob.
    wxSQLite3Statement select = m_db.PrepareStatement("select NAME, typeof(NAME) from OBJECT where NAME = ?");
    select.Bind(1, name);
    wxSQLite3ResultSet rs = select.ExecuteQuery();
    ASSERT_TRUE(rs.NextRow());
    // Reading must go by the stored length too; stopping at the NUL would return just "a".
    EXPECT_EQ(rs.GetStdString(0), name);
    EXPECT_EQ(rs.GetStdString(1), "text");
}
