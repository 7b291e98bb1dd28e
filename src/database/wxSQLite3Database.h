#pragma once
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

#include "database/wxSQLite3AggregateFunction.h"
#include "database/wxSQLite3Authorizer.h"
#include "database/wxSQLite3Collation.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3FunctionContext.h"
#include "database/wxSQLite3Hook.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3ScalarFunction.h"
#include "database/wxSQLite3Statement.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "database/wxSQLite3Table.h"

enum wxSQLite3TransactionType : int
{
    WXSQLITE_TRANSACTION_DEFAULT = 0,
    WXSQLITE_TRANSACTION_DEFERRED = 1,
    WXSQLITE_TRANSACTION_IMMEDIATE = 2,
    WXSQLITE_TRANSACTION_EXCLUSIVE = 3
};

// SQLite's limit ids; wxSQLite3Database::LimitTypeToString names them.
enum wxSQLite3LimitType : int
{
    WXSQLITE_LIMIT_LENGTH = 0,
    WXSQLITE_LIMIT_SQL_LENGTH = 1,
    WXSQLITE_LIMIT_COLUMN = 2,
    WXSQLITE_LIMIT_EXPR_DEPTH = 3,
    WXSQLITE_LIMIT_COMPOUND_SELECT = 4,
    WXSQLITE_LIMIT_VDBE_OP = 5,
    WXSQLITE_LIMIT_FUNCTION_ARG = 6,
    WXSQLITE_LIMIT_ATTACHED = 7,
    WXSQLITE_LIMIT_LIKE_PATTERN_LENGTH = 8,
    WXSQLITE_LIMIT_VARIABLE_NUMBER = 9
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
    // The engine may replace the connection; everything registered through
    // this object (functions, collations, hooks, the authorizer, limits, the
    // busy timeout) is registered again on the new one. Statements and result
    // sets from before, attached databases, temporary tables and pragma
    // settings do not carry over. A failure with IsOpen() still true leaves
    // the old key in force; a failure that leaves the connection closed comes
    // after the file went over to the new key.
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

    // Prepared statements and in-memory snapshots of the first statement's
    // (GetTable: every statement's) rows.
    wxSQLite3Statement PrepareStatement(const std::string& sql);
    wxSQLite3Statement PrepareStatement(const wxSQLite3StatementBuffer& sql);
    wxSQLite3Statement PrepareStatement(const char* sql);
    wxSQLite3Table GetTable(const std::string& sql);
    wxSQLite3Table GetTable(const wxSQLite3StatementBuffer& sql);
    wxSQLite3Table GetTable(const char* sql);

    // True while no transaction is open.
    bool GetAutoCommit();
    // Makes a running statement fail with SQLITE_INTERRUPT.
    void Interrupt();
    // Kept for later opens as well.
    void SetBusyTimeout(int milliseconds);

    // True when the text ends with a complete statement.
    static bool CheckSyntax(const std::string& sql);
    static bool CheckSyntax(const wxSQLite3StatementBuffer& sql);
    static bool CheckSyntax(const char* sql);

    // An empty database name searches every attached database.
    void GetMetaData(const std::string& databaseName, const std::string& tableName, const std::string& columnName,
        std::string* dataType = nullptr, std::string* collation = nullptr, bool* notNull = nullptr,
        bool* primaryKey = nullptr, bool* autoIncrement = nullptr);
    void LoadExtension(const std::string& fileName, const std::string& entryPoint = "");
    void EnableLoadExtension(bool enable);

    // -1 for an id SQLite does not know, without asking it.
    int GetLimit(wxSQLite3LimitType id);
    // Gives the previous limit; a negative value changes nothing.
    int SetLimit(wxSQLite3LimitType id, int newValue);
    static std::string LimitTypeToString(wxSQLite3LimitType type);

    static std::string GetVersion();
    static void SetSharedCache(bool enable);
    static bool IsSharedCacheEnabled() { return ms_sharedCacheEnabled; }
    static void InitializeSQLite();
    static void ShutdownSQLite();
    static bool HasEncryptionSupport() { return ms_hasEncryptionSupport; }
    static bool HasMetaDataSupport() { return ms_hasMetaDataSupport; }
    static bool HasLoadExtSupport() { return ms_hasLoadExtSupport; }
    static bool HasIncrementalBlobSupport() { return ms_hasIncrementalBlobSupport; }

    // Callbacks. SQLite keeps a pointer to each registered object: the caller
    // keeps it alive until it is replaced, removed (null) or the connection
    // closes. CreateFunction and SetAuthorizer report SQLite's refusal as false.
    bool CreateFunction(const std::string& funcName, int argCount, wxSQLite3ScalarFunction& function);
    bool CreateFunction(const std::string& funcName, int argCount, wxSQLite3AggregateFunction& function);
    bool SetAuthorizer(wxSQLite3Authorizer& authorizer);
    void SetCommitHook(wxSQLite3Hook* commitHook);
    void SetRollbackHook(wxSQLite3Hook* rollbackHook);
    void SetUpdateHook(wxSQLite3Hook* updateHook);
    void SetCollation(const std::string& name, wxSQLite3Collation* collation);
    // Asks SetNeededCollation for every collation SQLite does not know.
    void SetCollationNeededCallback();
    // Does nothing; a derived connection registers the collation here.
    virtual void SetNeededCollation(const std::string& collationName);

    static void ExecCollationNeeded(void* db, sqlite3* handle, int textRep, const char* collationName);
    static int ExecComparisonWithCollation(void* collation, int len1, const void* text1, int len2,
        const void* text2);

    void CheckDatabase() const;

protected:
    sqlite3_stmt* Prepare(const char* sql);

private:
    // What this object registered on its connection, for a re-key that
    // replaces the connection. A registration ends with the connection.
    struct Registrations
    {
        struct Function
        {
            std::string name;
            int argCount;
            wxSQLite3ScalarFunction* scalar;
            wxSQLite3AggregateFunction* aggregate;
        };
        std::vector<Function> functions;
        std::vector<std::pair<std::string, wxSQLite3Collation*>> collations;
        std::vector<std::pair<int, int>> limits;
        wxSQLite3Authorizer* authorizer = nullptr;
        wxSQLite3Hook* commitHook = nullptr;
        wxSQLite3Hook* rollbackHook = nullptr;
        wxSQLite3Hook* updateHook = nullptr;
        bool collationNeeded = false;
    };

    // The SQLite calls behind each registration, for the first time and again.
    bool RegisterFunction(const Registrations::Function& function);
    bool AddFunction(const Registrations::Function& function);
    bool RegisterCollation(const std::string& name, wxSQLite3Collation* collation);
    bool RegisterAgain();

    static const bool ms_hasEncryptionSupport;
    static const bool ms_hasMetaDataSupport;
    static const bool ms_hasLoadExtSupport;
    static const bool ms_hasIncrementalBlobSupport;
    static bool ms_sharedCacheEnabled;

    sqlite3* m_db;
    int m_busyTimeoutMs;
    bool m_isEncrypted;
    Registrations m_registrations;
};
