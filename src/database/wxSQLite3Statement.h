#pragma once
#include <sqlite3.h>
#include <string>

#include "database/wxSQLite3ResultSet.h"

// A prepared statement with bound parameters, run any number of times with
// Reset and new bindings between the runs. It owns its SQLite statement;
// result sets of ExecuteQuery only read through it. Movable, not copyable.
class wxSQLite3Statement
{
public:
    wxSQLite3Statement();
    wxSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    wxSQLite3Statement(wxSQLite3Statement&& other) noexcept;
    wxSQLite3Statement& operator=(wxSQLite3Statement&& other) noexcept;
    wxSQLite3Statement(const wxSQLite3Statement&) = delete;
    wxSQLite3Statement& operator=(const wxSQLite3Statement&) = delete;
    virtual ~wxSQLite3Statement();

    // Rows changed; a statement that yields a row is an error.
    int ExecuteUpdate();
    wxSQLite3ResultSet ExecuteQuery();

    int GetParamCount();
    // 0 when no parameter has that name (given with its prefix, as ":name").
    int GetParamIndex(const std::string& paramName);
    std::string GetParamName(int paramIndex);

    // Parameter indexes count from 1; SQLite copies texts and bytes.
    void Bind(int paramIndex, const std::string& value);
    void Bind(int paramIndex, const char* value);
    void Bind(int paramIndex, int value);
    void Bind(int paramIndex, long long value);
    void Bind(int paramIndex, double value);
    void Bind(int paramIndex, const unsigned char* blobValue, int blobLen);
    void BindBool(int paramIndex, bool value);
    void BindNull(int paramIndex);
    void BindZeroBlob(int paramIndex, int blobSize);
    void ClearBindings();

    std::string GetSQL();
    void Reset();
    void Finalize();

    void CheckDatabase() const;
    void CheckStmt() const;

private:
    void CheckBind(int rc, const char* text) const;

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};
