#include "database/CodecVfs.h"

#include "database/PrivateFile.h"
#include "database/Rijndael.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Varmel {
namespace Misc {

namespace {

const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
const char journalSuffix[] = "-journal";
// Every page size is at least this, so a read that ends inside it lies in page 1.
const int minPageSize = 512;

bool isPageSize(int n) { return n >= minPageSize && n <= Codec::MaxPageSize && (n & (n - 1)) == 0; }

// The page that holds SQLite's lock bytes at offset 1 GiB; SQLite never
// stores it, and the journal uses its number to mark a super-journal name.
std::uint32_t lockBytePage(int pageSize) { return 0x40000000u / static_cast<std::uint32_t>(pageSize) + 1; }

int pageSizeOfHeader(const unsigned char* page, int valid)
{
    if (valid < 18 || std::memcmp(page, magic, sizeof magic) != 0)
        return 0;
    const int size = (page[16] << 8) | (page[17] << 16); // 1 stands for 65536
    return isPageSize(size) ? size : 0;
}

// The start of page 1 that a read of its header takes: the 100-byte header,
// in whole cipher blocks.
const int headerCacheBytes = 112;

enum class Kind
{
    Database,
    Journal,
    Temporary,
    Plain
};

// Temporary files live only as long as their handle; a random key that dies
// with the handle keeps them unreadable on disk without any key management.
struct TempStream
{
    Rijndael aes;
    std::vector<unsigned char> scratch;
};

// SQLite allocates szOsFile bytes per file: this header, then the real file.
struct CodecFile
{
    sqlite3_file base;
    CodecVfs* owner;
    Kind kind;
    Codec* codec;      // Database and Journal
    int pageSize;      // Database: from its header, 0 while unknown
    sqlite3_int64 pgnoOffset; // Journal: where the last 4-byte field was read or written
    std::uint32_t pgno;       // and its value, the number of the page record that follows
    sqlite3_int64 checksumOffset; // Journal: the checksum field of the last page record passed
    std::uint32_t checksumDelta;  // and what to add to it on its way
    TempStream* stream; // Temporary
    // Database: the leading bytes of page 1 as last read, in both forms.
    // SQLite reads its change counter there at the start of every read
    // transaction; the same stored bytes need no second decryption.
    int headerLength;
    unsigned char headerStored[headerCacheBytes];
    unsigned char headerPlain[headerCacheBytes];

    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    int realRead(void* buf, int amt, sqlite3_int64 off) { return real()->pMethods->xRead(real(), buf, amt, off); }
    int realWrite(const void* buf, int amt, sqlite3_int64 off)
    {
        return real()->pMethods->xWrite(real(), buf, amt, off);
    }
    // How many bytes of a read were in the file; the rest SQLite wants as zeros.
    int validBytes(int rc, int amt, sqlite3_int64 off)
    {
        if (rc != SQLITE_IOERR_SHORT_READ)
            return amt;
        sqlite3_int64 size = 0;
        if (real()->pMethods->xFileSize(real(), &size) != SQLITE_OK)
            return 0;
        return static_cast<int>(std::max<sqlite3_int64>(0, std::min<sqlite3_int64>(amt, size - off)));
    }
};

CodecFile* codecFile(sqlite3_file* f) { return reinterpret_cast<CodecFile*>(f); }

// Decrypts the whole blocks that the file held; whatever followed them is
// not page data and reads as zeros.
void decryptRead(Codec& codec, std::uint32_t pgno, unsigned char* buf, int len, int valid)
{
    const int whole = valid & ~15;
    codec.Decrypt(static_cast<int>(pgno), buf, whole);
    std::memset(buf + whole, 0, len - whole);
}

// ---- database files -------------------------------------------------------

int databaseRead(CodecFile* p, unsigned char* buf, int amt, sqlite3_int64 off);

int knownPageSize(CodecFile* p)
{
    if (p->pageSize)
        return p->pageSize;
    // The first two blocks decrypt alike whatever the page size, since page
    // keys and vectors depend on the page number only.
    unsigned char head[32];
    const int rc = p->realRead(head, sizeof head, 0);
    if (rc == SQLITE_OK)
    {
        p->codec->Decrypt(1, head, sizeof head);
        p->pageSize = pageSizeOfHeader(head, sizeof head);
    }
    return p->pageSize;
}

int databasePieceRead(CodecFile* p, unsigned char* buf, int amt, sqlite3_int64 off)
{
    // CBC decrypts a page's leading blocks without the rest of the page, so
    // a piece of a page costs only the blocks up to its end.
    const int pageSize = off + amt <= minPageSize ? minPageSize : knownPageSize(p);
    if (!pageSize)
        return SQLITE_IOERR_READ;
    const sqlite3_int64 start = off / pageSize * pageSize;
    if (off + amt > start + pageSize)
        return SQLITE_IOERR_READ;
    const int len = static_cast<int>((off + amt - start + 15) & ~15);
    unsigned char* page = p->codec->PageBuffer();
    int rc = p->realRead(page, len, start);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    const int valid = p->validBytes(rc, len, start);
    const bool header = start == 0 && valid == len && len <= headerCacheBytes;
    if (header && len <= p->headerLength && std::memcmp(page, p->headerStored, len) == 0)
    {
        // CBC: the leading blocks decrypt from themselves alone.
        std::memcpy(buf, p->headerPlain + off, amt);
        return SQLITE_OK;
    }
    if (header)
        std::memcpy(p->headerStored, page, len);
    decryptRead(*p->codec, static_cast<std::uint32_t>(start / pageSize + 1), page, len, valid);
    if (header)
    {
        std::memcpy(p->headerPlain, page, len);
        p->headerLength = len;
    }
    if (start == 0 && pageSizeOfHeader(page, valid))
        p->pageSize = pageSizeOfHeader(page, valid);
    std::memcpy(buf, page + (off - start), amt);
    return valid < off + amt - start ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int databaseRead(CodecFile* p, unsigned char* buf, int amt, sqlite3_int64 off)
{
    if (!p->codec->m_hasReadKey)
        return p->realRead(buf, amt, off);
    if (!isPageSize(amt) || off % amt != 0)
        return databasePieceRead(p, buf, amt, off);
    const int rc = p->realRead(buf, amt, off);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    const int valid = p->validBytes(rc, amt, off);
    decryptRead(*p->codec, static_cast<std::uint32_t>(off / amt + 1), buf, amt, valid);
    if (off == 0 && pageSizeOfHeader(buf, valid))
        p->pageSize = pageSizeOfHeader(buf, valid);
    return rc;
}

int databaseWrite(CodecFile* p, const unsigned char* buf, int amt, sqlite3_int64 off)
{
    if (!p->codec->m_hasWriteKey)
        return p->realWrite(buf, amt, off);
    if (isPageSize(amt) && off % amt == 0)
    {
        // A page must be written in the page size that its file is read with,
        // or its number and key would differ on the way back. SQLite writes
        // other sizes only when copying between page sizes, which an
        // encrypted file cannot follow; refusing keeps the old file.
        const int headerSize = off == 0 ? pageSizeOfHeader(buf, amt) : 0;
        const int expected = off == 0 ? headerSize : p->pageSize;
        if (expected && expected != amt)
            return SQLITE_IOERR_WRITE;
        if (headerSize)
            p->pageSize = headerSize;
        // Encrypted on its way into the page buffer: SQLite's copy stays clear.
        unsigned char* page = p->codec->PageBuffer();
        p->codec->AES(static_cast<int>(off / amt + 1), true, p->codec->m_writeKey, buf, amt, page);
        return p->realWrite(page, amt, off);
    }
    // A piece of a page: the whole page is read, changed and written again.
    const int pageSize = knownPageSize(p);
    if (!pageSize)
        return SQLITE_IOERR_WRITE;
    const sqlite3_int64 start = off / pageSize * pageSize;
    if (off + amt > start + pageSize)
        return SQLITE_IOERR_WRITE;
    std::vector<unsigned char> page(pageSize);
    const int rc = databaseRead(p, page.data(), pageSize, start);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    std::memcpy(page.data() + (off - start), buf, amt);
    return databaseWrite(p, page.data(), pageSize, start);
}

// ---- the rollback journal -------------------------------------------------
//
// A journal is a header (plain) followed by records of a 4-byte page number,
// the page and a 4-byte checksum. Headers start on sector boundaries and
// records are 8 bytes longer than a page, so page data, and nothing else of
// page size, starts 4 bytes past a multiple of 8.
//
// SQLite's checksum samples the page it journals, which is the clear text.
// On disk the checksum is moved onto the encrypted bytes instead, so that
// checking it needs no key: a rollback under a wrong key (or none) then
// restores every page byte for byte instead of taking the record for a torn
// write and discarding the rest of the journal.

std::uint32_t checksumSample(const unsigned char* page, int pageSize)
{
    std::uint32_t sum = 0;
    for (int i = pageSize - 200; i > 0; i -= 200)
        sum += page[i];
    return sum;
}

std::uint32_t bigEndian(const unsigned char* b)
{
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

void putBigEndian(std::uint32_t v, unsigned char* b)
{
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void noteJournalField(CodecFile* p, const unsigned char* buf, int amt, sqlite3_int64 off)
{
    if (amt == 4)
    {
        p->pgnoOffset = off;
        p->pgno = bigEndian(buf);
    }
    else if (off < p->pgnoOffset + 4 && off + amt > p->pgnoOffset)
    {
        p->pgnoOffset = -1;
    }
}

bool journalPage(CodecFile* p, int amt, sqlite3_int64 off, std::uint32_t& pgno)
{
    if (!p->codec->m_hasReadKey || !isPageSize(amt) || off % 8 != 4 || off < 8)
        return false;
    if (p->pgnoOffset != off - 4)
    {
        unsigned char field[4];
        if (p->realRead(field, 4, off - 4) != SQLITE_OK)
            return false;
        noteJournalField(p, field, 4, off - 4);
    }
    pgno = p->pgno;
    return pgno != 0 && pgno != lockBytePage(amt);
}

int journalRead(CodecFile* p, unsigned char* buf, int amt, sqlite3_int64 off)
{
    std::uint32_t pgno = 0;
    const bool page = journalPage(p, amt, off, pgno);
    const int rc = p->realRead(buf, amt, off);
    if (rc != SQLITE_OK)
    {
        p->checksumOffset = -1;
        return rc;
    }
    if (page)
    {
        const std::uint32_t stored = checksumSample(buf, amt);
        p->codec->Decrypt(static_cast<int>(pgno), buf, amt);
        p->checksumOffset = off + amt;
        p->checksumDelta = checksumSample(buf, amt) - stored;
        return rc;
    }
    if (amt == 4 && off == p->checksumOffset)
    {
        putBigEndian(bigEndian(buf) + p->checksumDelta, buf);
        p->checksumOffset = -1;
    }
    noteJournalField(p, buf, amt, off);
    return rc;
}

int journalWrite(CodecFile* p, const unsigned char* buf, int amt, sqlite3_int64 off)
{
    std::uint32_t pgno = 0;
    if (journalPage(p, amt, off, pgno))
    {
        // The journal keeps pages as the database file holds them: under the read key.
        unsigned char* page = p->codec->PageBuffer();
        p->codec->AES(static_cast<int>(pgno), true, p->codec->m_readKey, buf, amt, page);
        p->checksumOffset = off + amt;
        p->checksumDelta = checksumSample(page, amt) - checksumSample(buf, amt);
        return p->realWrite(page, amt, off);
    }
    noteJournalField(p, buf, amt, off);
    if (amt == 4 && off == p->checksumOffset)
    {
        unsigned char field[4];
        putBigEndian(bigEndian(buf) + p->checksumDelta, field);
        p->checksumOffset = -1;
        return p->realWrite(field, 4, off);
    }
    return p->realWrite(buf, amt, off);
}

// ---- temporary files: AES in counter mode ---------------------------------

void streamXor(TempStream& s, unsigned char* buf, int amt, sqlite3_int64 off)
{
    int done = 0;
    while (done < amt)
    {
        const sqlite3_int64 pos = off + done;
        const std::uint64_t block = static_cast<std::uint64_t>(pos / 16);
        const int skip = static_cast<int>(pos % 16);
        unsigned char counter[16] = {};
        for (int i = 0; i < 8; ++i)
            counter[8 + i] = static_cast<unsigned char>(block >> (56 - 8 * i));
        unsigned char keyStream[16];
        s.aes.blockEncrypt(counter, 128, keyStream);
        const int n = std::min(16 - skip, amt - done);
        for (int i = 0; i < n; ++i)
            buf[done + i] ^= keyStream[skip + i];
        done += n;
    }
}

int temporaryRead(CodecFile* p, unsigned char* buf, int amt, sqlite3_int64 off)
{
    const int rc = p->realRead(buf, amt, off);
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ)
        streamXor(*p->stream, buf, p->validBytes(rc, amt, off), off);
    return rc;
}

int temporaryWrite(CodecFile* p, const unsigned char* buf, int amt, sqlite3_int64 off)
{
    std::vector<unsigned char>& scratch = p->stream->scratch;
    scratch.assign(buf, buf + amt);
    streamXor(*p->stream, scratch.data(), amt, off);
    return p->realWrite(scratch.data(), amt, off);
}

// ---- sqlite3_io_methods ---------------------------------------------------

int fileClose(sqlite3_file* f)
{
    CodecFile* p = codecFile(f);
    const int rc = p->real()->pMethods ? p->real()->pMethods->xClose(p->real()) : SQLITE_OK;
    if (p->kind == Kind::Database)
        p->owner->databaseClosed(p->codec);
    delete p->codec;
    delete p->stream;
    p->codec = nullptr;
    p->stream = nullptr;
    CodecVfs* owner = p->owner;
    p->owner = nullptr;
    owner->release();
    return rc;
}

int fileRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off)
{
    CodecFile* p = codecFile(f);
    unsigned char* out = static_cast<unsigned char*>(buf);
    switch (p->kind)
    {
    case Kind::Database:
        return databaseRead(p, out, amt, off);
    case Kind::Journal:
        return journalRead(p, out, amt, off);
    case Kind::Temporary:
        return temporaryRead(p, out, amt, off);
    default:
        return p->realRead(buf, amt, off);
    }
}

int fileWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off)
{
    CodecFile* p = codecFile(f);
    const unsigned char* in = static_cast<const unsigned char*>(buf);
    try
    {
        switch (p->kind)
        {
        case Kind::Database:
            return databaseWrite(p, in, amt, off);
        case Kind::Journal:
            return journalWrite(p, in, amt, off);
        case Kind::Temporary:
            return temporaryWrite(p, in, amt, off);
        default:
            return p->realWrite(buf, amt, off);
        }
    }
    catch (const std::bad_alloc&)
    {
        return SQLITE_IOERR_NOMEM;
    }
}

int fileTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    CodecFile* p = codecFile(f);
    if (size == 0 && p->kind == Kind::Database)
        p->pageSize = 0; // a new database may choose another page size
    if (p->kind == Kind::Journal)
        p->pgnoOffset = p->checksumOffset = -1;
    return p->real()->pMethods->xTruncate(p->real(), size);
}

int fileSync(sqlite3_file* f, int flags) { return codecFile(f)->real()->pMethods->xSync(codecFile(f)->real(), flags); }

int fileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return codecFile(f)->real()->pMethods->xFileSize(codecFile(f)->real(), size);
}

