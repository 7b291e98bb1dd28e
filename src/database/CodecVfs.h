#pragma once
// An encrypting SQLite VFS over the default one, registered once per keyed
// connection. Database files (the main one and every attached one) hold their
// pages encrypted by a `Codec` under the connection's key, page 1 included and
// without reserved bytes; the rollback journal holds the journaled pages
// encrypted the same way under the read key; temporary files (statement
// journals, temporary databases, sorter spills) are encrypted as a stream
// under a random key of their own. WAL and memory mapping are not offered.
#include "database/Codec.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Varmel {
namespace Misc {

class CodecVfs
{
public:
    // Registers a new VFS whose files are encrypted under the key derived
    // from the pass phrase (nKey > 0). The caller holds one reference.
    static CodecVfs* create(const void* key, int nKey);

    // The codec VFS behind `vfs`, or nullptr for any other VFS.
    static CodecVfs* fromVfs(sqlite3_vfs* vfs);

    const char* name() const { return m_name.c_str(); }
    sqlite3_vfs* vfs() { return &m_vfs; }
    sqlite3_vfs* realVfs() const { return m_real; }
    // The keys that every database file of this VFS starts with.
    const Codec& keys() const { return *m_keys; }

    void addRef();
    // Unregisters and frees the VFS when the last reference goes.
    void release();

    // Hands the caller's reference to the connection, which releases it when
    // SQLite closes the connection. On failure the caller keeps it.
    bool anchorTo(sqlite3* db);

    // For the files: the codec of the open database file `dbName`, if any.
    void databaseOpened(const std::string& dbName, const Codec* codec);
    void databaseClosed(const Codec* codec);
    bool copyDatabaseCodec(const std::string& dbName, Codec& into);

    ~CodecVfs();

private:
    CodecVfs(sqlite3_vfs* real, const void* key, int nKey);
    CodecVfs(const CodecVfs&) = delete;
    CodecVfs& operator=(const CodecVfs&) = delete;

    sqlite3_vfs m_vfs;
    sqlite3_vfs* m_real;
    std::string m_name;
    std::unique_ptr<Codec> m_keys;
    std::atomic<int> m_refs;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, const Codec*>> m_databases;
};

} // namespace Misc
} // namespace Varmel
