/*
 * Opens, re-keys and closes one SQLite connection and runs SQL text on it. Open sets m_db only
 * after the codec and SQLite have both accepted the file, and a null m_db stands for a closed
 * connection. Queries go through Prepare, which checks the connection and compiles one statement,
 * while ExecuteUpdate hands the whole text to sqlite3_exec. The string and buffer overloads end in
 * the const char* ones. m_registrations holds what ReKey has to put on a replacement connection,
 * and Close empties it.
 */
#include "database/wxSQLite3Database.h"

#include "database/CodecHooks.h"
#include "database/PrivateFile.h"
#include "database/wxSQLite3Errors.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using wxSQLite3Detail::ThrowSqliteError;
using wxSQLite3Detail::ThrowWrapperError;

namespace {

const int kDefaultBusyTimeoutMs = 60000;

// Databases hold account settings: folders made for them and the file itself
// are readable by the owner only. SQLite gives its journals the mode of the
// database file. Returns true when this call created the file.
bool CreatePrivateFile(const std::string& path)
{
    // These names are not plain paths: an in-memory database has no file, and a URI is left for
    // SQLite to parse.
    if (path.empty() || path == ":memory:" || path.compare(0, 5, "file:") == 0)
        return false;

    // Starts at index 1 to pass over a leading slash: "/a/b/c.db" makes "/a" and then "/a/b", a
    // bare "c.db" makes no folder. mkdir makes one level at a time, so parents come first.
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
    {
        // An error here (a parent that is a file, no permission) surfaces as
        // SQLite's own open error below.
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            break;
    }

    return Varmel::Misc::createPrivateFile(path);
}

// Closes a prepared statement on every way out of a scope.
class StatementGuard
{
public:
    explicit StatementGuard(sqlite3_stmt* stmt)
        : m_stmt(stmt)
    {
    }
    ~StatementGuard() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same statement twice.
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt;
};

// Makes LIKE take the text literally: "my_table" becomes "my\_table", which no longer matches
// "myXtable". The backslash is escaped as well because TableExists declares it as the escape
// character.
std::string EscapeLike(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        if (c == '\\' || c == '%' || c == '_')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// An embedded quote is doubled, so that it cannot end the identifier early: a"b becomes "a""b".
std::string QuoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

wxSQLite3Database::wxSQLite3Database()
    : m_db(nullptr)
    , m_busyTimeoutMs(kDefaultBusyTimeoutMs)
    , m_isEncrypted(false)
{
}

wxSQLite3Database::~wxSQLite3Database()
{
    Close();
}

void wxSQLite3Database::Open(const std::string& fileName, const std::string& key)
{
    // Comes first, so a failed open leaves the object closed and not on its former file.
    Close();
    // The file has to exist before SQLite opens it; otherwise SQLite would create it with its own
    // default permissions.
    const bool created = CreatePrivateFile(fileName);

    sqlite3* db = nullptr;
    std::string message;
    int rc = Varmel::Misc::codecOpen(fileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
        key.data(), static_cast<int>(key.size()), &message);
    if (rc == SQLITE_OK)
    {
        rc = sqlite3_extended_result_codes(db, 1);
        if (rc != SQLITE_OK)
            message = sqlite3_errmsg(db);
    }
    if (rc != SQLITE_OK)
    {
        // db can be open even though rc is an error, for instance when
        // sqlite3_extended_result_codes failed; a null handle is ignored. The message was copied
        // earlier because it belongs to the handle. A file that existed before this call is not
        // removed.
        sqlite3_close_v2(db);
        if (created)
            ::unlink(fileName.c_str());
        throw wxSQLite3Exception(rc, message);
    }

    m_db = db;
    m_isEncrypted = !key.empty();
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void wxSQLite3Database::Close()
{
    if (m_db == nullptr)
        return;
    // Statements still held by result sets keep the connection alive until
    // they are finalized instead of leaking it.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_isEncrypted = false;
    m_registrations = Registrations();
}

void wxSQLite3Database::ReKey(const std::string& newKey)
{
    CheckDatabase();
    // The old handle tells the outcomes apart afterwards: a null m_db means the connection is
    // gone, the same pointer that it was kept, and another pointer that a new connection took its
    // place.
    sqlite3* before = m_db;
    // The statements that the engine runs for a re-key are not the program's
    // to vet; the authorizer is lifted for their time.
    if (m_registrations.authorizer != nullptr)
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
    const int rc = Varmel::Misc::codecRekey(&m_db, newKey.data(), static_cast<int>(newKey.size()));
    if (m_db == nullptr)
    {
        // The engine closed the connection after the file went over to the new key.
        m_isEncrypted = false;
        m_registrations = Registrations();
        // No handle is left to ask for a message, so the text comes from the code alone.
        throw wxSQLite3Exception(rc,
            std::string("the database file is under the new key, but it could not be opened again: ")
                + sqlite3_errstr(rc));
    }
    if (m_db == before)
    {
        // Put back ahead of the error check, so the authorizer is in force again even when the
        // re-key failed and the exception leaves this method.
        if (m_registrations.authorizer != nullptr)
            sqlite3_set_authorizer(m_db, &wxSQLite3FunctionContext::ExecAuthorizer, m_registrations.authorizer);
        if (rc != SQLITE_OK)
            ThrowSqliteError(rc, m_db);
        m_isEncrypted = !newKey.empty();
        return;
    }
    m_isEncrypted = !newKey.empty();
    // The new handle has SQLite's defaults, so the settings made by Open are repeated here.
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
    if (!RegisterAgain())
    {
        // Going on without an authorizer or a hook that the program relies
        // on would be worse than going on without the connection.
        const std::string message = sqlite3_errmsg(m_db);
        // Message and code are both read before Close gives up the handle they come from.
        const int code = sqlite3_errcode(m_db);
        Close();
        throw wxSQLite3Exception(code != SQLITE_OK ? code : SQLITE_ERROR,
            "the database file is under the new key, but its callbacks could not be registered again: " + message);
    }
}

void wxSQLite3Database::Begin(wxSQLite3TransactionType transactionType)
{
    switch (transactionType)
    {
    case WXSQLITE_TRANSACTION_DEFERRED:
        ExecuteUpdate("begin deferred transaction");
        break;
    case WXSQLITE_TRANSACTION_IMMEDIATE:
        ExecuteUpdate("begin immediate transaction");
        break;
    case WXSQLITE_TRANSACTION_EXCLUSIVE:
        ExecuteUpdate("begin exclusive transaction");
        break;
    // SQLite treats a plain BEGIN as deferred.
    default:
        ExecuteUpdate("begin transaction");
        break;
    }
}

void wxSQLite3Database::Commit()
{
    ExecuteUpdate("commit transaction");
}

void wxSQLite3Database::Rollback()
{
    ExecuteUpdate("rollback transaction");
}

int wxSQLite3Database::ExecuteUpdate(const std::string& sql)
{
    return ExecuteUpdate(sql.c_str());
}

int wxSQLite3Database::ExecuteUpdate(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteUpdate(static_cast<const char*>(sql));
}

int wxSQLite3Database::ExecuteUpdate(const char* sql)
{
    CheckDatabase();
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
    {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw wxSQLite3Exception(rc, message);
    }
    // Statements such as BEGIN or CREATE TABLE do not reset this count; after them it still shows
    // an earlier change.
    return sqlite3_changes(m_db);
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const std::string& sql)
{
    return ExecuteQuery(sql.c_str());
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteQuery(static_cast<const char*>(sql));
}

wxSQLite3ResultSet wxSQLite3Database::ExecuteQuery(const char* sql)
{
    sqlite3_stmt* stmt = Prepare(sql);
    // The first step is taken here, so errors of execution surface in this call and an empty
    // result is known at once.
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return wxSQLite3ResultSet(m_db, stmt, rc == SQLITE_DONE, true, true);
    // No result set owns the statement on this path, so it is finalized here, which also returns
    // the error of the failed step.
    ThrowSqliteError(sqlite3_finalize(stmt), m_db, rc);
}

int wxSQLite3Database::ExecuteScalar(const std::string& sql)
{
    return ExecuteScalar(sql.c_str());
}

int wxSQLite3Database::ExecuteScalar(const wxSQLite3StatementBuffer& sql)
{
    return ExecuteScalar(static_cast<const char*>(sql));
}

int wxSQLite3Database::ExecuteScalar(const char* sql)
{
    wxSQLite3ResultSet result = ExecuteQuery(sql);
    if (result.Eof() || result.GetColumnCount() < 1)
        ThrowWrapperError(wxERRMSG_INVALID_QUERY);
    // strtol stops at the first character that does not belong to a whole number: "12.7" gives 12
    // and "abc" gives 0.
    return static_cast<int>(std::strtol(result.GetAsString(0).c_str(), nullptr, 10));
}

long long wxSQLite3Database::GetLastRowId()
{
    CheckDatabase();
    return sqlite3_last_insert_rowid(m_db);
}

bool wxSQLite3Database::TableExists(const std::string& tableName, const std::string& databaseName)
{
    // SQL takes no bound parameter in place of a database name, so it is quoted into the text; the
    // table name is bound.
    const std::string master =
        databaseName.empty() ? std::string("sqlite_master") : QuoteIdentifier(databaseName) + ".sqlite_master";
    const std::string sql =
        "select count(*) from " + master + " where type='table' and name like ? escape '\\'";

    StatementGuard stmt(Prepare(sql.c_str()));
    const std::string pattern = EscapeLike(tableName);
    int rc = sqlite3_bind_text(stmt.get(), 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxERRMSG_BIND_STR);
    rc = sqlite3_step(stmt.get());
    // count(*) yields a row even when nothing matches, so another code here is an error.
    if (rc != SQLITE_ROW)
        ThrowSqliteError(sqlite3_reset(stmt.get()), m_db, rc);
    return sqlite3_column_int(stmt.get(), 0) > 0;
}

void wxSQLite3Database::CheckDatabase() const
{
    if (m_db == nullptr)
        ThrowWrapperError(wxERRMSG_NODB);
}

// Compiles the first statement and ignores the text after it. The caller owns the result and has
// to finalize it or hand it on.
sqlite3_stmt* wxSQLite3Database::Prepare(const char* sql)
{
    CheckDatabase();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        ThrowSqliteError(rc, m_db);
    // A text of only blanks or comments holds no statement.
    if (stmt == nullptr)
        ThrowWrapperError(wxERRMSG_NOSTMT);
    return stmt;
}
