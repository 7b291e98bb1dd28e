#include "database/CodecHooks.h"

#include "database/CodecVfs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Varmel {
namespace Misc {

namespace {

struct ErrorText
{
    int code;
    const std::string* text;
};

void raiseError(sqlite3_context* ctx, int, sqlite3_value**)
{
    const ErrorText* e = static_cast<const ErrorText*>(sqlite3_user_data(ctx));
    sqlite3_result_error(ctx, e->text->c_str(), -1);
    sqlite3_result_error_code(ctx, e->code);
}

// Leaves `code` and `text` with the connection, where callers read the error
// of every other SQLite call.
int failWith(sqlite3* db, int code, const std::string& text)
{
    ErrorText e{code, &text};
    if (sqlite3_create_function_v2(db, "ferry_codec_error", 0, SQLITE_UTF8, &e, raiseError, nullptr, nullptr,
                                   nullptr) == SQLITE_OK)
    {
        sqlite3_exec(db, "SELECT ferry_codec_error()", nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db, "ferry_codec_error", 0, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
    }
    return code;
}

// Leftovers of an earlier attempt; a missing file is the usual case.
void removeFile(const std::string& path) { std::remove(path.c_str()); }

// The rename of a new database file is durable only once its folder is synced.
void syncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

// The new file replaces the old one, so it starts with the old one's
// permissions (a database may be readable by its owner only).
void createLike(const std::string& path, const std::string& original)
{
    struct stat st;
    if (::stat(original.c_str(), &st) != 0)
        return;
    const mode_t mode = st.st_mode & 07777;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0)
    {
        ::fchmod(fd, mode);
        ::close(fd);
    }
}

bool hasKey(const void* key, int nKey) { return key && nKey > 0; }

// Takes SQLite's message from a failed open and closes its handle.
int failOpen(sqlite3** ppDb, int rc, std::string* error)
{
    sqlite3* db = ppDb ? *ppDb : nullptr;
    if (error)
        *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    if (ppDb)
        *ppDb = nullptr;
    return rc;
}

// Keeps other writers out of the database during a re-key; rolls back the
// (empty) write transaction when it ends.
class WriteLock
{
public:
    explicit WriteLock(sqlite3* db)
        : m_db(db)
        , m_rc(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr))
    {
    }
    ~WriteLock() { end(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    int result() const { return m_rc; }
    void end()
    {
        if (m_rc == SQLITE_OK && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_rc = SQLITE_ABORT;
    }

private:
    sqlite3* m_db;
    int m_rc;
};

// Copies every page of `db`'s main database into a new file at `target`,
// written under `key` (plain when empty). SQLite's backup will not read from
// a connection inside a write transaction, so a second connection through
// the same VFS (and so the same keys) reads the pages. Returns an SQLite code
// and its text.
int copyInto(sqlite3* db, const std::string& source, const std::string& target, const void* key, int nKey,
             std::string& error)
{
    sqlite3_vfs* vfs = nullptr;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs);
    sqlite3* reader = nullptr;
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(source.c_str(), &reader, SQLITE_OPEN_READONLY, vfs ? vfs->zName : nullptr);
    if (rc != SQLITE_OK)
        error = reader ? sqlite3_errmsg(reader) : sqlite3_errstr(rc);
    else
        rc = codecOpen(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, key, nKey, &error);
    if (rc == SQLITE_OK)
    {
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", reader, "main");
        if (backup)
        {
            rc = sqlite3_backup_step(backup, -1);
            const int finish = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finish : rc;
        }
        else
        {
            rc = sqlite3_errcode(dest);
        }
    }
    if (rc != SQLITE_OK && error.empty())
        error = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
    sqlite3_close(reader);
    const int closed = sqlite3_close(dest);
    if (rc == SQLITE_OK && closed != SQLITE_OK)
    {
        rc = closed;
        error = sqlite3_errstr(closed);
    }
    return rc;
}

} // namespace

int codecOpen(const char* filename, sqlite3** ppDb, int flags, const void* key, int nKey, std::string* error)
{
    *ppDb = nullptr;
    if (!hasKey(key, nKey))
    {
        const int rc = sqlite3_open_v2(filename, ppDb, flags, nullptr);
        return rc == SQLITE_OK ? rc : failOpen(ppDb, rc, error);
    }

    CodecVfs* vfs = CodecVfs::create(key, nKey);
    if (!vfs)
        return failOpen(ppDb, SQLITE_NOMEM, error);
    int rc = sqlite3_open_v2(filename, ppDb, flags, vfs->name());
    if (rc == SQLITE_OK && !vfs->anchorTo(*ppDb))
        rc = SQLITE_NOMEM;
    if (rc != SQLITE_OK)
    {
        // Closed first: no handle is left to point at the VFS.
        failOpen(ppDb, rc, error);
        vfs->release();
        return rc;
    }
    // A "vfs=" parameter in a URI file name would bypass the encryption.
    sqlite3_vfs* used = nullptr;
    sqlite3_file_control(*ppDb, "main", SQLITE_FCNTL_VFS_POINTER, &used);
    if (used != vfs->vfs())
    {
        if (error)
            *error = "a keyed database cannot be opened through another VFS";
        sqlite3_close(*ppDb);
        *ppDb = nullptr;
        return SQLITE_CANTOPEN;
    }
    return SQLITE_OK;
}

bool codecIsEncrypted(sqlite3* db)
{
    sqlite3_vfs* vfs = nullptr;
    return db && sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) == SQLITE_OK &&
           CodecVfs::fromVfs(vfs) != nullptr;
}

int codecRekey(sqlite3** ppDb, const void* key, int nKey)
{
    if (!ppDb || !*ppDb)
        return SQLITE_MISUSE;
    sqlite3* db = *ppDb;
    const bool keyed = hasKey(key, nKey);
    const bool encrypted = codecIsEncrypted(db);
    if (!keyed && !encrypted)
        return SQLITE_OK;

    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file)
        return failWith(db, SQLITE_ERROR, "cannot change the key of a database without a file");
    if (sqlite3_db_readonly(db, "main") == 1)
        return failWith(db, SQLITE_READONLY, "attempt to write a readonly database");
    if (!sqlite3_get_autocommit(db))
        return failWith(db, SQLITE_ERROR, "cannot change the key within a transaction");
    const std::string path = file;
    const std::string sibling = path + "-rekey";