int fileLock(sqlite3_file* f, int level) { return codecFile(f)->real()->pMethods->xLock(codecFile(f)->real(), level); }

int fileUnlock(sqlite3_file* f, int level)
{
    return codecFile(f)->real()->pMethods->xUnlock(codecFile(f)->real(), level);
}

int fileCheckReservedLock(sqlite3_file* f, int* out)
{
    return codecFile(f)->real()->pMethods->xCheckReservedLock(codecFile(f)->real(), out);
}

int fileControl(sqlite3_file* f, int op, void* arg)
{
    CodecFile* p = codecFile(f);
    if (op == SQLITE_FCNTL_PRAGMA && p->kind == Kind::Database && p->codec->m_isEncrypted)
    {
        char** args = static_cast<char**>(arg);
        const char* name = args[1];
        const char* value = args[2];
        if (value && sqlite3_stricmp(name, "journal_mode") == 0 && sqlite3_stricmp(value, "wal") == 0)
        {
            args[0] = sqlite3_mprintf("an encrypted database cannot use WAL journal mode");
            return SQLITE_ERROR;
        }
        // Pages written in one size cannot be read back in another, so a
        // database with content keeps its page size (VACUUM would apply it).
        sqlite3_int64 size = 0;
        if (value && sqlite3_stricmp(name, "page_size") == 0 &&
            p->real()->pMethods->xFileSize(p->real(), &size) == SQLITE_OK && size > 0)
        {
            return SQLITE_OK;
        }
    }
    return p->real()->pMethods->xFileControl(p->real(), op, arg);
}

