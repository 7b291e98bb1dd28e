/*
 * Reads rows from a stepped SQLite statement and converts column values to C++ types. NextRow
 * moves the cursor, and the getters then read the current row; those that take a name first turn
 * it into an index with FindColumnIndex. Access to a column passes through CheckColumn, so a
 * missing statement or a bad index throws before SQLite is asked. The ownership flag decides
 * whether the statement is finalized here or left to the object that lent it.
 */
#include "database/wxSQLite3ResultSet.h"

#include "database/wxSQLite3Errors.h"

#include <utility>

using wxSQLite3Detail::ThrowSqliteError;
using wxSQLite3Detail::ThrowWrapperError;

namespace {

// SQLite gives null where a column has no such information, for example the declared type of an
// expression.
std::string TextOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

std::string ColumnText(sqlite3_stmt* stmt, int column)
{
    // Text first, then the byte count: the first call may convert the value, and the count must
    // describe the converted form. Passing the length keeps zero bytes inside the text.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (text == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

} // namespace

// An empty object holds no statement, so even Eof and NextRow throw until a real result set is
// moved in.
wxSQLite3ResultSet::wxSQLite3ResultSet()
    : m_db(nullptr)
    , m_stmt(nullptr)
    , m_eof(true)
    , m_first(true)
    , m_cols(0)
    , m_ownStmt(false)
{
}

// eof tells whether the step already made found no row. The column count is taken once here and
// serves as the bound for later index checks.
wxSQLite3ResultSet::wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool first, bool ownStmt)
    : m_db(db)
    , m_stmt(stmt)
    , m_eof(eof)
    , m_first(first)
    , m_cols(stmt != nullptr ? sqlite3_column_count(stmt) : 0)
    , m_ownStmt(ownStmt)
{
}

// The source gives up both the statement and the ownership, so its destructor finalizes nothing
// and later use of it throws. The cached names describe the statement and move with it.
wxSQLite3ResultSet::wxSQLite3ResultSet(wxSQLite3ResultSet&& other) noexcept
    : m_db(other.m_db)
    , m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_eof(other.m_eof)
    , m_first(other.m_first)
    , m_cols(other.m_cols)
    , m_ownStmt(std::exchange(other.m_ownStmt, false))
    , m_columnNames(std::move(other.m_columnNames))
{
}

wxSQLite3ResultSet& wxSQLite3ResultSet::operator=(wxSQLite3ResultSet&& other) noexcept
{
    // Without this test, moving an object to itself would finalize the statement it is about to
    // keep.
    if (this != &other)
    {
        // The old statement has to go first, since overwriting m_stmt would leak it.
        Release();
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_eof = other.m_eof;
        m_first = other.m_first;
        m_cols = other.m_cols;
        m_ownStmt = std::exchange(other.m_ownStmt, false);
        m_columnNames = std::move(other.m_columnNames);
    }
    return *this;
}

wxSQLite3ResultSet::~wxSQLite3ResultSet()
{
    Release();
}

