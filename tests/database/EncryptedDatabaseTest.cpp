/*
 * These tests drive codecOpen and codecRekey against real database files and judge the result
 * twice: through SQL on the connection, and by reading the raw bytes on disk for text that must or
 * must not show. A typical test fills table t, records rowSummary, closes or re-keys the
 * connection, and then compares summary and raw file again. SQLite opens lazily, so a wrong key
 * only shows at the first query, which expectNotADatabase provokes. Rollback journals, temporary
 * files and the side file of a re-key are inspected while they exist or checked to be gone.
 * Failures come from a second connection, a killed child process or FaultyVfs.
 */
#include "EncryptedDbFixture.h"
#include "FaultyVfs.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count; glibc's counters stay empty.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace FerryTest;
using Varmel::Misc::codecIsEncrypted;
using Varmel::Misc::codecOpen;
using Varmel::Misc::codecRekey;

namespace {

// Fifteen bytes, without the terminating zero that ends this string in a real file header, so it
// can be searched for as plain text.
const std::string plainHeader("SQLite format 3", 15);

// The first read of a database under a wrong key or none.
void expectNotADatabase(const std::string& path, const std::string& key)
{
    // The open itself must succeed whatever the key, as openDb checks. Without the create flag a
    // mistyped path fails here instead of giving a new, empty database.
    sqlite3* db = openDb(path, key, SQLITE_OPEN_READWRITE);
    int rc = SQLITE_OK;
    // Reading the schema forces page 1 to be loaded, the first moment at which a key can prove
    // wrong.
    queryText(db, "SELECT count(*) FROM sqlite_master", &rc);
    EXPECT_EQ(SQLITE_NOTADB, rc) << "key '" << key << "'";
    EXPECT_STREQ("file is not a database", sqlite3_errmsg(db));
    sqlite3_close(db);
}

// Takes the address of the connection because codecRekey may replace it or set it to null; callers
// must go on with the updated pointer. An empty string passes length 0, which asks for a plain
// file.
int rekey(sqlite3** db, const std::string& key)
{
    return codecRekey(db, key.data(), static_cast<int>(key.size()));
}

} // namespace

TEST(EncryptedDatabase, KeyedFileShowsNoPlainTextAndReadsBackWithItsKey)
{
    TempDir dir;
    const std::string path = dir / "keyed.db";
    sqlite3* db = openDb(path, "pass phrase");
    EXPECT_TRUE(codecIsEncrypted(db));
    fillRows(db, 300);
    const std::string summary = rowSummary(db);
    sqlite3_close(db);

    const std::string raw = readFile(path);
    // Guards the searches below against passing on a nearly empty file. The 300 bodies alone come
    // to 74,850 bytes, since row i holds 100 + i % 300 of them.
    ASSERT_GT(raw.size(), 8192u);
    EXPECT_FALSE(contains(raw, plainHeader));
    EXPECT_FALSE(contains(raw, "secret-row"));
    EXPECT_FALSE(contains(raw, "CREATE TABLE"));
    // Encryption must leave the file a whole number of pages, 4096 bytes each by default.
    EXPECT_EQ(0u, raw.size() % 4096);

    db = openDb(path, "pass phrase");
    EXPECT_EQ(summary, rowSummary(db));
    EXPECT_EQ("ok", queryText(db, "PRAGMA integrity_check"));
    sqlite3_close(db);
}

TEST(EncryptedDatabase, WrongKeyNoKeyOrKeyOnPlainFileIsNotADatabase)
{
    TempDir dir;
    const std::string keyed = dir / "keyed.db";
    sqlite3* db = openDb(keyed, "right");
    fillRows(db, 20);
    sqlite3_close(db);
    expectNotADatabase(keyed, "wrong");
    expectNotADatabase(keyed, "");

    const std::string plain = dir / "plain.db";
    db = openDb(plain, "");
    fillRows(db, 20);
    sqlite3_close(db);
    expectNotADatabase(plain, "right");
    // Still intact for a connection without a key.
    db = openDb(plain, "");
    EXPECT_EQ("20", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);
}

