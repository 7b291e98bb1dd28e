// Registration of the connection's user functions, hooks, collations and
// authorizer, and the collation trampolines.
#include "database/wxSQLite3Database.h"

#include "database/wxSQLite3Errors.h"

using wxSQLite3Detail::ThrowSqliteError;

bool wxSQLite3Database::CreateFunction(const std::string& funcName, int argCount, wxSQLite3ScalarFunction& function)
{
    CheckDatabase();
    return sqlite3_create_function(m_db, funcName.c_str(), argCount, SQLITE_UTF8, &function,
               &wxSQLite3FunctionContext::ExecScalarFunction, nullptr, nullptr) == SQLITE_OK;
}

bool wxSQLite3Database::CreateFunction(const std::string& funcName, int argCount,
    wxSQLite3AggregateFunction& function)
{
    CheckDatabase();
    return sqlite3_create_function(m_db, funcName.c_str(), argCount, SQLITE_UTF8, &function, nullptr,
               &wxSQLite3FunctionContext::ExecAggregateStep, &wxSQLite3FunctionContext::ExecAggregateFinalize)
        == SQLITE_OK;
}

bool wxSQLite3Database::SetAuthorizer(wxSQLite3Authorizer& authorizer)
{
    CheckDatabase();
    return sqlite3_set_authorizer(m_db, &wxSQLite3FunctionContext::ExecAuthorizer, &authorizer) == SQLITE_OK;
}

void wxSQLite3Database::SetCommitHook(wxSQLite3Hook* commitHook)
{
    CheckDatabase();
    if (commitHook != nullptr)
        sqlite3_commit_hook(m_db, &wxSQLite3FunctionContext::ExecCommitHook, commitHook);
    else
        sqlite3_commit_hook(m_db, nullptr, nullptr);
}

void wxSQLite3Database::SetRollbackHook(wxSQLite3Hook* rollbackHook)
{
    CheckDatabase();
    if (rollbackHook != nullptr)
        sqlite3_rollback_hook(m_db, &wxSQLite3FunctionContext::ExecRollbackHook, rollbackHook);
    else
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
}

void wxSQLite3Database::SetUpdateHook(wxSQLite3Hook* updateHook)
{
    CheckDatabase();
    if (updateHook != nullptr)
        sqlite3_update_hook(m_db, &wxSQLite3FunctionContext::ExecUpdateHook, updateHook);
    else
        sqlite3_update_hook(m_db, nullptr, nullptr);
}

void wxSQLite3Database::SetCollation(const std::string& name, wxSQLite3Collation* collation)
{
    CheckDatabase();
    sqlite3_create_collation(m_db, name.c_str(), SQLITE_UTF8, collation,
        collation != nullptr ? &wxSQLite3Database::ExecComparisonWithCollation : nullptr);
}

void wxSQLite3Database::SetCollationNeededCallback()
{
    CheckDatabase();
    const int rc = sqlite3_collation_needed(m_db, this, &wxSQLite3Database::ExecCollationNeeded);
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
}

void wxSQLite3Database::SetNeededCollation(const std::string& /*collationName*/)
{
}

void wxSQLite3Database::ExecCollationNeeded(void* db, sqlite3* /*handle*/, int /*textRep*/,
    const char* collationName)
{
    try
    {
        static_cast<wxSQLite3Database*>(db)->SetNeededCollation(collationName != nullptr ? collationName : "");
    }
    catch (...)
    {
        // The statement then fails for want of the collation.
    }
}

int wxSQLite3Database::ExecComparisonWithCollation(void* collation, int len1, const void* text1, int len2,
    const void* text2)
{
    try
    {
        const std::string first(static_cast<const char*>(text1), static_cast<size_t>(len1));
        const std::string second(static_cast<const char*>(text2), static_cast<size_t>(len2));
        return static_cast<wxSQLite3Collation*>(collation)->Compare(first, second);
    }
    catch (...)
    {
        return 0;
    }
}
