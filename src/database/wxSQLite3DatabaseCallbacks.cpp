// Registration of the connection's user functions, hooks, collations and
// authorizer, and the collation trampolines.
#include "database/wxSQLite3Database.h"

#include "database/wxSQLite3Errors.h"

#include <algorithm>

using wxSQLite3Detail::ThrowSqliteError;

namespace {

// SQLite's own comparison of function and collation names.
bool SameName(const std::string& a, const std::string& b)
{
    // ASCII case does not count: "Len" and "LEN" are one name. The records have to be matched the
    // way SQLite matches, or a replaced entry would stay in them and be registered again by a
    // re-key.
    return sqlite3_stricmp(a.c_str(), b.c_str()) == 0;
}

void SetCommitHookOn(sqlite3* db, wxSQLite3Hook* hook)
{
    // The hook object travels as the callback's user data. A null hook passes a null callback,
    // which removes the one in place; the static callback is therefore not installed without an
    // object behind it.
    sqlite3_commit_hook(db, hook != nullptr ? &wxSQLite3FunctionContext::ExecCommitHook : nullptr, hook);
}

void SetRollbackHookOn(sqlite3* db, wxSQLite3Hook* hook)
{
    sqlite3_rollback_hook(db, hook != nullptr ? &wxSQLite3FunctionContext::ExecRollbackHook : nullptr, hook);
}

void SetUpdateHookOn(sqlite3* db, wxSQLite3Hook* hook)
{
    sqlite3_update_hook(db, hook != nullptr ? &wxSQLite3FunctionContext::ExecUpdateHook : nullptr, hook);
}

} // namespace

// One of the entry's two pointers is set, and it decides the kind: SQLite takes a function with a
// plain callback as scalar and one with a step and a final callback as aggregate. The object goes
// along as user data for the static callbacks. An argCount of -1 lets SQLite accept any number of
// arguments.
bool wxSQLite3Database::RegisterFunction(const Registrations::Function& function)
{
    if (function.scalar != nullptr)
    {
        return sqlite3_create_function(m_db, function.name.c_str(), function.argCount, SQLITE_UTF8, function.scalar,
                   &wxSQLite3FunctionContext::ExecScalarFunction, nullptr, nullptr) == SQLITE_OK;
    }
    return sqlite3_create_function(m_db, function.name.c_str(), function.argCount, SQLITE_UTF8, function.aggregate,
               nullptr, &wxSQLite3FunctionContext::ExecAggregateStep, &wxSQLite3FunctionContext::ExecAggregateFinalize)
        == SQLITE_OK;
}

// A null collation passes a null callback, which deletes the collation of that name from the
// connection.
bool wxSQLite3Database::RegisterCollation(const std::string& name, wxSQLite3Collation* collation)
{
    return sqlite3_create_collation(m_db, name.c_str(), SQLITE_UTF8, collation,
               collation != nullptr ? &wxSQLite3Database::ExecComparisonWithCollation : nullptr) == SQLITE_OK;
}

// Replays m_registrations on the connection now in m_db, without changing the records. It stops at
// the first refusal and leaves the connection partly set up; ReKey then reads the error from the
// handle and closes it.
bool wxSQLite3Database::RegisterAgain()
{
    const Registrations& r = m_registrations;
    for (const Registrations::Function& function : r.functions)
    {
        if (!RegisterFunction(function))
            return false;
    }
    for (const auto& collation : r.collations)
    {
        if (!RegisterCollation(collation.first, collation.second))
            return false;
    }
    if (r.collationNeeded
        && sqlite3_collation_needed(m_db, this, &wxSQLite3Database::ExecCollationNeeded) != SQLITE_OK)
        return false;
    // These calls report no failure, and a null hook is harmless on a connection that has none.
    SetCommitHookOn(m_db, r.commitHook);
    SetRollbackHookOn(m_db, r.rollbackHook);
    SetUpdateHookOn(m_db, r.updateHook);
    // The recorded values are those that SQLite had in force after SetLimit, not the ones asked
    // for.
    for (const auto& limit : r.limits)
        sqlite3_limit(m_db, limit.first, limit.second);
    // Without an authorizer there is nothing left that could fail, so the result is true.
    return r.authorizer == nullptr
        || sqlite3_set_authorizer(m_db, &wxSQLite3FunctionContext::ExecAuthorizer, r.authorizer) == SQLITE_OK;
}