TEST(EncryptedDatabase, EmptyKeyGivesPlainFileThatSqliteReadsAlone)
{
    TempDir dir;
    const std::string path = dir / "plain.db";
    sqlite3* db = nullptr;
    // The length decides, not the pointer: with length 0 the text of the key has no effect and the
    // file stays plain.
    ASSERT_EQ(SQLITE_OK, codecOpen(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "ignored", 0));
    EXPECT_FALSE(codecIsEncrypted(db));
    fillRows(db, 10);
    // Re-keying a plain database with an empty key changes nothing.
    const std::string before = readFile(path);
    EXPECT_EQ(SQLITE_OK, codecRekey(&db, nullptr, 0));
    EXPECT_EQ(before, readFile(path));
    sqlite3_close(db);
    // Offset 0 is stricter than a search: the header has to begin the file.
    EXPECT_EQ(0u, readFile(path).find(plainHeader));

    // Opened without codecOpen, so that the file has to be readable with no key handling on the
    // connection.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    EXPECT_EQ("10", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);
}

TEST(EncryptedDatabase, RekeyPlainToKeyToOtherKeyToPlainKeepsEveryRow)
{
    TempDir dir;
    const std::string path = dir / "rekey.db";
    sqlite3* db = openDb(path, "");
    fillRows(db, 400);
    const std::string summary = rowSummary(db);

    // One re-key: the key to change to, and the key the file had before, which must stop working.
    // Each oldKey has to equal the key of the step before it.
    struct Step
    {
        const char* key;
        const char* oldKey;
    };
    const Step steps[] = {{"first key", ""}, {"second key", "first key"}, {"", "second key"}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string("to '") + step.key + "'");
        ASSERT_EQ(SQLITE_OK, rekey(&db, step.key)) << sqlite3_errmsg(db);
        const bool keyed = *step.key != 0;
        EXPECT_EQ(keyed, codecIsEncrypted(db));
        EXPECT_EQ(summary, rowSummary(db));
        // The replaced connection writes on.
        mustExec(db, "INSERT INTO t(name) VALUES('after rekey')");
        // Removing the row again brings the table back to the recorded summary, which the second
        // connection below and the next step compare against.
        mustExec(db, "DELETE FROM t WHERE name = 'after rekey'");

        const std::string raw = readFile(path);
        // Compares in both directions: a keyed file must hide the text and a plain one must show
        // it. After the step to "" both sides are true.
        EXPECT_EQ(!keyed, contains(raw, plainHeader));
        EXPECT_EQ(!keyed, contains(raw, "secret-row"));
        expectNotADatabase(path, step.oldKey);
        // A second connection proves that the change is in the file and not just in the state of
        // the one that was re-keyed.
        sqlite3* again = openDb(path, step.key);
        EXPECT_EQ(summary, rowSummary(again));
        sqlite3_close(again);
    }
    sqlite3_close(db);
    // The copy is built beside the database under this suffix; after success nothing of it may
    // remain.
    EXPECT_FALSE(std::ifstream(path + "-rekey").good());
}

TEST(EncryptedDatabase, FailedRekeyLeavesFileKeyAndConnection)
{
    TempDir dir;
    const std::string path = dir / "busy.db";
    sqlite3* db = openDb(path, "old key");
    fillRows(db, 50);
    const std::string before = readFile(path);

    sqlite3* other = openDb(path, "old key");
    // Takes the write lock at once while still letting others read, so the re-key meets a busy
    // database although nothing has changed in it.
    mustExec(other, "BEGIN IMMEDIATE");
    sqlite3* original = db;
    EXPECT_EQ(SQLITE_BUSY, rekey(&db, "new key"));
    // A failed re-key must hand back the very same connection, still open, with the error text
    // readable on it.
    EXPECT_EQ(original, db);
    EXPECT_STREQ("database is locked", sqlite3_errmsg(db));
    mustExec(other, "ROLLBACK");
    sqlite3_close(other);
    EXPECT_EQ(before, readFile(path));

    // Refused inside a transaction, with the reason on the connection.
    mustExec(db, "BEGIN");
    EXPECT_EQ(SQLITE_ERROR, rekey(&db, "new key"));
    EXPECT_STREQ("cannot change the key within a transaction", sqlite3_errmsg(db));
    mustExec(db, "ROLLBACK");

    // Shows that the old connection can still write after both refusals; 50 rows and this one give
    // the 51 counted after reopening.
    mustExec(db, "INSERT INTO t(name) VALUES('written after the failure')");
    sqlite3_close(db);
    db = openDb(path, "old key");
    EXPECT_EQ("51", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);
    expectNotADatabase(path, "new key");
}

