#pragma once
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

// Forward-only cursor over a statement's rows. The query that makes it has
// already stepped to the first row, which the first NextRow hands out without
// stepping. Movable, not copyable: exactly one object finalizes the statement.
class wxSQLite3ResultSet
{
public:
    wxSQLite3ResultSet();
    wxSQLite3ResultSet(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool first = true, bool ownStmt = true);
    wxSQLite3ResultSet(wxSQLite3ResultSet&& other) noexcept;
    wxSQLite3ResultSet& operator=(wxSQLite3ResultSet&& other) noexcept;
    wxSQLite3ResultSet(const wxSQLite3ResultSet&) = delete;
    wxSQLite3ResultSet& operator=(const wxSQLite3ResultSet&) = delete;
    virtual ~wxSQLite3ResultSet();

    int GetColumnCount() const;
    int FindColumnIndex(const std::string& columnName) const;
    std::string GetColumnName(int columnIndex) const;
    std::string GetDeclaredColumnType(int columnIndex) const;
    // SQLite's storage class of the current row's value (SQLITE_INTEGER ... SQLITE_NULL).
    int GetColumnType(int columnIndex) const;
    std::string GetDatabaseName(int columnIndex) const;
    std::string GetTableName(int columnIndex) const;
    std::string GetOriginName(int columnIndex) const;
    std::string GetSQL() const;

    // The text getters give "" for SQL NULL.
    std::string GetAsString(int columnIndex) const;
    std::string GetAsString(const std::string& columnName) const;
    std::string GetStdString(int columnIndex) const;
    std::string GetStdString(const std::string& columnName) const;

    std::string GetString(int columnIndex, const std::string& nullValue = "") const;
    std::string GetString(const std::string& columnName, const std::string& nullValue = "") const;
    int GetInt(int columnIndex, int nullValue = 0) const;
    int GetInt(const std::string& columnName, int nullValue = 0) const;
    long long GetInt64(int columnIndex, long long nullValue = 0) const;
    long long GetInt64(const std::string& columnName, long long nullValue = 0) const;
    double GetDouble(int columnIndex, double nullValue = 0.0) const;
    double GetDouble(const std::string& columnName, double nullValue = 0.0) const;
    bool GetBool(int columnIndex) const;
    bool GetBool(const std::string& columnName) const;
    // The bytes stay valid until the next step; SQL NULL gives null and length 0.
    const unsigned char* GetBlob(int columnIndex, int& len) const;
    const unsigned char* GetBlob(const std::string& columnName, int& len) const;
    // The same as text, in two calls into the engine instead of three (each
    // takes the connection's lock): for reading many rows. SQL NULL gives an
    // empty view.
    std::string_view GetText(int columnIndex) const;
    bool IsNull(int columnIndex) const;
    bool IsNull(const std::string& columnName) const;

    bool Eof() const;
    bool NextRow();
    void Finalize();
    void CheckStmt() const;

private:
    // Checks the statement and the index; gives the index.
    int CheckColumn(int columnIndex) const;
    void Release() noexcept;

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    bool m_eof;
    bool m_first;
    int m_cols;
    bool m_ownStmt;
    // Filled at the first lookup by name: asking SQLite for a column's name
    // takes the connection's mutex every time.
    mutable std::vector<std::string> m_columnNames;
};
