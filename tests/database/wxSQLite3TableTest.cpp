/*
 * Checks how a result table held in memory answers row, column and value queries. A fresh
 * in-memory database is filled before each test, and the tables are read by choosing a current row
 * and then fetching fields by name or index. The cases set apart three outcomes: a converted
 * value, the caller's default, and an exception whose message names the fault. The last test also
 * follows a table through move and finalize, after which it has no results to read.
 */
#include <cstdlib>
#include <iterator>

#include <gtest/gtest.h>

#include "database/wxSQLite3Database.h"
#include "database/SqliteTestSupport.h"

using FerryTest::CaughtSqliteError;

namespace {

class wxSQLite3TableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.Open(":memory:");
        // Row 2 is NULL in both text columns, to bring out the defaults; '12x' in row 3 is a
        // number only in part, which the integer getters treat differently.
        m_db.ExecuteUpdate("create table T (ID integer primary key, TXT text, NUM text);"
                           "insert into T values (1, 'a', '123');"
                           "insert into T values (2, NULL, NULL);"
                           "insert into T values (3, 'c', '12x')");
    }

    wxSQLite3Database m_db;
};

} // namespace

TEST_F(wxSQLite3TableTest, HoldsEveryRowAndReadsTheCurrentOne)
{
    wxSQLite3Table table = m_db.GetTable("select ID, TXT, NUM from T order by ID");
    EXPECT_EQ(table.GetRowCount(), 3);
    EXPECT_EQ(table.GetColumnCount(), 3);
    EXPECT_EQ(table.GetColumnName(1), "TXT");
    EXPECT_EQ(table.FindColumnIndex("NUM"), 2);

    // No SetRow has been called yet, so a new table already stands on its first row.
    EXPECT_EQ(table.GetInt("ID"), 1);
    EXPECT_EQ(table.GetString("TXT", "d"), "a");
    EXPECT_EQ(table.GetInt64("NUM"), 123);

    // Row indexes count from zero: 1 is the row with ID 2, the one holding NULLs.
    table.SetRow(1);
    EXPECT_TRUE(table.IsNull("TXT"));
    // For NULL, GetAsString gives an empty string, while GetString gives the caller's default.
    EXPECT_EQ(table.GetAsString("TXT"), "");
    EXPECT_EQ(table.GetString("TXT", "d"), "d");
    EXPECT_EQ(table.GetInt("NUM", -1), -1);
    EXPECT_EQ(table.GetInt64("NUM", -2), -2);
    EXPECT_DOUBLE_EQ(table.GetDouble("NUM", 1.5), 1.5);
    EXPECT_FALSE(table.GetBool("NUM"));

    table.SetRow(2);
    // GetInt64 needs the whole text to be a number, so '12x' yields the default -9. GetInt takes
    // the leading digits and yields 12.
    EXPECT_EQ(table.GetInt64("NUM", -9), -9);
    EXPECT_EQ(table.GetInt("NUM"), 12);

    // Every statement of the text runs.
    wxSQLite3Table last = m_db.GetTable("delete from T where ID = 1; select count(*) as N from T");
    EXPECT_EQ(last.GetInt("N"), 2);
}