TEST(EncryptedDatabase, PageSizesUpTo64KiB)
{
    // Covers both ends of SQLite's range of page sizes, 512 and 65536. Each size gets its own
    // directory and a new file.
    for (int pageSize : {512, 1024, 8192, 65536})
    {
        SCOPED_TRACE(pageSize);
        TempDir dir;
        const std::string path = dir / "pages.db";
        sqlite3* db = openDb(path, "k");
        // Has to come before fillRows, because the size can be chosen freely only while the
        // database has no content.
        mustExec(db, "PRAGMA page_size=" + std::to_string(pageSize));
        fillRows(db, 200);
        const std::string summary = rowSummary(db);
        sqlite3_close(db);

        const std::string raw = readFile(path);
        EXPECT_EQ(0u, raw.size() % pageSize);
        EXPECT_FALSE(contains(raw, "secret-row"));
        db = openDb(path, "k");
        EXPECT_EQ(std::to_string(pageSize), queryText(db, "PRAGMA page_size"));
        EXPECT_EQ(summary, rowSummary(db));

        // The page size of a database with content stays, also through VACUUM.
        mustExec(db, "PRAGMA page_size=" + std::to_string(pageSize == 1024 ? 4096 : 1024));
        // Ordinary SQLite would apply a newly requested page size at this point. The request above
        // therefore differs from the current size in each round: 1024 asks for 4096, and the
        // others ask for 1024.
        mustExec(db, "VACUUM");
        EXPECT_EQ(std::to_string(pageSize), queryText(db, "PRAGMA page_size"));
        EXPECT_EQ(summary, rowSummary(db));
        EXPECT_EQ("ok", queryText(db, "PRAGMA integrity_check"));
        sqlite3_close(db);
    }
}

TEST(EncryptedDatabase, RollbackAndSavepointsRestorePagesUnderTheKey)
{
    TempDir dir;
    const std::string path = dir / "rollback.db";
    sqlite3* db = openDb(path, "k");
    fillRows(db, 300);
    const std::string summary = rowSummary(db);

    // A small cache makes the pager write changed pages before the commit.
    mustExec(db, "PRAGMA cache_size=5");
    mustExec(db, "BEGIN");
    mustExec(db, "UPDATE t SET name = name || '-changed', body = randomblob(500)");
    mustExec(db, "DELETE FROM t WHERE id % 3 = 0");
    // Read while the transaction is open, because the rollback deletes the journal. It holds the
    // pages as they were before the update, so the row text would show here if they were written
    // plain.
    const std::string journal = readFile(path + "-journal");
    EXPECT_GT(journal.size(), 4096u);
    EXPECT_FALSE(contains(journal, "secret-row"));
    mustExec(db, "ROLLBACK");
    EXPECT_EQ(summary, rowSummary(db));

    // Statement journals spill into temporary files beyond 64 KiB.
    mustExec(db, "BEGIN");
    mustExec(db, "SAVEPOINT s");
    // Rewrites every body, so that undoing it needs the saved image of many pages, not just of
    // one.
    mustExec(db, "UPDATE t SET body = randomblob(900)");
    mustExec(db, "ROLLBACK TO s");
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE removes it before the
    // outer transaction commits.
    mustExec(db, "RELEASE s");
    mustExec(db, "COMMIT");
    EXPECT_EQ(summary, rowSummary(db));
    EXPECT_EQ("ok", queryText(db, "PRAGMA integrity_check"));
    sqlite3_close(db);
}

