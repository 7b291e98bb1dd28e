#pragma once
// Page encryption for SQLite connections. The system's SQLite has no codec
// interface, so a keyed connection is opened through an encrypting VFS that
// holds the connection's keys; an empty key opens through the default VFS and
// gives a plain database file.
#include <sqlite3.h>

namespace Varmel {
namespace Misc {

// Opens `filename` like sqlite3_open_v2. With nKey > 0 every page is encrypted
// under `key`; attached databases of the connection share the keys.
int codecOpen(const char* filename, sqlite3** ppDb, int flags, const void* key, int nKey);

// Re-encrypts the main database of *ppDb under a new key (nKey == 0: decrypts).
// The connection may be replaced by a new one on the same file; on failure the
// old file, key and connection stay as they were. Returns an SQLite result code.
// A replaced connection starts bare: user functions, hooks, collations, the
// authorizer and attached databases of the old one are gone, and statements
// prepared before the call still belong to the old connection, so finish them
// first and register again afterwards.
int codecRekey(sqlite3** ppDb, const void* key, int nKey);

// True when the main database of `db` is encrypted.
bool codecIsEncrypted(sqlite3* db);

} // namespace Misc
} // namespace Varmel
