#pragma once
// SQLite's default file system with chosen faults. While the object lives it
// is the default VFS, so plain connections and the encrypting VFS of keyed
// connections (which sits on the default one) meet the faults alike.
#include <sqlite3.h>

#include <cstring>
#include <string>

namespace FerryTest {

class FaultyVfs
{
public:
    FaultyVfs()
        : m_real(sqlite3_vfs_find(nullptr))
        , m_vfs(*m_real)
    {
        m_vfs.zName = "ferry-faulty";
        m_vfs.pAppData = this;
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~FaultyVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_real, 1);
    }
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    // Opening this database file again for reading and writing, without
    // creating it, fails with SQLITE_CANTOPEN (a reopen after a rename).
    std::string refuseReopenOf;
    // Writes that would make this file longer than `fullAt` bytes fail with
    // SQLITE_FULL, as on a full disk.
    std::string fillUp;
    sqlite3_int64 fullAt = 0;

    // Syncs return at once, as on a disk with a write cache that never loses
    // power: for tests that move many records and look at what the sync does,
    // not at what survives a power cut.
    bool skipSync = false;

    int refusedOpens = 0;
    int failedWrites = 0;

private:
    struct File
    {
        sqlite3_file base;
        FaultyVfs* owner;
        bool fills;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* real(sqlite3_file* f) { return file(f)->real(); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags)
    {
        FaultyVfs* self = static_cast<FaultyVfs*>(vfs->pAppData);
        File* p = file(f);
        std::memset(static_cast<void*>(p), 0, sizeof *p);
        const std::string path = name ? name : "";
        if (!path.empty() && path == self->refuseReopenOf && (flags & SQLITE_OPEN_MAIN_DB) &&
            (flags & SQLITE_OPEN_READWRITE) && !(flags & SQLITE_OPEN_CREATE))
        {
            ++self->refusedOpens;
            return SQLITE_CANTOPEN;
        }
        const int rc = self->m_real->xOpen(self->m_real, name, p->real(), flags, outFlags);
        if (rc != SQLITE_OK)
        {
            if (p->real()->pMethods)
                p->real()->pMethods->xClose(p->real());
            return rc;
        }
        p->owner = self;
        p->fills = !path.empty() && path == self->fillUp;
        p->base.pMethods = &methods;
        return SQLITE_OK;
    }

    static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
    static int read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off)
    {
        return real(f)->pMethods->xRead(real(f), buf, amt, off);
    }
    static int write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off)
    {
        File* p = file(f);
        if (p->fills && off + amt > p->owner->fullAt)
        {
            ++p->owner->failedWrites;
            return SQLITE_FULL;
        }
        return real(f)->pMethods->xWrite(real(f), buf, amt, off);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
    static int sync(sqlite3_file* f, int flags)
    {
        return file(f)->owner->skipSync ? SQLITE_OK : real(f)->pMethods->xSync(real(f), flags);
    }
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
    static int shmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
    {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    }
    static int shmLock(sqlite3_file* f, int offset, int n, int flags)
    {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int shmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }

    // Version 2: no memory mapping, which would bypass xWrite.
    static constexpr sqlite3_io_methods methods = {
        2, close, read, write, truncate, sync, fileSize, lock, unlock, checkReservedLock, fileControl, sectorSize,
        deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap, nullptr, nullptr};

    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs;
};

} // namespace FerryTest