TEST(EncryptedDatabase, HotJournalOfKilledWriterRecoversUnderTheKey)
{
    TempDir dir;
    const std::string path = dir / "hot.db";
    sqlite3* db = openDb(path, "k");
    fillRows(db, 300);
    const std::string summary = rowSummary(db);
    // Closed before the fork, since an SQLite connection must not be carried into a child process.
    sqlite3_close(db);
    const std::string before = readFile(path);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The child opens its own connection and checks nothing itself. Whether its work took
        // effect is read from the files by the parent, through the journal and the changed
        // database.
        sqlite3* writer = nullptr;
        codecOpen(path.c_str(), &writer, SQLITE_OPEN_READWRITE, "k", 1);
        sqlite3_exec(writer, "PRAGMA cache_size=5; BEGIN; UPDATE t SET name = 'overwritten', body = zeroblob(700);",
                     nullptr, nullptr, nullptr);
        // _exit runs no destructors or exit handlers, so the child cannot tidy up objects it
        // shares by copy with the parent.
        _exit(0); // dies inside the transaction, as a killed process would
    }
    int status = 0;
    // The parent looks at the files only after the child has ended, when its locks are gone and
    // the journal counts as left behind.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(std::ifstream(path + "-journal").good());
    EXPECT_NE(before, readFile(path)); // the writer got pages into the file

    // Copies of the pair: a first open under a wrong key or none must not use
    // up the journal; the right key then still recovers every row.
    for (const std::string badKey : {"wrong", ""})
    {
        SCOPED_TRACE("first opened with '" + badKey + "'");
        // The key is part of the name, giving copywrong.db and copy.db, so each round starts from
        // an untouched pair.
        const std::string copy = dir / ("copy" + badKey + ".db");
        writeFile(copy, readFile(path));
        // SQLite finds a journal by name alone, so the copy must carry the suffix of its own
        // database.
        writeFile(copy + "-journal", readFile(path + "-journal"));
        // This opens for writing, so a rollback under the bad key would be possible and would
        // damage the copy or remove its journal.
        expectNotADatabase(copy, badKey);
        db = openDb(copy, "k");
        EXPECT_EQ(summary, rowSummary(db));
        EXPECT_EQ("ok", queryText(db, "PRAGMA integrity_check"));
        sqlite3_close(db);
    }

    db = openDb(path, "k");
    EXPECT_EQ(summary, rowSummary(db));
    EXPECT_EQ("ok", queryText(db, "PRAGMA integrity_check"));
    sqlite3_close(db);
    // A finished recovery deletes the journal; one left here would be played back again at the
    // next open.
    EXPECT_FALSE(std::ifstream(path + "-journal").good());
}

TEST(EncryptedDatabase, AttachedDatabasesShareTheKey)
{
    TempDir dir;
    const std::string mainPath = dir / "main.db";
    const std::string otherPath = dir / "other.db";
    sqlite3* db = openDb(mainPath, "shared");
    fillRows(db, 20);
    // No key is given for the attached file; it takes the one of the main database, as the
    // separate open with "shared" below confirms.
    mustExec(db, "ATTACH '" + otherPath + "' AS other");
    mustExec(db, "CREATE TABLE other.t(id INTEGER PRIMARY KEY, name TEXT, body BLOB)");
    // One transaction over both files goes through a super-journal.
    mustExec(db, "BEGIN");
    mustExec(db, "INSERT INTO other.t SELECT * FROM main.t");
    // Splits the counts so that each file shows its own half of the transaction: 20 rows arrive in
    // the other file and 10 stay in the main one.
    mustExec(db, "DELETE FROM main.t WHERE id > 10");
    mustExec(db, "COMMIT");
    mustExec(db, "DETACH other");
    sqlite3_close(db);

    EXPECT_FALSE(contains(readFile(otherPath), plainHeader));
    EXPECT_FALSE(contains(readFile(otherPath), "secret-row"));
    expectNotADatabase(otherPath, "");
    db = openDb(otherPath, "shared");
    EXPECT_EQ("20", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);
    db = openDb(mainPath, "shared");
    EXPECT_EQ("10", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);

    // Under a plain main database an attached one stays plain.
    db = openDb(dir / "plain.db", "");
    mustExec(db, "ATTACH '" + (dir / "plain-other.db") + "' AS other");
    mustExec(db, "CREATE TABLE other.x(a)");
    sqlite3_close(db);
    EXPECT_EQ(0u, readFile(dir / "plain-other.db").find(plainHeader));
}

