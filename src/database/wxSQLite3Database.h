#pragma once
#include <sqlite3.h>
#include <string>

#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3StatementBuffer.h"

enum wxSQLite3TransactionType
{
    WXSQLITE_TRANSACTION_DEFAULT = 0,
    WXSQLITE_TRANSACTION_DEFERRED = 1,
    WXSQLITE_TRANSACTION_IMMEDIATE = 2,
    WXSQLITE_TRANSACTION_EXCLUSIVE = 3
};

// One connection to an SQLite database file. Every failure throws
// wxSQLite3Exception. The object owns its handle and closes it exactly once,
// so it is neither copied nor moved (registered callbacks point at it).
class wxSQLite3Database
{
public:
    wxSQLite3Database();
    virtual ~wxSQLite3Database();
    wxSQLite3Database(const wxSQLite3Database&) = delete;
    wxSQLite3Database& operator=(const wxSQLite3Database&) = delete;

    // Opens or creates the file (a new file readable by the owner only, in
    // folders created the same way). A non-empty key encrypts every page.
    void Open(const std::string& fileName, const std::string& key = "");
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    bool IsEncrypted() const { return m_isEncrypted; }
    // Re-encrypts the open file under a new key; an empty key decrypts it.
    void ReKey(const std::string& newKey);

    void Begin(wxSQLite3TransactionType transactionType = WXSQLITE_TRANSACTION_DEFAULT);
    void Commit();
    void Rollback();

    // Runs every statement of the text; gives the rows changed by the last
    // INSERT, UPDATE or DELETE of this connection.
    int ExecuteUpdate(const std::string& sql);
    int ExecuteUpdate(const wxSQLite3StatementBuffer& sql);
    int ExecuteUpdate(const char* sql);

    // Runs the first statement of the text.
    wxSQLite3ResultSet ExecuteQuery(const std::string& sql);
    wxSQLite3ResultSet ExecuteQuery(const wxSQLite3StatementBuffer& sql);
    wxSQLite3ResultSet ExecuteQuery(const char* sql);

    // The first column of the first row as a number (SQL NULL gives 0).
    int ExecuteScalar(const std::string& sql);
    int ExecuteScalar(const wxSQLite3StatementBuffer& sql);
    int ExecuteScalar(const char* sql);

    long long GetLastRowId();
    // Case-insensitive for ASCII letters; "_" and "%" match only themselves.
    bool TableExists(const std::string& tableName, const std::string& databaseName = "");

    void CheckDatabase() const;

protected:
    sqlite3_stmt* Prepare(const char* sql);

private:
    sqlite3* m_db;
    int m_busyTimeoutMs;
    bool m_isEncrypted;
};
