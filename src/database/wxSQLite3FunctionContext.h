#pragma once
#include <sqlite3.h>
#include <string>

// One call of a user SQL function: its arguments and where its result goes.
// Also holds the trampolines that SQLite calls; none of them lets an
// exception pass into SQLite.
class wxSQLite3FunctionContext
{
public:
    wxSQLite3FunctionContext(sqlite3_context* ctx, bool isAggregate, int argc = 0, sqlite3_value** argv = nullptr,
        int count = 0);
    wxSQLite3FunctionContext(const wxSQLite3FunctionContext&) = delete;
    wxSQLite3FunctionContext& operator=(const wxSQLite3FunctionContext&) = delete;

    // Argument indexes count from 0; one out of range reads as SQL NULL.
    int GetArgCount() const { return m_argc; }
    // SQLite's storage class (SQLITE_INTEGER ... SQLITE_NULL).
    int GetArgType(int argIndex) const;
    bool IsNull(int argIndex) const;
    int GetInt(int argIndex, int nullValue = 0) const;
    long long GetInt64(int argIndex, long long nullValue = 0) const;
    double GetDouble(int argIndex, double nullValue = 0.0) const;
    std::string GetString(int argIndex, const std::string& nullValue = "") const;

    void SetResult(int value);
    void SetResult(long long value);
    void SetResult(double value);
    void SetResult(const std::string& value);
    void SetResult(const unsigned char* value, int len);
    void SetResultNull();
    void SetResultZeroBlob(int blobSize);
    // The argument itself; SQL NULL for an index out of range.
    void SetResultArg(int argIndex);
    // The statement fails with this message.
    void SetResultError(const std::string& errmsg);

    // Rows the aggregate function object has seen so far; 0 in a scalar call.
    int GetAggregateCount() const;
    // SQLite's zeroed per-group memory of `len` bytes; null in a scalar call.
    void* GetAggregateStruct(int len);

    static void ExecScalarFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void ExecAggregateStep(sqlite3_context* ctx, int argc, sqlite3_value** argv);
    static void ExecAggregateFinalize(sqlite3_context* ctx);
    static int ExecCommitHook(void* hook);
    static void ExecRollbackHook(void* hook);
    static void ExecUpdateHook(void* hook, int type, const char* database, const char* table,
        sqlite3_int64 rowid);
    static int ExecAuthorizer(void* authorizer, int type, const char* arg1, const char* arg2, const char* arg3,
        const char* arg4);

private:
    sqlite3_value* Arg(int argIndex) const;

    sqlite3_context* m_ctx;
    bool m_isAggregate;
    int m_count;
    int m_argc;
    sqlite3_value** m_argv;
};