int fileSectorSize(sqlite3_file* f) { return codecFile(f)->real()->pMethods->xSectorSize(codecFile(f)->real()); }

int fileDeviceCharacteristics(sqlite3_file* f)
{
    // Atomic-write devices make SQLite buffer the journal in memory and spill
    // it in arbitrary pieces, which would hide the page records.
    const int atomic = SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K | SQLITE_IOCAP_ATOMIC2K |
                       SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K | SQLITE_IOCAP_ATOMIC16K |
                       SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_BATCH_ATOMIC;
    return codecFile(f)->real()->pMethods->xDeviceCharacteristics(codecFile(f)->real()) & ~atomic;
}

// Version 1: no shared memory (so no WAL) and no xFetch (so no memory mapping).
const sqlite3_io_methods ioMethods = {
    1,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- sqlite3_vfs ----------------------------------------------------------

int vfsOpen(sqlite3_vfs* vfs, const char* zName, sqlite3_file* f, int flags, int* outFlags)
{
    CodecVfs* owner = CodecVfs::fromVfs(vfs);
    sqlite3_vfs* real = owner->realVfs();
    CodecFile* p = codecFile(f);
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->owner = owner;
    p->pgnoOffset = p->checksumOffset = -1;
    if (flags & SQLITE_OPEN_WAL)
        return SQLITE_CANTOPEN;

    if (flags & SQLITE_OPEN_MAIN_DB)
        p->kind = Kind::Database;
    else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        p->kind = Kind::Journal;
    else if (flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                      SQLITE_OPEN_TRANSIENT_DB))
        p->kind = Kind::Temporary;
    else
        p->kind = Kind::Plain;

    try
    {
        if (p->kind == Kind::Database)
        {
            p->codec = new Codec;
            p->codec->Copy(owner->keys());
        }
        else if (p->kind == Kind::Journal)
        {
            // The journal holds its database's pages under that database's keys.
            p->codec = new Codec;
            std::string dbName = zName ? zName : "";
            const size_t suffix = sizeof journalSuffix - 1;
            if (dbName.size() > suffix && dbName.compare(dbName.size() - suffix, suffix, journalSuffix) == 0)
                dbName.resize(dbName.size() - suffix);
            if (!owner->copyDatabaseCodec(dbName, *p->codec))
                p->codec->Copy(owner->keys());
        }
        else if (p->kind == Kind::Temporary)
        {
            p->stream = new TempStream;
            unsigned char key[16];
            sqlite3_randomness(sizeof key, key);
            p->stream->aes.init(Rijndael::ModeECB, Rijndael::DirectionEncrypt, key, Rijndael::KeyLength128);
        }
    }
    catch (const std::bad_alloc&)
    {
        delete p->codec;
        delete p->stream;
        return SQLITE_NOMEM;
    }

    // SQLite would create the file with its default mode; SQLite gives a
    // journal the mode of its database file.
    const bool created =
        p->kind == Kind::Database && (flags & SQLITE_OPEN_CREATE) && zName && createPrivateFile(zName);
    const int rc = real->xOpen(real, zName, p->real(), flags, outFlags);
    if (rc != SQLITE_OK)
    {
        if (p->real()->pMethods)
            p->real()->pMethods->xClose(p->real());
        if (created)
            ::unlink(zName);
        delete p->codec;
        delete p->stream;
        return rc;
    }
    if (p->kind == Kind::Database)
    {
        try
        {
            owner->databaseOpened(zName ? zName : "", p->codec);
        }
        catch (const std::bad_alloc&)
        {
            p->real()->pMethods->xClose(p->real());
            delete p->codec;
            return SQLITE_NOMEM;
        }
    }
    owner->addRef();
    p->base.pMethods = &ioMethods;
    return SQLITE_OK;
}

