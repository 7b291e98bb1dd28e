/*
 * Carries calls from SQLite's C callbacks into the user's C++ objects and their results back. Each
 * static Exec function casts the opaque pointer it gets to the user object and calls its
 * virtual-style handler inside a try block. For SQL functions a context object is built on the
 * stack for that one call; it reads arguments through Arg and hands results to SQLite at once.
 * Hooks and the authorizer need no context and turn an exception into a fixed answer or drop it.
 */
#include "database/wxSQLite3FunctionContext.h"

#include "database/wxSQLite3AggregateFunction.h"
#include "database/wxSQLite3Authorizer.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3Hook.h"
#include "database/wxSQLite3ScalarFunction.h"

#include <exception>

namespace {

// Building a std::string from a null pointer is undefined, and SQLite passes null for authorizer
// arguments that do not apply to an action.
std::string TextOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// Runs a user function; whatever it throws fails the statement instead of
// unwinding through SQLite.
template <typename Call>
void RunUserFunction(sqlite3_context* ctx, Call call)
{
    // wxSQLite3Exception does not derive from std::exception, so it needs a handler of its own.
    // SQLite copies the error text during the call, so it may die with the exception.
    try
    {
        call();
    }
    catch (const wxSQLite3Exception& e)
    {
        sqlite3_result_error(ctx, e.GetMessage().c_str(), -1);
    }
    catch (const std::exception& e)
    {
        sqlite3_result_error(ctx, e.what(), -1);
    }
    catch (...)
    {
        sqlite3_result_error(ctx, "unknown exception in SQL function", -1);
    }
}

} // namespace

// Borrows ctx and argv, which belong to SQLite and are valid only during the callback, so a
// context must not be kept after it.
wxSQLite3FunctionContext::wxSQLite3FunctionContext(sqlite3_context* ctx, bool isAggregate, int argc,
    sqlite3_value** argv, int count)
    : m_ctx(ctx)
    , m_isAggregate(isAggregate)
    , m_count(count)
    , m_argc(argc)
    , m_argv(argv)
{
}

sqlite3_value* wxSQLite3FunctionContext::Arg(int argIndex) const
{
    // In the finalize step argv is null, so there every index counts as out of range.
    if (m_argv == nullptr || argIndex < 0 || argIndex >= m_argc)
        return nullptr;
    return m_argv[argIndex];
}

int wxSQLite3FunctionContext::GetArgType(int argIndex) const
{
    sqlite3_value* arg = Arg(argIndex);
    return arg != nullptr ? sqlite3_value_type(arg) : SQLITE_NULL;
}

bool wxSQLite3FunctionContext::IsNull(int argIndex) const
{
    return GetArgType(argIndex) == SQLITE_NULL;
}

int wxSQLite3FunctionContext::GetInt(int argIndex, int nullValue) const
{
    // IsNull also answers true for an index out of range, so the direct access to m_argv is
    // reached with a valid index only. With two arguments, GetInt(5, -1) gives -1. The other
    // getters rely on this as well.
    return IsNull(argIndex) ? nullValue : sqlite3_value_int(m_argv[argIndex]);
}

long long wxSQLite3FunctionContext::GetInt64(int argIndex, long long nullValue) const
{
    return IsNull(argIndex) ? nullValue : sqlite3_value_int64(m_argv[argIndex]);
}

double wxSQLite3FunctionContext::GetDouble(int argIndex, double nullValue) const
{
    return IsNull(argIndex) ? nullValue : sqlite3_value_double(m_argv[argIndex]);
}

std::string wxSQLite3FunctionContext::GetString(int argIndex, const std::string& nullValue) const
{
    if (IsNull(argIndex))
        return nullValue;
    // The text must be fetched before the byte count: fetching may convert the value to UTF-8, and
    // the count then refers to that form. A conversion that fails is answered like NULL.
    const unsigned char* text = sqlite3_value_text(m_argv[argIndex]);
    if (text == nullptr)
        return nullValue;
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(m_argv[argIndex])));
}

void wxSQLite3FunctionContext::SetResult(int value)
{
    sqlite3_result_int(m_ctx, value);
}

void wxSQLite3FunctionContext::SetResult(long long value)
{
    sqlite3_result_int64(m_ctx, value);
}

void wxSQLite3FunctionContext::SetResult(double value)
{
    sqlite3_result_double(m_ctx, value);
}

void wxSQLite3FunctionContext::SetResult(const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's string may be
    // a temporary.
    sqlite3_result_text(m_ctx, value.c_str(), -1, SQLITE_TRANSIENT);
}

