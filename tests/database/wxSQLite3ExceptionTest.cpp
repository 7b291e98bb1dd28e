/*
 * Checks how the exception type turns a result code and a text into one message, and how the
 * statement buffer formats SQL. Code names are looked up by the full number first and then by the
 * low byte, where SQLite keeps the primary code. The buffer owns its formatted text and converts
 * to a null pointer while it holds none.
 */
#include <gtest/gtest.h>

#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3StatementBuffer.h"

TEST(wxSQLite3ExceptionTest, MessageIsNameCodeAndText)
{
    const wxSQLite3Exception constraint(19, "column FULLPATH is not unique");
    EXPECT_EQ(constraint.GetErrorCode(), 19);
    EXPECT_EQ(constraint.GetMessage(), "SQLITE_CONSTRAINT[19]: column FULLPATH is not unique");
    EXPECT_EQ(wxSQLite3Exception(WXSQLITE_ERROR, "No Database opened").GetMessage(),
        "WXSQLITE_ERROR[1000]: No Database opened");

    wxSQLite3Exception copy = constraint;
    EXPECT_EQ(copy.GetErrorCode(), 19);
    EXPECT_EQ(copy.GetMessage(), constraint.GetMessage());
}

TEST(wxSQLite3ExceptionTest, CodeNames)
{
    const struct
    {
        int code;
        const char* name;
    } cases[] = {
        {0, "SQLITE_OK"},
        {1, "SQLITE_ERROR"},
        {14, "SQLITE_CANTOPEN"},
        {26, "SQLITE_NOTADB"},
        {100, "SQLITE_ROW"},
        {101, "SQLITE_DONE"},
        {266, "SQLITE_IOERR_READ"},
        {3850, "SQLITE_IOERR_LOCK"},
        {1000, "WXSQLITE_ERROR"},
        // extended codes of the system library
        {1555, "SQLITE_CONSTRAINT_PRIMARYKEY"},
        {2067, "SQLITE_CONSTRAINT_UNIQUE"},
        {1299, "SQLITE_CONSTRAINT_NOTNULL"},
        {517, "SQLITE_BUSY_SNAPSHOT"},
        {8458, "SQLITE_IOERR_CORRUPTFS"},
        // an extended code without a name of its own falls back to its primary code
        {19 | (60 << 8), "SQLITE_CONSTRAINT"},
        {5 | (40 << 8), "SQLITE_BUSY"},
        // no name at all
        {29, "UNKNOWN_ERROR"},
        {99, "UNKNOWN_ERROR"},
        {-1, "UNKNOWN_ERROR"},
        {50 | (1 << 8), "UNKNOWN_ERROR"},
    };
    // For example, 19 | (60 << 8) is 15379, which has no name, but its low byte 19 gives
    // SQLITE_CONSTRAINT. 50 | (1 << 8) is 306, and its low byte 50 has no name either, so the
    // lookup ends at UNKNOWN_ERROR.
    for (const auto& c : cases)
        EXPECT_EQ(wxSQLite3Exception::ErrorCodeAsString(c.code), c.name) << c.code;
}

TEST(wxSQLite3StatementBufferTest, FormatsWithSqliteQuoting)
{
    wxSQLite3StatementBuffer buffer;
    EXPECT_EQ(static_cast<const char*>(buffer), nullptr);

    // %q escapes without adding quotes; %Q adds them and writes a null pointer as a bare NULL. 1LL
    // << 40 needs %lld, and %% leaves one percent sign.
    const char* text = buffer.Format("insert into T values('%q', %Q, %Q, %d, %lld, 100%%)", "it's", "a'b",
        static_cast<const char*>(nullptr), -7, 1LL << 40);
    EXPECT_STREQ(text, "insert into T values('it''s', 'a''b', NULL, -7, 1099511627776, 100%)");
    // This compares addresses: Format returns the buffer's own text, not a separate copy.
    EXPECT_EQ(static_cast<const char*>(buffer), text);

    // Formatting again replaces the previous text, so the earlier pointer is not used past this
    // point.
    EXPECT_STREQ(buffer.Format("select %d", 1), "select 1");
    buffer.Clear();
    EXPECT_EQ(static_cast<const char*>(buffer), nullptr);
}