sqlite3_vfs* realVfs(sqlite3_vfs* vfs) { return CodecVfs::fromVfs(vfs)->realVfs(); }

int vfsDelete(sqlite3_vfs* vfs, const char* zName, int syncDir)
{
    return realVfs(vfs)->xDelete(realVfs(vfs), zName, syncDir);
}

int vfsAccess(sqlite3_vfs* vfs, const char* zName, int flags, int* out)
{
    return realVfs(vfs)->xAccess(realVfs(vfs), zName, flags, out);
}

int vfsFullPathname(sqlite3_vfs* vfs, const char* zName, int nOut, char* zOut)
{
    return realVfs(vfs)->xFullPathname(realVfs(vfs), zName, nOut, zOut);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* zPath) { return realVfs(vfs)->xDlOpen(realVfs(vfs), zPath); }

void vfsDlError(sqlite3_vfs* vfs, int nByte, char* zErrMsg) { realVfs(vfs)->xDlError(realVfs(vfs), nByte, zErrMsg); }

void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* zSymbol))(void)
{
    return realVfs(vfs)->xDlSym(realVfs(vfs), handle, zSymbol);
}

void vfsDlClose(sqlite3_vfs* vfs, void* handle) { realVfs(vfs)->xDlClose(realVfs(vfs), handle); }

