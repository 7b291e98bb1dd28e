/*
 * Runs a prepared SQLite statement: values are bound, the statement is stepped, and Reset readies
 * it for the next run. The statement belongs to the object, while the connection is only borrowed
 * for change counts and error reports. Without a statement, Reset and Finalize simply return, but
 * running, binding and the queries about it throw a wrapper error. ExecuteQuery leaves the
 * statement stepped, so Reset must come before new bindings; SQLite refuses to bind until then.
 */
#include "database/wxSQLite3Statement.h"

#include "database/wxSQLite3Errors.h"
#include "database/wxSQLite3Exception.h"

#include <utility>

using wxSQLite3Detail::ThrowSqliteError;
using wxSQLite3Detail::ThrowWrapperError;

wxSQLite3Statement::wxSQLite3Statement()
    : m_db(nullptr)
    , m_stmt(nullptr)
{
}

wxSQLite3Statement::wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt)
    : m_db(db)
    , m_stmt(stmt)
{
}

// The source keeps its connection pointer but loses the statement, so its destructor finalizes
// nothing and later use stops at CheckStmt.
wxSQLite3Statement::wxSQLite3Statement(wxSQLite3Statement&& other) noexcept
    : m_db(other.m_db)
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

wxSQLite3Statement& wxSQLite3Statement::operator=(wxSQLite3Statement&& other) noexcept
{
    if (this != &other)
    {
        // Finalizing the old statement before its pointer is overwritten prevents a leak; the
        // self-assignment test keeps this from destroying the statement being assigned.
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

wxSQLite3Statement::~wxSQLite3Statement()
{
    sqlite3_finalize(m_stmt);
}

void wxSQLite3Statement::CheckDatabase() const
{
    if (m_db == nullptr)
        ThrowWrapperError(wxERRMSG_NODB);
}

void wxSQLite3Statement::CheckStmt() const
{
    if (m_stmt == nullptr)
        ThrowWrapperError(wxERRMSG_NOSTMT);
}

void wxSQLite3Statement::CheckBind(int rc, const char* text) const
{
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, text);
}

int wxSQLite3Statement::ExecuteUpdate()
{
    CheckDatabase();
    CheckStmt();
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE)
    {
        // Only INSERT, UPDATE and DELETE set this count, so after a CREATE TABLE it is still that
        // of an earlier statement.
        const int changes = sqlite3_changes(m_db);
        const int resetRc = sqlite3_reset(m_stmt);
        if (resetRc != SQLITE_OK)
            ThrowSqliteError(resetRc, m_db);
        return changes;
    }
    // After a row the reset succeeds; the row itself is then the error.
    ThrowSqliteError(sqlite3_reset(m_stmt), m_db, rc);
}

wxSQLite3ResultSet wxSQLite3Statement::ExecuteQuery()
{
    CheckDatabase();
    CheckStmt();
    // The first step is taken here, so its errors are thrown before a result set exists; the third
    // argument below tells the result set whether the query ended without a row.
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return wxSQLite3ResultSet(m_db, m_stmt, rc == SQLITE_DONE, true, false);
    ThrowSqliteError(sqlite3_reset(m_stmt), m_db, rc);
}

int wxSQLite3Statement::GetParamCount()
{
    CheckStmt();
    // This is the largest index, not the number of distinct parameters: "?5" alone gives 5.
    return sqlite3_bind_parameter_count(m_stmt);
}

int wxSQLite3Statement::GetParamIndex(const std::string& paramName)
{
    CheckStmt();
    return sqlite3_bind_parameter_index(m_stmt, paramName.c_str());
}

std::string wxSQLite3Statement::GetParamName(int paramIndex)
{
    CheckStmt();
    const char* name = sqlite3_bind_parameter_name(m_stmt, paramIndex);
    return name != nullptr ? name : "";
}

void wxSQLite3Statement::Bind(int paramIndex, const std::string& value)
{
    // Bound with its length: a NUL inside the string is part of the value.
    CheckStmt();
    CheckBind(sqlite3_bind_text64(m_stmt, paramIndex, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
              wxERRMSG_BIND_STR);
}

void wxSQLite3Statement::Bind(int paramIndex, const char* value)
{
    CheckStmt();
    // A null pointer binds SQL NULL; otherwise the text ends at its first NUL.
    CheckBind(sqlite3_bind_text(m_stmt, paramIndex, value, -1, SQLITE_TRANSIENT), wxERRMSG_BIND_STR);
}

void wxSQLite3Statement::Bind(int paramIndex, int value)
{
    CheckStmt();
    CheckBind(sqlite3_bind_int(m_stmt, paramIndex, value), wxERRMSG_BIND_INT);
}

void wxSQLite3Statement::Bind(int paramIndex, long long value)
{
    CheckStmt();
    CheckBind(sqlite3_bind_int64(m_stmt, paramIndex, value), wxERRMSG_BIND_INT64);
}

void wxSQLite3Statement::Bind(int paramIndex, double value)
{
    CheckStmt();
    CheckBind(sqlite3_bind_double(m_stmt, paramIndex, value), wxERRMSG_BIND_DBL);
}

void wxSQLite3Statement::Bind(int paramIndex, const unsigned char* blobValue, int blobLen)
{
    CheckStmt();
    CheckBind(sqlite3_bind_blob(m_stmt, paramIndex, blobValue, blobLen, SQLITE_TRANSIENT), wxERRMSG_BIND_BLOB);
}

void wxSQLite3Statement::BindBool(int paramIndex, bool value)
{
    CheckStmt();
    CheckBind(sqlite3_bind_int(m_stmt, paramIndex, value ? 1 : 0), wxERRMSG_BIND_INT);
}

void wxSQLite3Statement::BindNull(int paramIndex)
{
    CheckStmt();
    CheckBind(sqlite3_bind_null(m_stmt, paramIndex), wxERRMSG_BIND_NULL);
}

void wxSQLite3Statement::BindZeroBlob(int paramIndex, int blobSize)
{
    CheckStmt();
    CheckBind(sqlite3_bind_zeroblob(m_stmt, paramIndex, blobSize), wxERRMSG_BIND_ZEROBLOB);
}

void wxSQLite3Statement::ClearBindings()
{
    CheckStmt();
    const int count = sqlite3_bind_parameter_count(m_stmt);
    // Indexes run from 1 to count inclusive. CheckBind reports a statement that was not reset,
    // whose old values would otherwise stay unnoticed.
    for (int paramIndex = 1; paramIndex <= count; ++paramIndex)
        CheckBind(sqlite3_bind_null(m_stmt, paramIndex), wxERRMSG_BIND_NULL);
}

std::string wxSQLite3Statement::GetSQL()
{
    CheckStmt();
    const char* sql = sqlite3_sql(m_stmt);
    return sql != nullptr ? sql : "";
}

void wxSQLite3Statement::Reset()
{
    if (m_stmt == nullptr)
        return;
    // sqlite3_reset repeats the error of a failed last step, so a throw here can concern the
    // previous run. Bindings are kept.
    const int rc = sqlite3_reset(m_stmt);
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
}

void wxSQLite3Statement::Finalize()
{
    if (m_stmt == nullptr)
        return;
    // The member is cleared before the result is checked, so a throw leaves nothing for the
    // destructor to finalize again.
    const int rc = sqlite3_finalize(std::exchange(m_stmt, nullptr));
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
}