// Runs in the destructor, so the result of sqlite3_finalize is dropped; call Finalize to learn of
// an error. A borrowed statement is just forgotten, without a reset.
void wxSQLite3ResultSet::Release() noexcept
{
    if (m_stmt != nullptr && m_ownStmt)
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

void wxSQLite3ResultSet::CheckStmt() const
{
    if (m_stmt == nullptr)
        ThrowWrapperError(wxERRMSG_NOSTMT);
}

int wxSQLite3ResultSet::CheckColumn(int columnIndex) const
{
    CheckStmt();
    // Valid indexes run from 0 to m_cols - 1; with three columns, 3 already throws.
    if (columnIndex < 0 || columnIndex >= m_cols)
        ThrowWrapperError(wxERRMSG_INVALID_INDEX);
    return columnIndex;
}

int wxSQLite3ResultSet::GetColumnCount() const
{
    CheckStmt();
    return m_cols;
}

// The match is exact, including case. If two columns share a name, the leftmost wins, and an empty
// name is refused even if a column has one.
int wxSQLite3ResultSet::FindColumnIndex(const std::string& columnName) const
{
    CheckStmt();
    if (m_columnNames.empty())
    {
        m_columnNames.reserve(static_cast<size_t>(m_cols));
        for (int column = 0; column < m_cols; ++column)
            m_columnNames.push_back(TextOrEmpty(sqlite3_column_name(m_stmt, column)));
    }
    if (!columnName.empty())
    {
        for (int column = 0; column < m_cols; ++column)
        {
            if (m_columnNames[static_cast<size_t>(column)] == columnName)
                return column;
        }
    }
    // No return follows because ThrowWrapperError is declared [[noreturn]].
    ThrowWrapperError(wxERRMSG_INVALID_INDEX);
}

std::string wxSQLite3ResultSet::GetColumnName(int columnIndex) const
{
    return TextOrEmpty(sqlite3_column_name(m_stmt, CheckColumn(columnIndex)));
}

std::string wxSQLite3ResultSet::GetDeclaredColumnType(int columnIndex) const
{
    return TextOrEmpty(sqlite3_column_decltype(m_stmt, CheckColumn(columnIndex)));
}

int wxSQLite3ResultSet::GetColumnType(int columnIndex) const
{
    return sqlite3_column_type(m_stmt, CheckColumn(columnIndex));
}

// SQLite has this call and those behind GetTableName and GetOriginName only when built with
// SQLITE_ENABLE_COLUMN_METADATA. A column computed by an expression has no origin and gives "".
std::string wxSQLite3ResultSet::GetDatabaseName(int columnIndex) const
{
    return TextOrEmpty(sqlite3_column_database_name(m_stmt, CheckColumn(columnIndex)));
}

std::string wxSQLite3ResultSet::GetTableName(int columnIndex) const
{
    return TextOrEmpty(sqlite3_column_table_name(m_stmt, CheckColumn(columnIndex)));
}

std::string wxSQLite3ResultSet::GetOriginName(int columnIndex) const
{
    return TextOrEmpty(sqlite3_column_origin_name(m_stmt, CheckColumn(columnIndex)));
}

std::string wxSQLite3ResultSet::GetSQL() const
{
    CheckStmt();
    return TextOrEmpty(sqlite3_sql(m_stmt));
}

std::string wxSQLite3ResultSet::GetAsString(int columnIndex) const
{
    return ColumnText(m_stmt, CheckColumn(columnIndex));
}

std::string wxSQLite3ResultSet::GetAsString(const std::string& columnName) const
{
    return GetAsString(FindColumnIndex(columnName));
}

std::string wxSQLite3ResultSet::GetStdString(int columnIndex) const
{
    return GetAsString(columnIndex);
}

std::string wxSQLite3ResultSet::GetStdString(const std::string& columnName) const
{
    return GetAsString(FindColumnIndex(columnName));
}

// The getters below read the value first and ask for the storage class only
// when the value could stand for NULL: every call into SQLite takes the
// connection's mutex.

std::string wxSQLite3ResultSet::GetString(int columnIndex, const std::string& nullValue) const
{
    const unsigned char* text = sqlite3_column_text(m_stmt, CheckColumn(columnIndex));
    // An empty string is not a null pointer, so it comes back as "" and not as nullValue.
    if (text == nullptr)
        return nullValue;
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, columnIndex)));
}

std::string wxSQLite3ResultSet::GetString(const std::string& columnName, const std::string& nullValue) const
{
    return GetString(FindColumnIndex(columnName), nullValue);
}

int wxSQLite3ResultSet::GetInt(int columnIndex, int nullValue) const
{
    const int value = sqlite3_column_int(m_stmt, CheckColumn(columnIndex));
    // With nullValue -1, a stored 7 returns after one call, a stored 0 needs the IsNull check and
    // stays 0, and NULL becomes -1. GetInt64 and GetDouble work the same way.
    return value == 0 && IsNull(columnIndex) ? nullValue : value;
}

int wxSQLite3ResultSet::GetInt(const std::string& columnName, int nullValue) const
{
    return GetInt(FindColumnIndex(columnName), nullValue);
}