TEST(EncryptedDatabase, OffersNoWal)
{
    TempDir dir;
    sqlite3* db = openDb(dir / "wal.db", "k");
    fillRows(db, 5);
    EXPECT_EQ(SQLITE_ERROR, exec(db, "PRAGMA journal_mode=WAL"));
    // With exclusive locking SQLite can run WAL without shared memory, so refusing it in the
    // normal mode alone would not be enough.
    mustExec(db, "PRAGMA locking_mode=EXCLUSIVE");
    EXPECT_EQ(SQLITE_ERROR, exec(db, "PRAGMA journal_mode=WAL"));
    EXPECT_EQ("delete", queryText(db, "PRAGMA journal_mode"));
    EXPECT_EQ("5", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);
}

namespace {

// Counts the open (already unlinked) temporary files of this process that
// show the rows' text; an SQL function, so that it runs while they are open.
void plainTemporaryFiles(sqlite3_context* ctx, int, sqlite3_value**)
{
    int open = 0, plain = 0;
    DIR* fds = opendir("/proc/self/fd");
    // A failed opendir gives a null entry at once, so the loop ends and the result reads "0 open",
    // which the caller's comparison rejects.
    while (dirent* entry = fds ? readdir(fds) : nullptr)
    {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[1024];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminating zero, hence the length n. SQLite's temporary names contain
        // this prefix, and for an unlinked file Linux appends a note to the target, so the name is
        // searched for rather than matched whole.
        if (n <= 0 || std::string(target, n).find("etilqs_") == std::string::npos)
            continue;
        ++open;
        // Opening the /proc link reaches the file although its name is gone, and reads from the
        // start without moving SQLite's own file position.
        plain += contains(readFile(link), "secret-row") ? 1 : 0;
    }
    if (fds)
        closedir(fds);
    // The text is a temporary that dies with this statement, so SQLite has to take its own copy.
    sqlite3_result_text(ctx, (std::to_string(open) + " open, " + std::to_string(plain) + " plain").c_str(), -1,
                        SQLITE_TRANSIENT);
}

} // namespace

TEST(EncryptedDatabase, TemporaryFilesAreEncryptedAndRoundTrip)
{
    TempDir dir;
    sqlite3* db = openDb(dir / "temp.db", "k");
    ASSERT_EQ(SQLITE_OK, sqlite3_create_function(db, "plain_temporary_files", 0, SQLITE_UTF8, nullptr,
                                                 plainTemporaryFiles, nullptr, nullptr));
    // Without this, temporary data could stay in memory and there would be no file to examine.
    mustExec(db, "PRAGMA temp_store=FILE");
    mustExec(db, "PRAGMA cache_size=10");
    fillRows(db, 2000);
    // An unindexed sort over more than the cache spills into temporary files.
    EXPECT_EQ("1", queryText(db, "SELECT min(ok) FROM (SELECT (lag(body) OVER (ORDER BY body) IS NULL OR "
                                 "lag(body) OVER (ORDER BY body) <= body) AS ok FROM t ORDER BY body)"));
    // Sets the cache of the temporary database alone. The copied bodies come to 489,200 bytes, far
    // beyond five pages, so the table has to go to disk.
    mustExec(db, "PRAGMA temp.cache_size=5");
    mustExec(db, "CREATE TEMP TABLE copy AS SELECT * FROM t");
    EXPECT_EQ(queryText(db, "SELECT sum(length(body)) FROM t"), queryText(db, "SELECT sum(length(body)) FROM copy"));
    EXPECT_EQ("ok", queryText(db, "PRAGMA temp.integrity_check"));

    // A statement journal beyond 64 KiB and the temporary database, on disk.
    mustExec(db, "BEGIN");
    mustExec(db, "UPDATE t SET name = name || 'a'");
    mustExec(db, "SAVEPOINT s");
    mustExec(db, "UPDATE t SET name = name || 'b'");
    // The count of open files matters as much as the zero: "0 open, 0 plain" would prove nothing.
    EXPECT_EQ("2 open, 0 plain", queryText(db, "SELECT plain_temporary_files()"));
    mustExec(db, "ROLLBACK TO s");
    mustExec(db, "COMMIT");
    // Names end in 'a' only if the second update was undone, since it would have left them ending
    // in 'ab'.
    EXPECT_EQ("2000", queryText(db, "SELECT count(*) FROM t WHERE name LIKE '%a'"));
    sqlite3_close(db);
}