bool wxSQLite3Database::AddFunction(const Registrations::Function& entry)
{
    CheckDatabase();
    // The record changes only after SQLite has accepted the function; a refused one leaves the
    // earlier entry for a re-key.
    if (!RegisterFunction(entry))
        return false;
    // A later registration of the same name and argument count replaces the earlier one.
    auto& functions = m_registrations.functions;
    // Name and argument count together form the key: "LEN" with 1 argument replaces "len" with 1,
    // while "len" with 2 arguments stays beside it as an overload.
    functions.erase(std::remove_if(functions.begin(), functions.end(),
                        [&](const Registrations::Function& f) {
                            return f.argCount == entry.argCount && SameName(f.name, entry.name);
                        }),
        functions.end());
    functions.push_back(entry);
    return true;
}

bool wxSQLite3Database::CreateFunction(const std::string& funcName, int argCount, wxSQLite3ScalarFunction& function)
{
    return AddFunction({funcName, argCount, &function, nullptr});
}

bool wxSQLite3Database::CreateFunction(const std::string& funcName, int argCount,
    wxSQLite3AggregateFunction& function)
{
    return AddFunction({funcName, argCount, nullptr, &function});
}

bool wxSQLite3Database::SetAuthorizer(wxSQLite3Authorizer& authorizer)
{
    CheckDatabase();
    if (sqlite3_set_authorizer(m_db, &wxSQLite3FunctionContext::ExecAuthorizer, &authorizer) != SQLITE_OK)
        return false;
    // Only the address is kept, for ReKey to lift the authorizer and put it back.
    m_registrations.authorizer = &authorizer;
    return true;
}

void wxSQLite3Database::SetCommitHook(wxSQLite3Hook* commitHook)
{
    CheckDatabase();
    SetCommitHookOn(m_db, commitHook);
    // A null is recorded too, so a removed hook does not come back after a re-key.
    m_registrations.commitHook = commitHook;
}

void wxSQLite3Database::SetRollbackHook(wxSQLite3Hook* rollbackHook)
{
    CheckDatabase();
    SetRollbackHookOn(m_db, rollbackHook);
    m_registrations.rollbackHook = rollbackHook;
}

void wxSQLite3Database::SetUpdateHook(wxSQLite3Hook* updateHook)
{
    CheckDatabase();
    SetUpdateHookOn(m_db, updateHook);
    m_registrations.updateHook = updateHook;
}

void wxSQLite3Database::SetCollation(const std::string& name, wxSQLite3Collation* collation)
{
    CheckDatabase();
    // The records below follow only a change that SQLite has made, so a re-key does not replay a
    // refused collation.
    if (!RegisterCollation(name, collation))
        return;
    auto& collations = m_registrations.collations;
    collations.erase(std::remove_if(collations.begin(), collations.end(),
                         [&](const std::pair<std::string, wxSQLite3Collation*>& c) { return SameName(c.first, name); }),
        collations.end());
    // A removed collation needs no entry, since a new connection does not have it in the first
    // place.
    if (collation != nullptr)
        collations.emplace_back(name, collation);
}

void wxSQLite3Database::SetCollationNeededCallback()
{
    CheckDatabase();
    // this is the user data that ExecCollationNeeded casts back, so the call reaches a derived
    // class's SetNeededCollation. The pointer has to stay valid as long as the connection.
    const int rc = sqlite3_collation_needed(m_db, this, &wxSQLite3Database::ExecCollationNeeded);
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
    m_registrations.collationNeeded = true;
}

void wxSQLite3Database::SetNeededCollation(const std::string& /*collationName*/)
{
}

// Called by SQLite while it compiles a statement. An exception must not pass through SQLite's C
// code, so it ends here.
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
        // SQLite gives lengths in bytes and no terminating zero, so the strings are built from the
        // lengths; embedded zero bytes are kept.
        const std::string first(static_cast<const char*>(text1), static_cast<size_t>(len1));
        const std::string second(static_cast<const char*>(text2), static_cast<size_t>(len2));
        return static_cast<wxSQLite3Collation*>(collation)->Compare(first, second);
    }
    catch (...)
    {
        // A comparison has no way to report an error to SQLite; 0 makes the two texts count as
        // equal.
        return 0;
    }
}