int vfsRandomness(sqlite3_vfs* vfs, int nByte, char* zOut)
{
    return realVfs(vfs)->xRandomness(realVfs(vfs), nByte, zOut);
}

int vfsSleep(sqlite3_vfs* vfs, int microseconds) { return realVfs(vfs)->xSleep(realVfs(vfs), microseconds); }

int vfsCurrentTime(sqlite3_vfs* vfs, double* out) { return realVfs(vfs)->xCurrentTime(realVfs(vfs), out); }

int vfsGetLastError(sqlite3_vfs* vfs, int n, char* out)
{
    sqlite3_vfs* real = realVfs(vfs);
    return real->xGetLastError ? real->xGetLastError(real, n, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    sqlite3_vfs* real = realVfs(vfs);
    if (real->iVersion >= 2 && real->xCurrentTimeInt64)
        return real->xCurrentTimeInt64(real, out);
    double now = 0;
    const int rc = real->xCurrentTime(real, &now);
    *out = static_cast<sqlite3_int64>(now * 86400000.0);
    return rc;
}

int anchorCompare(void*, int n1, const void* a, int n2, const void* b)
{
    const int c = std::memcmp(a, b, static_cast<size_t>(std::min(n1, n2)));
    return c ? c : n1 - n2;
}

void anchorRelease(void* arg) { static_cast<CodecVfs*>(arg)->release(); }

std::atomic<unsigned> vfsCounter{0};

} // namespace

