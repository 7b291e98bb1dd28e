#pragma once
// Page encryption for SQLite connections. The system's SQLite has no codec
// interface, so a keyed connection is opened through an encrypting VFS that
// holds the connection's keys; an empty key opens through the default VFS and
// gives a plain database file.
#include <sqlite3.h>

#include <string>

namespace Varmel {
namespace Misc {

// Opens `filename` like sqlite3_open_v2, except that a failed open keeps no
// handle: *ppDb is then null and `error` (when given) holds SQLite's message.
// With nKey > 0 every page is encrypted under `key`, attached databases of the
// connection share the keys, and database files it creates are readable by
// the owner only.
int codecOpen(const char* filename, sqlite3** ppDb, int flags, const void* key, int nKey,
              std::string* error = nullptr);

// Re-encrypts the main database of *ppDb under a new key (nKey == 0: decrypts).
// The connection may be replaced by a new one on the same file. Returns an
// SQLite result code:
// - SQLITE_OK: the file is under the new key and *ppDb is usable;
// - another code with *ppDb unchanged: the old file, key and connection stay
//   as they were, and the connection holds the error message;
// - another code with *ppDb null: the file is under the new key, but it could
//   not be opened again; the old connection is closed, since it still reads
//   the replaced file and whatever it wrote would be lost.
// A replaced connection starts bare: user functions, hooks, collations, the
// authorizer and attached databases of the old one are gone, and statements
// prepared before the call still belong to the old connection, so finish them
// first and register again afterwards.
int codecRekey(sqlite3** ppDb, const void* key, int nKey);

// True when the main database of `db` is encrypted.
bool codecIsEncrypted(sqlite3* db);

} // namespace Misc
} // namespace Varmel