TEST_F(wxSQLite3TableTest, NumberConversions)
{
    const struct
    {
        const char* text;
        // A 99 here means the text was refused and the default came back. An empty text is not
        // NULL and gives 0.
        long long int64;
        // No row expects the default 99. The largest 64-bit value gives -1 and the smallest gives
        // 0, their low 32 bits; texts beyond the range give the same as the nearest limit.
        int int32;
        double real;
    } cases[] = {
        {"123", 123, 123, 123.0},
        {"-45", -45, -45, -45.0},
        {"", 0, 0, 0.0},
        {"-", 0, 0, 0.0},
        {"+7", 99, 7, 7.0},
        {" 7", 99, 7, 7.0},
        {"1.5", 99, 1, 1.5},
        {"abc", 99, 0, 0.0},
        {"9223372036854775807", 9223372036854775807LL, -1, 9223372036854775807.0},
        {"-9223372036854775808", -9223372036854775807LL - 1, 0, -9223372036854775808.0},
        {"9223372036854775808", 99, -1, 9223372036854775808.0},
        {"-9223372036854775809", 99, 0, -9223372036854775809.0},
    };
    // ID is left out, so SQLite numbers the rows in order of insertion, and "order by ID" below
    // returns them in the order of the cases.
    wxSQLite3Statement insert = m_db.PrepareStatement("insert into T (NUM) values (?)");
    m_db.ExecuteUpdate("delete from T");
    for (const auto& c : cases)
    {
        insert.Bind(1, c.text);
        insert.ExecuteUpdate();
    }
    wxSQLite3Table table = m_db.GetTable("select NUM from T order by ID");
    // Must stop the test on a mismatch, because the row number also indexes cases.
    ASSERT_EQ(table.GetRowCount(), static_cast<int>(std::size(cases)));
    for (int row = 0; row < table.GetRowCount(); ++row)
    {
        table.SetRow(row);
        const auto& c = cases[row];
        EXPECT_EQ(table.GetInt64(0, 99), c.int64) << c.text;
        EXPECT_EQ(table.GetInt(0, 99), c.int32) << c.text;
        EXPECT_DOUBLE_EQ(table.GetDouble(0, 99.0), c.real) << c.text;
        // Compared with the full long, not the int: "-9223372036854775808" must be true although
        // GetInt gives 0 for it.
        EXPECT_EQ(table.GetBool(0), std::strtol(c.text, nullptr, 10) != 0) << c.text;
    }
}

TEST_F(wxSQLite3TableTest, ErrorsOfRowsColumnsAndMissingResults)
{
    wxSQLite3Table empty = m_db.GetTable("select TXT from T where ID > 10");
    EXPECT_EQ(empty.GetRowCount(), 0);
    EXPECT_EQ(CaughtSqliteError([&] { empty.SetRow(0); }).GetMessage(), "WXSQLITE_ERROR[1000]: Invalid row index");
    // SQLite reports no columns for a result without rows.
    EXPECT_EQ(empty.GetColumnCount(), 0);
    EXPECT_EQ(CaughtSqliteError([&] { empty.GetAsString(0); }).GetMessage(),
        "WXSQLITE_ERROR[1000]: Invalid field index");

    // Three rows and one column, so row 3 and column 1 are the first indexes out of range. Column
    // names match by case: "txt" does not find TXT.
    wxSQLite3Table table = m_db.GetTable("select TXT from T");
    const struct
    {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { table.SetRow(3); }, "Invalid row index"},
        {[&] { table.SetRow(-1); }, "Invalid row index"},
        {[&] { table.GetColumnName(1); }, "Invalid field index"},
        {[&] { table.IsNull(-1); }, "Invalid field index"},
        {[&] { table.GetAsString(1); }, "Invalid field index"},
        {[&] { table.FindColumnIndex("txt"); }, "Invalid field name"},
        {[&] { table.GetInt(""); }, "Invalid field name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaughtSqliteError(c.action).GetMessage(), std::string("WXSQLITE_ERROR[1000]: ") + c.message);

    // The cases above hold table by reference and must have run before this move empties it.
    wxSQLite3Table taken = std::move(table);
    EXPECT_EQ(taken.GetRowCount(), 3);
    taken.Finalize();
    wxSQLite3Table defaulted;
    // Moved from, finalized and default constructed: each state reports the null results before
    // any index or name is looked at.
    for (wxSQLite3Table* t : {&table, &taken, &defaulted})
    {
        EXPECT_EQ(CaughtSqliteError([&] { t->GetRowCount(); }).GetMessage(),
            "WXSQLITE_ERROR[1000]: Null Results pointer");
        EXPECT_EQ(CaughtSqliteError([&] { t->GetAsString(0); }).GetMessage(),
            "WXSQLITE_ERROR[1000]: Null Results pointer");
        EXPECT_EQ(CaughtSqliteError([&] { t->FindColumnIndex("TXT"); }).GetMessage(),
            "WXSQLITE_ERROR[1000]: Null Results pointer");
    }

    // Errors raised by SQLite itself carry its own code name and number, not the wrapper's 1000.
    const wxSQLite3Exception e = CaughtSqliteError([&] { m_db.GetTable("select * from MISSING"); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_ERROR[1]: no such table: MISSING");
}
