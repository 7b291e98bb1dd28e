/*
 * Checks how query results are walked and read: row order, value getters, column lookup, metadata
 * and the states in which no statement is left. ExecuteQuery has already stepped to the first row
 * when it returns, so NextRow hands that row out before it steps further. Every test gets a fresh
 * in-memory database with three rows: one of ordinary values, one of NULLs and one with extremes.
 * A getter takes a column name or a zero-based index, and misuse is reported as a wrapper error
 * with code 1000.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "database/wxSQLite3Database.h"
#include "database/SqliteTestSupport.h"

using FerryTest::CaughtSqliteError;

namespace {

// Row 2 is NULL in every column but its key. Row 3 holds a SIZE beyond 32 bits and an empty,
// non-NULL blob, so the getters can be tested at those edges.
class wxSQLite3ResultSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.Open(":memory:");
        m_db.ExecuteUpdate("create table OBJECT (ID integer primary key, NAME text, SIZE integer, RATIO real, "
                           "DATA blob, FLAG integer);"
                           "insert into OBJECT values (1, 'one', 100, 0.5, x'00ff10', 1);"
                           "insert into OBJECT values (2, NULL, NULL, NULL, NULL, NULL);"
                           "insert into OBJECT values (3, 'three', 5000000000, 2.5, x'', 0);");
    }

    wxSQLite3Database m_db;
};

} // namespace

TEST_F(wxSQLite3ResultSetTest, FirstRowIsHandedOutWithoutSteppingAndTheEndStaysTheEnd)
{
    wxSQLite3ResultSet result = m_db.ExecuteQuery("select ID from OBJECT order by ID");
    // Eof is already known here, before any NextRow, because the query has made its first step. If
    // NextRow stepped at once, the loop would lose row 1.
    EXPECT_FALSE(result.Eof());
    std::vector<int> ids;
    while (result.NextRow())
        ids.push_back(result.GetInt(0));
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(result.Eof());
    // A finished statement stepped again would start over at the first row.
    EXPECT_FALSE(result.NextRow());
    EXPECT_FALSE(result.NextRow());

    wxSQLite3ResultSet empty = m_db.ExecuteQuery("select ID from OBJECT where ID > 10");
    // With no rows, the end is reached inside ExecuteQuery.
    EXPECT_TRUE(empty.Eof());
    EXPECT_FALSE(empty.NextRow());
    EXPECT_FALSE(empty.NextRow());
}

TEST_F(wxSQLite3ResultSetTest, OnlyTheFirstStatementOfAQueryRuns)
{
    // The delete after the semicolon is ignored, whereas ExecuteUpdate runs all statements in its
    // text. The count of 3 at the end confirms it.
    wxSQLite3ResultSet result = m_db.ExecuteQuery("select count(*) from OBJECT; delete from OBJECT");
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(result.GetInt(0), 3);
    result.Finalize();
    EXPECT_EQ(m_db.ExecuteScalar("select count(*) from OBJECT"), 3);
}

TEST_F(wxSQLite3ResultSetTest, GettersReadValuesAndNullDefaults)
{
    wxSQLite3ResultSet result = m_db.ExecuteQuery("select * from OBJECT order by ID");
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(result.GetStdString("NAME"), "one");
    EXPECT_EQ(result.GetAsString(2), "100");
    EXPECT_EQ(result.GetString("NAME", "dflt"), "one");
    EXPECT_EQ(result.GetInt("SIZE"), 100);
    EXPECT_DOUBLE_EQ(result.GetDouble("RATIO"), 0.5);
    EXPECT_TRUE(result.GetBool("FLAG"));
    EXPECT_FALSE(result.IsNull("NAME"));
    // Starting at -1 shows that GetBlob really sets the length.
    int len = -1;
    const unsigned char* bytes = result.GetBlob("DATA", len);
    ASSERT_EQ(len, 3);
    // The first byte is NUL, so a string comparison would stop before looking at the rest.
    EXPECT_EQ(std::memcmp(bytes, "\x00\xff\x10", 3), 0);

    ASSERT_TRUE(result.NextRow());
    // For NULL the getters return an empty string, 0 or false, unless the caller passes a default.
    EXPECT_EQ(result.GetStdString("NAME"), "");
    EXPECT_EQ(result.GetAsString("NAME"), "");
    EXPECT_EQ(result.GetAsString(1), "");
    EXPECT_EQ(result.GetString("NAME", "dflt"), "dflt");
    EXPECT_EQ(result.GetInt("SIZE"), 0);
    EXPECT_EQ(result.GetInt("SIZE", -3), -3);
    EXPECT_EQ(result.GetInt64("SIZE", -4), -4);
    EXPECT_DOUBLE_EQ(result.GetDouble("RATIO", 9.5), 9.5);
    EXPECT_FALSE(result.GetBool("FLAG"));
    EXPECT_TRUE(result.IsNull("NAME"));
    len = -1;
    // A NULL blob gives a null pointer and sets the length to 0.
    EXPECT_EQ(result.GetBlob("DATA", len), nullptr);
    EXPECT_EQ(len, 0);

    ASSERT_TRUE(result.NextRow());
    // 5000000000 exceeds the 32-bit maximum of 2147483647, so it has to be read with GetInt64.
    EXPECT_EQ(result.GetInt64("SIZE"), 5000000000LL);
    EXPECT_FALSE(result.GetBool("FLAG"));
    // A length of 0 fits both an empty blob and a NULL one; IsNull tells them apart.
    EXPECT_FALSE(result.IsNull("DATA"));
    result.GetBlob("DATA", len);
    EXPECT_EQ(len, 0);
}

TEST_F(wxSQLite3ResultSetTest, ColumnLookupIsExactAndIndexesAreChecked)
{
    wxSQLite3ResultSet result = m_db.ExecuteQuery("select ID, NAME as Label from OBJECT");
    EXPECT_EQ(result.GetColumnCount(), 2);
    EXPECT_EQ(result.FindColumnIndex("Label"), 1);
    EXPECT_EQ(result.GetColumnName(1), "Label");

    // Names are matched with case and against the result's own labels, so NAME is unknown once it
    // is selected as Label. With two columns the valid indexes are 0 and 1. SQLite leaves reads
    // outside that range undefined, so the wrapper has to reject them.
    const std::function<void()> badLookups[] = {
        [&] { result.FindColumnIndex("label"); },
        [&] { result.FindColumnIndex(""); },
        [&] { result.GetStdString("NAME"); },
        [&] { result.GetInt(2); },
        [&] { result.GetAsString(-1); },
        [&] { result.IsNull(7); },
    };
    for (const auto& lookup : badLookups)
        EXPECT_EQ(CaughtSqliteError(lookup).GetMessage(), "WXSQLITE_ERROR[1000]: Invalid field index");
}

TEST_F(wxSQLite3ResultSetTest, FinalizedAndMovedFromResultSetsHaveNoStatement)
{
    wxSQLite3ResultSet result = m_db.ExecuteQuery("select ID from OBJECT");
    // The move hands the statement over: taken continues with the first row, and result is left
    // without one.
    wxSQLite3ResultSet taken = std::move(result);
    EXPECT_TRUE(taken.NextRow());

    taken.Finalize();
    // Finalizing twice is allowed; later reads from the object are what throw.
    taken.Finalize();
    wxSQLite3ResultSet defaulted;
    const std::function<void()> operations[] = {
        [&] { result.NextRow(); },
        [&] { result.GetInt(0); },
        [&] { taken.NextRow(); },
        [&] { taken.Eof(); },
        [&] { taken.GetColumnCount(); },
        [&] { taken.FindColumnIndex("ID"); },
        [&] { defaulted.NextRow(); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(CaughtSqliteError(operation).GetMessage(), "WXSQLITE_ERROR[1000]: Statement not accessible");

    // Assignment releases the statement it held before taking the new one.
    taken = m_db.ExecuteQuery("select 5");
    ASSERT_TRUE(taken.NextRow());
    EXPECT_EQ(taken.GetInt(0), 5);
}

TEST_F(wxSQLite3ResultSetTest, AFailingStepThrowsAndDropsTheStatement)
{
    // The second row overflows only when it is stepped to.
    wxSQLite3ResultSet result =
        m_db.ExecuteQuery("select 1 union all select abs(-9223372036854775807 - 1)");
    // The rows of a union all are computed one at a time, so the first is delivered although the
    // second cannot be. The smallest 64-bit integer has no positive counterpart, which makes abs
    // fail. It is written as a subtraction because 9223372036854775808 does not fit a signed
    // 64-bit literal.
    ASSERT_TRUE(result.NextRow());
    const wxSQLite3Exception e = CaughtSqliteError([&] { result.NextRow(); });
    EXPECT_EQ(e.GetMessage(), "SQLITE_ERROR[1]: integer overflow");
    // After the failure the result set holds no statement, so a further call reports code 1000
    // instead of starting the query over.
    EXPECT_EQ(CaughtSqliteError([&] { result.NextRow(); }).GetErrorCode(), 1000);
}

TEST_F(wxSQLite3ResultSetTest, MetadataOfColumns)
{
    wxSQLite3ResultSet result = m_db.ExecuteQuery("select NAME, SIZE + 1 as NEXT from OBJECT where ID = 1");
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(result.GetDeclaredColumnType(0), "TEXT");
    // An expression has no declared type and no source table, so both come back empty. Its value
    // type is still known from the current row: 100 + 1 is an integer.
    EXPECT_EQ(result.GetDeclaredColumnType(1), "");
    EXPECT_EQ(result.GetColumnType(0), SQLITE_TEXT);
    EXPECT_EQ(result.GetColumnType(1), SQLITE_INTEGER);
    EXPECT_EQ(result.GetDatabaseName(0), "main");
    EXPECT_EQ(result.GetTableName(0), "OBJECT");
    EXPECT_EQ(result.GetOriginName(0), "NAME");
    EXPECT_EQ(result.GetTableName(1), "");
    EXPECT_EQ(result.GetSQL(), "select NAME, SIZE + 1 as NEXT from OBJECT where ID = 1");
}

// The defaults passed here differ from the stored values, so a getter that took zero or empty for
// NULL would return the default and fail.
TEST_F(wxSQLite3ResultSetTest, ZeroAndEmptyValuesAreNotNull)
{
    m_db.ExecuteUpdate("insert into OBJECT values (4, '', 0, 0.0, x'', 0)");
    wxSQLite3ResultSet result = m_db.ExecuteQuery("select NAME, SIZE, RATIO, DATA, FLAG from OBJECT where ID = 4");
    ASSERT_TRUE(result.NextRow());
    EXPECT_EQ(result.GetString("NAME", "dflt"), "");
    EXPECT_EQ(result.GetInt("SIZE", -1), 0);
    EXPECT_EQ(result.GetInt64("SIZE", -1), 0);
    EXPECT_DOUBLE_EQ(result.GetDouble("RATIO", -1.0), 0.0);
    EXPECT_EQ(result.GetString("DATA", "dflt"), "");
    EXPECT_EQ(result.GetInt("FLAG", 7), 0);
}