    // An encrypted database keeps a rollback journal.
    if (keyed && !encrypted)
    {
        const int rc = sqlite3_exec(db, "PRAGMA main.journal_mode=DELETE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return rc;
    }

    // Nobody may change the database between the copy and the swap.
    WriteLock lock(db);
    if (lock.result() != SQLITE_OK)
        return lock.result();

    removeFile(sibling);
    removeFile(sibling + "-journal");
    createLike(sibling, path);
    std::string error;
    int rc = copyInto(db, path, sibling, keyed ? key : nullptr, keyed ? nKey : 0, error);
    if (rc != SQLITE_OK)
    {
        removeFile(sibling);
        removeFile(sibling + "-journal");
        lock.end();
        return failWith(db, rc, error);
    }
    if (std::rename(sibling.c_str(), path.c_str()) != 0)
    {
        const std::string why = std::strerror(errno);
        removeFile(sibling);
        lock.end();
        return failWith(db, SQLITE_IOERR, "cannot replace the database file: " + why);
    }
    syncFolderOf(path);

    // From here on the file is under the new key, whatever follows. The old
    // connection still holds the replaced file; it ends its transaction
    // before a new connection looks for a journal there, and it closes in
    // any case, so that nothing is written where nobody would read it.
    lock.end();
    sqlite3* fresh = nullptr;
    rc = codecOpen(path.c_str(), &fresh, SQLITE_OPEN_READWRITE, keyed ? key : nullptr, keyed ? nKey : 0);
    if (rc == SQLITE_OK)
    {
        // Another process may already be writing the new file; the
        // connection is sound all the same.
        const int check = sqlite3_exec(fresh, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (check != SQLITE_OK && check != SQLITE_BUSY && check != SQLITE_LOCKED)
        {
            rc = check;
            sqlite3_close(fresh);
            fresh = nullptr;
        }
    }
    sqlite3_close_v2(db);
    *ppDb = fresh;
    return rc;
}

} // namespace Misc
} // namespace Varmel