TEST(EncryptedDatabase, PiecesOfPagesGoThroughTheWholePage)
{
    TempDir dir;
    const std::string path = dir / "pieces.db";
    sqlite3* db = openDb(path, "k");
    fillRows(db, 100);
    sqlite3_close(db);
    const std::string before = readFile(path);

    // A fresh connection learns the page size from the encrypted header.
    db = openDb(path, "k");
    EXPECT_EQ("100", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_file* file = nullptr;
    // Fetches the file object beneath the pager, so that the reads and writes below can use
    // offsets and lengths the pager would not choose.
    ASSERT_EQ(SQLITE_OK, sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file));
    const sqlite3_io_methods* io = file->pMethods;

    std::string page(4096, '\0');
    // Offset 8192 is the start of page 3; the whole page serves as the reference for the pieces.
    ASSERT_EQ(SQLITE_OK, io->xRead(file, &page[0], 4096, 2 * 4096));
    std::string piece(50, '\0');
    // Starts at byte 9192, which is 1000 into the same page. The codec has to decrypt the full
    // page to answer this.
    ASSERT_EQ(SQLITE_OK, io->xRead(file, &piece[0], 50, 2 * 4096 + 1000));
    EXPECT_EQ(page.substr(1000, 50), piece);

    // A write of a piece changes only those bytes of the page.
    ASSERT_EQ(SQLITE_OK, io->xWrite(file, "PIECE", 5, 2 * 4096 + 3000));
    std::string changed(4096, '\0');
    ASSERT_EQ(SQLITE_OK, io->xRead(file, &changed[0], 4096, 2 * 4096));
    EXPECT_EQ(page.substr(0, 3000) + "PIECE" + page.substr(3005), changed);
    EXPECT_FALSE(contains(readFile(path), "PIECE"));
    // Puts the original five bytes back, so that the whole file can be compared at the end.
    ASSERT_EQ(SQLITE_OK, io->xWrite(file, page.data() + 3000, 5, 2 * 4096 + 3000));

    // Pages in another size than the file's would come back under other numbers.
    EXPECT_EQ(SQLITE_IOERR_WRITE, io->xWrite(file, page.data(), 1024, 3 * 1024));
    sqlite3_close(db);
    // Equality needs the refused write to have left no trace, and the same page content under the
    // same key and number to encrypt to the same bytes.
    EXPECT_EQ(before, readFile(path));
}

TEST(EncryptedDatabase, RekeyKeepsPermissionsAndLeavesWal)
{
    TempDir dir;
    const std::string path = dir / "wal.db";
    sqlite3* db = openDb(path, "");
    ASSERT_EQ("wal", queryText(db, "PRAGMA journal_mode=WAL"));
    fillRows(db, 50);
    const std::string summary = rowSummary(db);
    // Re-keying puts a new file at this path, so the mode has to be carried over to it.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));

    ASSERT_EQ(SQLITE_OK, rekey(&db, "key")) << sqlite3_errmsg(db);
    // Encrypted databases offer no WAL, so the change of key also has to take the database out of
    // that mode.
    EXPECT_EQ("delete", queryText(db, "PRAGMA journal_mode"));
    EXPECT_EQ(summary, rowSummary(db));
    sqlite3_close(db);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_FALSE(contains(readFile(path), "secret-row"));
}

TEST(EncryptedDatabase, RekeyThatFailsDuringTheCopyKeepsFileKeyAndConnection)
{
    TempDir dir;
    const std::string path = dir / "full.db";
    FaultyVfs vfs;
    sqlite3* db = openDb(path, "old key");
    fillRows(db, 300);
    const std::string summary = rowSummary(db);
    const std::string before = readFile(path);
    ASSERT_GT(before.size(), 3u * 4096);

    // The disk fills up half-way through the copy.
    vfs.fillUp = path + "-rekey";
    // Half the size lies beyond the first page, as the check above ensures, so the copy is under
    // way when space runs out.
    vfs.fullAt = static_cast<sqlite3_int64>(before.size() / 2);
    sqlite3* original = db;
    EXPECT_EQ(SQLITE_FULL, rekey(&db, "new key"));
    // Confirms that the planned fault was really hit and SQLITE_FULL did not come from elsewhere.
    EXPECT_GT(vfs.failedWrites, 0);
    EXPECT_EQ(original, db);
    // The failure happened while writing the copy, yet its text must be readable on the caller's
    // connection.
    EXPECT_STREQ("database or disk is full", sqlite3_errmsg(db));
    EXPECT_EQ(before, readFile(path));
    EXPECT_FALSE(std::ifstream(path + "-rekey").good());
    EXPECT_FALSE(std::ifstream(path + "-rekey-journal").good());

    // The connection goes on under the old key.
    EXPECT_EQ(summary, rowSummary(db));
    mustExec(db, "INSERT INTO t(name) VALUES('written after the failure')");
    sqlite3_close(db);
    expectNotADatabase(path, "new key");
    db = openDb(path, "old key");
    EXPECT_EQ("301", queryText(db, "SELECT count(*) FROM t"));
    sqlite3_close(db);
}