long long wxSQLite3ResultSet::GetInt64(int columnIndex, long long nullValue) const
{
    const long long value = sqlite3_column_int64(m_stmt, CheckColumn(columnIndex));
    return value == 0 && IsNull(columnIndex) ? nullValue : value;
}

long long wxSQLite3ResultSet::GetInt64(const std::string& columnName, long long nullValue) const
{
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

double wxSQLite3ResultSet::GetDouble(int columnIndex, double nullValue) const
{
    const double value = sqlite3_column_double(m_stmt, CheckColumn(columnIndex));
    return value == 0.0 && IsNull(columnIndex) ? nullValue : value;
}

double wxSQLite3ResultSet::GetDouble(const std::string& columnName, double nullValue) const
{
    return GetDouble(FindColumnIndex(columnName), nullValue);
}

bool wxSQLite3ResultSet::GetBool(int columnIndex) const
{
    // NULL reads as false. Text is converted to a number first, so 'true' also reads as false,
    // while '1' reads as true.
    return GetInt(columnIndex, 0) != 0;
}

bool wxSQLite3ResultSet::GetBool(const std::string& columnName) const
{
    return GetBool(FindColumnIndex(columnName));
}

const unsigned char* wxSQLite3ResultSet::GetBlob(int columnIndex, int& len) const
{
    if (IsNull(columnIndex))
    {
        len = 0;
        return nullptr;
    }
    // IsNull has already checked the index. SQLite also gives a null pointer for a blob of zero
    // length, so use IsNull to tell the two apart.
    const unsigned char* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, columnIndex));
    len = sqlite3_column_bytes(m_stmt, columnIndex);
    return bytes;
}

// The view points into SQLite's memory: it ends with the next step or with the statement, and
// reading the same column as another type may end it too. Copy the text to keep it.
std::string_view wxSQLite3ResultSet::GetText(int columnIndex) const
{
    const int column = CheckColumn(columnIndex);
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (!text)
        return std::string_view();
    const int size = sqlite3_column_bytes(m_stmt, column);
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

const unsigned char* wxSQLite3ResultSet::GetBlob(const std::string& columnName, int& len) const
{
    return GetBlob(FindColumnIndex(columnName), len);
}

bool wxSQLite3ResultSet::IsNull(int columnIndex) const
{
    return sqlite3_column_type(m_stmt, CheckColumn(columnIndex)) == SQLITE_NULL;
}

bool wxSQLite3ResultSet::IsNull(const std::string& columnName) const
{
    return IsNull(FindColumnIndex(columnName));
}

// Turns true once NextRow has stepped past the last row, so it is still false on the last row
// itself. An empty result is at its end from the start.
bool wxSQLite3ResultSet::Eof() const
{
    CheckStmt();
    return m_eof;
}

// With two rows, the first call returns true without a step, the second steps to row two, the
// third meets SQLITE_DONE and returns false, and further calls return false without touching
// SQLite.
bool wxSQLite3ResultSet::NextRow()
{
    CheckStmt();
    if (m_first)
    {
        m_first = false;
        // For an empty result m_eof is already set, so the first call returns false.
        return !m_eof;
    }
    // Stepping a finished statement again would restart it from the first row.
    if (m_eof)
        return false;

    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
    {
        m_eof = true;
        return false;
    }

    // A statement that belongs to a prepared statement object stays with it;
    // only our hold on it ends.
    sqlite3_stmt* stmt = std::exchange(m_stmt, nullptr);
    // Both calls normally repeat the error of the failed step; should they return 0, rc stands in,
    // so the failure is never reported as success. m_stmt is null by now, so later calls on this
    // object throw instead of using the statement.
    const int code = m_ownStmt ? sqlite3_finalize(stmt) : sqlite3_reset(stmt);
    ThrowSqliteError(code, m_db, rc);
}

void wxSQLite3ResultSet::Finalize()
{
    // A second call, or one after a failed NextRow, returns quietly. A borrowed statement stays
    // usable through this object.
    if (m_stmt == nullptr || !m_ownStmt)
        return;
    // m_stmt is cleared before the result is checked, so if this throws, the destructor does not
    // finalize the statement again.
    const int rc = sqlite3_finalize(std::exchange(m_stmt, nullptr));
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
}