void wxSQLite3FunctionContext::SetResult(const unsigned char* value, int len)
{
    sqlite3_result_blob(m_ctx, value, len, SQLITE_TRANSIENT);
}

void wxSQLite3FunctionContext::SetResultNull()
{
    sqlite3_result_null(m_ctx);
}

void wxSQLite3FunctionContext::SetResultZeroBlob(int blobSize)
{
    sqlite3_result_zeroblob(m_ctx, blobSize);
}

void wxSQLite3FunctionContext::SetResultArg(int argIndex)
{
    sqlite3_value* arg = Arg(argIndex);
    if (arg != nullptr)
        sqlite3_result_value(m_ctx, arg);
    else
        sqlite3_result_null(m_ctx);
}

void wxSQLite3FunctionContext::SetResultError(const std::string& errmsg)
{
    sqlite3_result_error(m_ctx, errmsg.c_str(), -1);
}

int wxSQLite3FunctionContext::GetAggregateCount() const
{
    return m_isAggregate ? m_count : 0;
}

void* wxSQLite3FunctionContext::GetAggregateStruct(int len)
{
    // The first call in a group allocates the memory, later calls in that group get the same
    // block, and SQLite frees it after the finalize step. The pointer can be null when memory runs
    // out.
    return m_isAggregate ? sqlite3_aggregate_context(m_ctx, len) : nullptr;
}

void wxSQLite3FunctionContext::ExecScalarFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    RunUserFunction(ctx, [&] {
        // The cast from void* is unchecked, so the pointer registered with SQLite must have been a
        // wxSQLite3ScalarFunction* and the object must outlive the registration.
        auto* function = static_cast<wxSQLite3ScalarFunction*>(sqlite3_user_data(ctx));
        wxSQLite3FunctionContext context(ctx, false, argc, argv);
        function->Evaluate(context);
    });
}

void wxSQLite3FunctionContext::ExecAggregateStep(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    RunUserFunction(ctx, [&] {
        auto* function = static_cast<wxSQLite3AggregateFunction*>(sqlite3_user_data(ctx));
        // The count lives in the function object, not in the per-group memory, and rises before
        // the context is made, so the first row sees 1.
        ++function->m_count;
        wxSQLite3FunctionContext context(ctx, true, argc, argv, function->m_count);
        function->Accumulate(context);
    });
}

// SQLite also finalizes an aggregate that had no rows, so Conclude must work without an earlier
// Accumulate.
void wxSQLite3FunctionContext::ExecAggregateFinalize(sqlite3_context* ctx)
{
    RunUserFunction(ctx, [&] {
        auto* function = static_cast<wxSQLite3AggregateFunction*>(sqlite3_user_data(ctx));
        wxSQLite3FunctionContext context(ctx, true, 0, nullptr, function->m_count);
        function->Conclude(context);
    });
}

int wxSQLite3FunctionContext::ExecCommitHook(void* hook)
{
    try
    {
        return static_cast<wxSQLite3Hook*>(hook)->CommitCallback() ? 1 : 0;
    }
    catch (...)
    {
        // A hook that cannot decide does not let the commit through.
        return 1;
    }
}

void wxSQLite3FunctionContext::ExecRollbackHook(void* hook)
{
    // SQLite takes no result from this callback, so there is no way to report an exception; it is
    // dropped. The update hook does the same.
    try
    {
        static_cast<wxSQLite3Hook*>(hook)->RollbackCallback();
    }
    catch (...)
    {
    }
}

void wxSQLite3FunctionContext::ExecUpdateHook(void* hook, int type, const char* database, const char* table,
    sqlite3_int64 rowid)
{
    try
    {
        static_cast<wxSQLite3Hook*>(hook)->UpdateCallback(static_cast<wxSQLite3Hook::wxUpdateType>(type),
            TextOrEmpty(database), TextOrEmpty(table), rowid);
    }
    catch (...)
    {
    }
}

int wxSQLite3FunctionContext::ExecAuthorizer(void* authorizer, int type, const char* arg1, const char* arg2,
    const char* arg3, const char* arg4)
{
    try
    {
        // The answer goes back unchanged, so CheckAction has to give SQLITE_OK, SQLITE_IGNORE or
        // SQLITE_DENY.
        return static_cast<wxSQLite3Authorizer*>(authorizer)->CheckAction(
            static_cast<wxSQLite3Authorizer::wxAuthorizationCode>(type), TextOrEmpty(arg1), TextOrEmpty(arg2),
            TextOrEmpty(arg3), TextOrEmpty(arg4));
    }
    catch (...)
    {
        // An authorizer that fails refuses the statement.
        return SQLITE_DENY;
    }
}