CodecVfs::CodecVfs(sqlite3_vfs* real, const void* key, int nKey)
    : m_vfs()
    , m_real(real)
    , m_name("ferry-codec-" + std::to_string(++vfsCounter))
    , m_keys(new Codec)
    , m_refs(1)
{
    m_keys->GenerateReadKey(static_cast<const char*>(key), nKey);
    m_keys->CopyKey(true);
    m_keys->m_isEncrypted = m_keys->m_hasReadKey = m_keys->m_hasWriteKey = true;

    m_vfs.iVersion = 2;
    m_vfs.szOsFile = static_cast<int>(sizeof(CodecFile)) + real->szOsFile;
    m_vfs.mxPathname = real->mxPathname;
    m_vfs.zName = m_name.c_str();
    m_vfs.pAppData = this;
    m_vfs.xOpen = vfsOpen;
    m_vfs.xDelete = vfsDelete;
    m_vfs.xAccess = vfsAccess;
    m_vfs.xFullPathname = vfsFullPathname;
    m_vfs.xDlOpen = vfsDlOpen;
    m_vfs.xDlError = vfsDlError;
    m_vfs.xDlSym = vfsDlSym;
    m_vfs.xDlClose = vfsDlClose;
    m_vfs.xRandomness = vfsRandomness;
    m_vfs.xSleep = vfsSleep;
    m_vfs.xCurrentTime = vfsCurrentTime;
    m_vfs.xGetLastError = vfsGetLastError;
    m_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
}

