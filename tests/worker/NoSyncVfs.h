/*
 * Wraps the default sqlite3_vfs in a copy of it that replaces opening and deleting, and registers
 * that copy as the new default. Each opened file is a small header with the real file behind it;
 * SQLite calls the header's method table, which forwards to the real file except for syncs. SQLite
 * keeps pointers into the object, so connections opened through it must be closed before it is
 * destroyed.
 */
#pragma once
// SQLite's default file system without its waits for the disk: syncs return
// at once, as on a disk with a write cache that never loses power. While the
// object lives it is the default VFS. For tests that move many records and
// check what the sync does, not what survives a power cut.
#include <sqlite3.h>

#include <cstring>

namespace FerryTest {

class NoSyncVfs
{
public:
    NoSyncVfs() : m_real(sqlite3_vfs_find(nullptr)), m_vfs(*m_real)
    {
        m_vfs.zName = "ferry-nosync";
        m_vfs.pAppData = this;
        // SQLite allocates this many bytes per file, so it must cover both parts: with 8-byte
        // pointers, File takes 8, and a real file of 120 makes 128.
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = open;
        m_vfs.xDelete = remove;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~NoSyncVfs()
    {
        // Registering the old VFS again with 1 makes it the default once more.
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_real, 1);
    }
    // A copy's pAppData would still point to the first object.
    NoSyncVfs(const NoSyncVfs&) = delete;
    NoSyncVfs& operator=(const NoSyncVfs&) = delete;

private:
    // Header of the block SQLite allocates; the real VFS's file starts right after it, at this +
    // 1.
    struct File
    {
        sqlite3_file base;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags)
    {
        NoSyncVfs* self = static_cast<NoSyncVfs*>(vfs->pAppData);
        File* p = reinterpret_cast<File*>(f);
        std::memset(static_cast<void*>(p), 0, sizeof *p);
        // The real VFS gets itself as argument, not the wrapper, whose pAppData is this object.
        const int rc = self->m_real->xOpen(self->m_real, name, p->real(), flags, outFlags);
        if (rc != SQLITE_OK)
        {
            // The header's pMethods is still null here, so SQLite will not call close; a real file
            // that was left with methods has to be closed now.
            if (p->real()->pMethods)
                p->real()->pMethods->xClose(p->real());
            return rc;
        }
        p->base.pMethods = &methods;
        return SQLITE_OK;
    }
    static int remove(sqlite3_vfs* vfs, const char* name, int)
    {
        NoSyncVfs* self = static_cast<NoSyncVfs*>(vfs->pAppData);
        // The 0 replaces the caller's flag that asks for a directory sync after the deletion.
        return self->m_real->xDelete(self->m_real, name, 0);
    }

    // The block belongs to SQLite, so nothing is freed here.
    static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
    static int read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off)
    {
        return real(f)->pMethods->xRead(real(f), buf, amt, off);
    }
    static int write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off)
    {
        return real(f)->pMethods->xWrite(real(f), buf, amt, off);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
    static int sync(sqlite3_file*, int) { return SQLITE_OK; }
    static int fileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
    static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    static int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
    static int checkReservedLock(sqlite3_file* f, int* out)
    {
        return real(f)->pMethods->xCheckReservedLock(real(f), out);
    }
    static int fileControl(sqlite3_file* f, int op, void* arg)
    {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    }
    static int sectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int deviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

    // Version 1: no shared memory (so no WAL) and no memory mapping.
    static constexpr sqlite3_io_methods methods = {
        1, close, read, write, truncate, sync, fileSize, lock, unlock, checkReservedLock, fileControl, sectorSize,
        deviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

    // Declared before m_vfs because the constructor copies *m_real into it.
    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs;
};

} // namespace FerryTest
