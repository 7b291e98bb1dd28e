// The connection's statements, snapshots, limits and engine-wide settings.
#include "database/wxSQLite3Database.h"

#include "database/wxSQLite3Errors.h"

#include <algorithm>
#include <iterator>

using wxSQLite3Detail::ThrowSqliteError;
using wxSQLite3Detail::ThrowWrapperError;

// These constants are fixed here and returned by the Has... methods without a call to SQLite.
const bool wxSQLite3Database::ms_hasEncryptionSupport = true;
const bool wxSQLite3Database::ms_hasMetaDataSupport = true;
const bool wxSQLite3Database::ms_hasLoadExtSupport = true;
const bool wxSQLite3Database::ms_hasIncrementalBlobSupport = true;
// One value for the whole process, not for a connection; it follows the last SetSharedCache that
// succeeded.
bool wxSQLite3Database::ms_sharedCacheEnabled = false;

namespace {

// Indexed by limit id, from SQLITE_LIMIT_LENGTH at 0 to SQLITE_LIMIT_VARIABLE_NUMBER at 9. The
// length of the table is also the bound in IsKnownLimit, so a new id is refused until its name is
// added.
const char* const kLimitNames[] = {
    "SQLITE_LIMIT_LENGTH",
    "SQLITE_LIMIT_SQL_LENGTH",
    "SQLITE_LIMIT_COLUMN",
    "SQLITE_LIMIT_EXPR_DEPTH",
    "SQLITE_LIMIT_COMPOUND_SELECT",
    "SQLITE_LIMIT_VDBE_OP",
    "SQLITE_LIMIT_FUNCTION_ARG",
    "SQLITE_LIMIT_ATTACHED",
    "SQLITE_LIMIT_LIKE_PATTERN_LENGTH",
    "SQLITE_LIMIT_VARIABLE_NUMBER",
};

// Guards both the table read and the calls to sqlite3_limit: 9 passes, -1 and 10 do not.
bool IsKnownLimit(int id)
{
    return id >= 0 && id < static_cast<int>(std::size(kLimitNames));
}

} // namespace

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const std::string& sql)
{
    return PrepareStatement(sql.c_str());
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const wxSQLite3StatementBuffer& sql)
{
    return PrepareStatement(static_cast<const char*>(sql));
}

wxSQLite3Statement wxSQLite3Database::PrepareStatement(const char* sql)
{
    // Unlike ExecuteQuery this takes no step, so parameters can still be bound before the
    // statement runs. Prepare throws for a text without a statement, so stmt is not null
    // afterwards.
    sqlite3_stmt* stmt = Prepare(sql);
    return wxSQLite3Statement(m_db, stmt);
}

wxSQLite3Table wxSQLite3Database::GetTable(const std::string& sql)
{
    return GetTable(sql.c_str());
}

wxSQLite3Table wxSQLite3Database::GetTable(const wxSQLite3StatementBuffer& sql)
{
    return GetTable(static_cast<const char*>(sql));
}

wxSQLite3Table wxSQLite3Database::GetTable(const char* sql)
{
    CheckDatabase();
    char** results = nullptr;
    int rows = 0;
    int cols = 0;
    char* error = nullptr;
    const int rc = sqlite3_get_table(m_db, sql, &results, &rows, &cols, &error);
    // On failure SQLite has released the rows it had gathered, so only the message is left to
    // free, after it has been copied.
    if (rc != SQLITE_OK)
    {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw wxSQLite3Exception(rc, message);
    }
    // results is one flat array with the column names ahead of the values: 2 rows of 3 columns
    // make 9 entries, the first 3 of them names. It is not freed here, because the table object is
    // built on it.
    return wxSQLite3Table(results, rows, cols);
}

bool wxSQLite3Database::GetAutoCommit()
{
    CheckDatabase();
    // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, also when an
    // error rolls the transaction back by itself.
    return sqlite3_get_autocommit(m_db) != 0;
}

void wxSQLite3Database::Interrupt()
{
    CheckDatabase();
    // With no statement running this has no effect on later ones.
    sqlite3_interrupt(m_db);
}

void wxSQLite3Database::SetBusyTimeout(int milliseconds)
{
    CheckDatabase();
    // Stored as well as set, because Open and ReKey apply the stored value to their new handles.
    // Zero or a negative value turns waiting off, so a locked database fails at once.
    m_busyTimeoutMs = milliseconds;
    sqlite3_busy_timeout(m_db, milliseconds);
}

bool wxSQLite3Database::CheckSyntax(const std::string& sql)
{
    return CheckSyntax(sql.c_str());
}

bool wxSQLite3Database::CheckSyntax(const wxSQLite3StatementBuffer& sql)
{
    return CheckSyntax(static_cast<const char*>(sql));
}