CodecVfs::~CodecVfs() = default;

CodecVfs* CodecVfs::create(const void* key, int nKey)
{
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (!real || !key || nKey <= 0)
        return nullptr;
    CodecVfs* vfs = nullptr;
    try
    {
        vfs = new CodecVfs(real, key, nKey);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    if (sqlite3_vfs_register(&vfs->m_vfs, 0) != SQLITE_OK)
    {
        delete vfs;
        vfs = nullptr;
    }
    return vfs;
}

CodecVfs* CodecVfs::fromVfs(sqlite3_vfs* vfs)
{
    return vfs && vfs->xOpen == vfsOpen ? static_cast<CodecVfs*>(vfs->pAppData) : nullptr;
}

void CodecVfs::addRef() { ++m_refs; }

void CodecVfs::release()
{
    if (--m_refs == 0)
    {
        sqlite3_vfs_unregister(&m_vfs);
        delete this;
    }
}

bool CodecVfs::anchorTo(sqlite3* db)
{
    return sqlite3_create_collation_v2(db, "ferry_codec_anchor", SQLITE_UTF8, this, anchorCompare, anchorRelease) ==
           SQLITE_OK;
}

void CodecVfs::databaseOpened(const std::string& dbName, const Codec* codec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_databases.emplace_back(dbName, codec);
}

void CodecVfs::databaseClosed(const Codec* codec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_databases.erase(std::remove_if(m_databases.begin(), m_databases.end(),
                                     [codec](const std::pair<std::string, const Codec*>& d) { return d.second == codec; }),
                      m_databases.end());
}

bool CodecVfs::copyDatabaseCodec(const std::string& dbName, Codec& into)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& d : m_databases)
    {
        if (d.first == dbName)
        {
            into.Copy(*d.second);
            return true;
        }
    }
    return false;
}

} // namespace Misc
} // namespace Varmel