TEST(EncryptedDatabase, RekeyThatCannotReopenTheNewFileClosesTheConnection)
{
    TempDir dir;
    const std::string path = dir / "reopen.db";
    FaultyVfs vfs;
    sqlite3* db = openDb(path, "old key");
    fillRows(db, 100);
    const std::string summary = rowSummary(db);

    // The new file has replaced the old one when the reopen fails: the file
    // is under the new key, and the old connection, which still reads the
    // replaced file, must not write on where nobody would ever read it.
    vfs.refuseReopenOf = path;
    EXPECT_EQ(SQLITE_CANTOPEN, rekey(&db, "new key"));
    EXPECT_EQ(1, vfs.refusedOpens);
    // The old connection is closed and the pointer cleared, so the caller has nothing left to use
    // or close.
    EXPECT_EQ(nullptr, db);
    vfs.refuseReopenOf.clear();

    expectNotADatabase(path, "old key");
    db = openDb(path, "new key");
    EXPECT_EQ(summary, rowSummary(db));
    sqlite3_close(db);
}

TEST(EncryptedDatabase, KeyedFilesAreCreatedForTheOwnerOnly)
{
    TempDir dir;
    // Under this mask a file created with SQLite's usual mode would be readable by everyone, so
    // 0600 below has to come from the codec. The mask belongs to the whole process and is put back
    // afterwards.
    const mode_t previous = ::umask(022);
    sqlite3* db = openDb(dir / "new.db", "k");
    mustExec(db, "ATTACH '" + (dir / "attached.db") + "' AS other");
    mustExec(db, "CREATE TABLE other.x(a)");
    fillRows(db, 5);
    sqlite3_close(db);
    // A file that exists keeps the mode its owner gave it.
    ASSERT_EQ(0, ::chmod((dir / "attached.db").c_str(), 0640));
    db = openDb(dir / "attached.db", "k");
    mustExec(db, "INSERT INTO x VALUES(1)");
    sqlite3_close(db);
    ::umask(previous);

    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "new.db").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((dir / "attached.db").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

namespace {

// Bytes the process holds on its heap, as its allocator counts them.
size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Counts allocated blocks only; memory already freed but kept by glibc does not show up as a
    // leak.
    return mallinfo2().uordblks;
#endif
}

} // namespace

TEST(EncryptedDatabase, FailedKeyedOpensGiveBackWhatTheyTook)
{
    TempDir dir;
    const std::string missing = dir / "missing.db";
    // The first failure may set up SQLite's own lasting state.
    sqlite3* db = nullptr;
    std::string error;
    // Without the create flag a missing file cannot be opened. The error text comes back through
    // the last argument because there is no connection to ask.
    ASSERT_EQ(SQLITE_CANTOPEN, codecOpen(missing.c_str(), &db, SQLITE_OPEN_READWRITE, "k", 1, &error));
    EXPECT_EQ(nullptr, db);
    EXPECT_EQ("unable to open database file", error);

    const size_t before = heapInUse();
    // A hundred rounds lift a leak above the noise: 64 KiB lost per attempt would add 6,553,600
    // bytes, against an allowance of 102,400.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(SQLITE_CANTOPEN, codecOpen(missing.c_str(), &db, SQLITE_OPEN_READWRITE, "k", 1));
        ASSERT_EQ(nullptr, db);
    }
    const size_t after = heapInUse();
    // Each leaked attempt would keep more than 64 KiB.
    EXPECT_LT(after, before + 100 * 1024) << (after - before) / 100 << " bytes per failed open";
}