bool wxSQLite3Database::CheckSyntax(const char* sql)
{
    // sqlite3_complete looks only at tokens and does not parse: "selec 1;" passes, while "select
    // 1" without its semicolon does not.
    return sql != nullptr && sqlite3_complete(sql) != 0;
}

// SQLite's answers go into locals first, so the caller's variables stay untouched when the lookup
// throws. A null output pointer means that the caller does not want that detail.
void wxSQLite3Database::GetMetaData(const std::string& databaseName, const std::string& tableName,
    const std::string& columnName, std::string* dataType, std::string* collation, bool* notNull, bool* primaryKey,
    bool* autoIncrement)
{
    CheckDatabase();
    const char* declaredType = nullptr;
    const char* collationName = nullptr;
    int isNotNull = 0;
    int isPrimaryKey = 0;
    int isAutoIncrement = 0;
    const int rc = sqlite3_table_column_metadata(m_db, databaseName.empty() ? nullptr : databaseName.c_str(),
        tableName.c_str(), columnName.c_str(), &declaredType, &collationName, &isNotNull, &isPrimaryKey,
        &isAutoIncrement);
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
    // The two texts belong to SQLite, so they are copied into the caller's strings. A column
    // declared without a type has a null one, which becomes "".
    if (dataType != nullptr)
        *dataType = declaredType != nullptr ? declaredType : "";
    if (collation != nullptr)
        *collation = collationName != nullptr ? collationName : "";
    if (notNull != nullptr)
        *notNull = isNotNull != 0;
    if (primaryKey != nullptr)
        *primaryKey = isPrimaryKey != 0;
    if (autoIncrement != nullptr)
        *autoIncrement = isAutoIncrement != 0;
}

void wxSQLite3Database::LoadExtension(const std::string& fileName, const std::string& entryPoint)
{
    CheckDatabase();
    char* error = nullptr;
    // A null entry point makes SQLite pick the name itself. Loading is off by default in SQLite,
    // so EnableLoadExtension(true) has to come first.
    const int rc = sqlite3_load_extension(m_db, fileName.c_str(), entryPoint.empty() ? nullptr : entryPoint.c_str(),
        &error);
    if (rc != SQLITE_OK)
    {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw wxSQLite3Exception(rc, message);
    }
}

void wxSQLite3Database::EnableLoadExtension(bool enable)
{
    CheckDatabase();
    const int rc = sqlite3_enable_load_extension(m_db, enable ? 1 : 0);
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
}

int wxSQLite3Database::GetLimit(wxSQLite3LimitType id)
{
    CheckDatabase();
    if (!IsKnownLimit(id))
        return -1;
    // A negative value makes sqlite3_limit report the limit without changing it.
    return sqlite3_limit(m_db, id, -1);
}

int wxSQLite3Database::SetLimit(wxSQLite3LimitType id, int newValue)
{
    CheckDatabase();
    // Here -1 means that the id is unknown and nothing was set.
    if (!IsKnownLimit(id))
        return -1;
    const int previous = sqlite3_limit(m_db, id, newValue);
    if (newValue >= 0)
    {
        // SQLite caps the value at its own maximum; a re-key sets the same again.
        auto& limits = m_registrations.limits;
        // Drops the earlier entry for this id, so the list holds one value for each limit.
        limits.erase(std::remove_if(limits.begin(), limits.end(),
                         [id](const std::pair<int, int>& limit) { return limit.first == id; }),
            limits.end());
        // Reads back what is in force: if 50 was asked for and SQLite's maximum is 10, then 10 is
        // recorded.
        limits.emplace_back(id, sqlite3_limit(m_db, id, -1));
    }
    return previous;
}

std::string wxSQLite3Database::LimitTypeToString(wxSQLite3LimitType type)
{
    // The check comes before the index, so a value cast from outside the table gives "Unknown".
    return IsKnownLimit(type) ? kLimitNames[type] : "Unknown";
}

std::string wxSQLite3Database::GetVersion()
{
    return sqlite3_libversion();
}

void wxSQLite3Database::SetSharedCache(bool enable)
{
    // Applies to connections opened afterwards; those already open keep their mode.
    const int rc = sqlite3_enable_shared_cache(enable ? 1 : 0);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_SHARED_CACHE);
    ms_sharedCacheEnabled = enable;
}

void wxSQLite3Database::InitializeSQLite()
{
    // SQLite also does this by itself on first use; a repeated call does nothing.
    const int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_INITIALIZE);
}

void wxSQLite3Database::ShutdownSQLite()
{
    // Connections have to be closed before this call, since it releases what the engine holds for
    // the whole process.
    const int rc = sqlite3_shutdown();
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_SHUTDOWN);
}
