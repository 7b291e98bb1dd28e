// Paired runs of the database layer. Each comparison runs its baseline and
// its subject in turns (which goes first alternates from pair to pair), each
// run in a child process of its own, so that both start from the same fresh
// heap and a fresh connection. Every pair gives one ratio per phase; the
// median of those ratios and their spread are reported, writes and reads
// apart, with the rise of each run's resident memory as the kernel counts it
// (its peak, VmHWM, above its resident size at the start, VmRSS).
//
// Writes: rows inserted in one transaction, then a tenth of them updated at
// random in another (the shape of a folder save: more changed pages than the
// page cache holds). Reads: on a new connection, every row scanned, then a
// tenth of them looked up at random by key. Each is also shown in its two
// parts. Times are the run's CPU time, which the other load of a shared
// machine disturbs far less than the clock. OpenSSL, which the page cipher
// uses, is set up in every run before its memory is counted, as the client's
// TLS connections set it up anyway; what that costs once per process is
// shown apart.
//
//   bench_database [rows] [pairs]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "common/PairedRuns.h"
#include "database/CodecHooks.h"
#include "database/Rijndael.h"
#include "database/wxSQLite3Database.h"

namespace {

using namespace FerryBench;

const char* const kCreate = "create table OBJECT (ID integer primary key, NAME text, SIZE integer)";
const char* const kInsert = "insert into OBJECT (NAME, SIZE) values (?, ?)";
const char* const kUpdate = "update OBJECT set NAME = ?, SIZE = SIZE + 1 where ID = ?";
const char* const kScan = "select ID, NAME, SIZE from OBJECT";
const char* const kLookup = "select NAME, SIZE from OBJECT where ID = ?";

std::string RowName(long long i)
{
    return "folder/subfolder/file-" + std::to_string(i) + ".txt";
}

// The same keys, in the same order, for every run.
std::vector<long long> RandomIds(int rows)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<long long> pick(1, rows);
    std::vector<long long> ids(static_cast<size_t>(rows / 10));
    for (long long& id : ids)
        id = pick(random);
    return ids;
}

struct Result
{
    double insertMs = 0;
    double updateMs = 0;
    double scanMs = 0;
    double lookupMs = 0;
    long rssRiseKiB = 0;
};

// ---- the C interface ------------------------------------------------------

void Check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

sqlite3* OpenRaw(const std::string& path, const std::string& key)
{
    sqlite3* db = nullptr;
    std::string error;
    if (Varmel::Misc::codecOpen(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, key.data(),
            static_cast<int>(key.size()), &error)
        != SQLITE_OK)
        throw std::runtime_error("open: " + error);
    return db;
}

void ExecRaw(sqlite3* db, const char* sql)
{
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

void RunRaw(const std::string& path, const std::string& key, int rows, Result& result)
{
    const std::vector<long long> ids = RandomIds(rows);
    sqlite3* db = OpenRaw(path, key);
    ExecRaw(db, kCreate);

    double start = CpuMs();
    ExecRaw(db, "begin transaction");
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr), db, "prepare");
    for (int i = 0; i < rows; ++i)
    {
        const std::string name = RowName(i);
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, 1000LL * i);
        Check(sqlite3_step(stmt), db, "insert");
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ExecRaw(db, "commit transaction");
    result.insertMs = CpuMs() - start;

    start = CpuMs();
    ExecRaw(db, "begin transaction");
    Check(sqlite3_prepare_v2(db, kUpdate, -1, &stmt, nullptr), db, "prepare");
    for (long long id : ids)
    {
        const std::string name = RowName(-id);
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, id);
        Check(sqlite3_step(stmt), db, "update");
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ExecRaw(db, "commit transaction");
    sqlite3_close(db);
    result.updateMs = CpuMs() - start;

    start = CpuMs();
    db = OpenRaw(path, key);
    long long total = 0;
    Check(sqlite3_prepare_v2(db, kScan, -1, &stmt, nullptr), db, "prepare");
    while (sqlite3_step(stmt) == SQLITE_ROW)
        total += sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 2) + sqlite3_column_bytes(stmt, 1);
    sqlite3_finalize(stmt);
    result.scanMs = CpuMs() - start;

    start = CpuMs();
    Check(sqlite3_prepare_v2(db, kLookup, -1, &stmt, nullptr), db, "prepare");
    for (long long id : ids)
    {
        sqlite3_bind_int64(stmt, 1, id);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            total += sqlite3_column_int64(stmt, 1) + sqlite3_column_bytes(stmt, 0);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    result.lookupMs = CpuMs() - start;
    if (total == 0)
        throw std::runtime_error("the reads found nothing");
}

// ---- the SQL wrapper, the way the database classes use it -----------------

void RunWrapper(const std::string& path, const std::string& key, int rows, Result& result)
{
    const std::vector<long long> ids = RandomIds(rows);
    double start = 0;
    {
        wxSQLite3Database db;
        db.Open(path, key);
        db.ExecuteUpdate(kCreate);

        start = CpuMs();
        db.Begin();
        wxSQLite3Statement insert = db.PrepareStatement(kInsert);
        for (int i = 0; i < rows; ++i)
        {
            insert.Bind(1, RowName(i));
            insert.Bind(2, 1000LL * i);
            insert.ExecuteUpdate();
        }
        insert.Finalize();
        db.Commit();
        result.insertMs = CpuMs() - start;

        start = CpuMs();
        db.Begin();
        wxSQLite3Statement update = db.PrepareStatement(kUpdate);
        for (long long id : ids)
        {
            update.Bind(1, RowName(-id));
            update.Bind(2, id);
            update.ExecuteUpdate();
        }
        update.Finalize();
        db.Commit();
    }
    result.updateMs = CpuMs() - start;

    // Read by column name, the way the database classes read.
    start = CpuMs();
    long long total = 0;
    wxSQLite3Database db;
    db.Open(path, key);
    wxSQLite3ResultSet scan = db.ExecuteQuery(kScan);
    while (scan.NextRow())
        total += scan.GetInt64("ID") + scan.GetInt64("SIZE") + static_cast<long long>(scan.GetStdString("NAME").size());
    scan.Finalize();
    result.scanMs = CpuMs() - start;

    start = CpuMs();
    wxSQLite3Statement lookup = db.PrepareStatement(kLookup);
    for (long long id : ids)
    {
        lookup.Bind(1, id);
        wxSQLite3ResultSet row = lookup.ExecuteQuery();
        if (row.NextRow())
            total += row.GetInt64("SIZE") + static_cast<long long>(row.GetStdString("NAME").size());
        row.Finalize();
        lookup.Reset();
    }
    lookup.Finalize();
    db.Close();
    result.lookupMs = CpuMs() - start;
    if (total == 0)
        throw std::runtime_error("the reads found nothing");
}

// ---- paired runs ----------------------------------------------------------

struct Side
{
    const char* name;
    std::function<void(const std::string& path, int rows, Result&)> run;
};

// Brings up what the page cipher uses of OpenSSL.
void SetUpOpenSsl()
{
    const std::uint8_t key[16] = {};
    Varmel::Misc::Rijndael cipher;
    cipher.init(Varmel::Misc::Rijndael::ModeCBC, Varmel::Misc::Rijndael::DirectionEncrypt, key,
        Varmel::Misc::Rijndael::KeyLength128);
}

Result RunInChild(const Side& side, const std::string& path, int rows)
{
    const Result result = InChild<Result>(side.name, [&](Result& r) {
        SetUpOpenSsl();
        ResetPeak();
        const long startKiB = StatusKiB("VmRSS");
        try
        {
            side.run(path, rows, r);
        }
        catch (const wxSQLite3Exception& e)
        {
            throw std::runtime_error(e.GetMessage());
        }
        r.rssRiseKiB = StatusKiB("VmHWM") - startKiB;
    });
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
    return result;
}

// What setting up OpenSSL adds to a fresh process, once.
long OpenSslSetUpKiB()
{
    return InChild<Result>("OpenSSL set-up", [](Result& r) {
        const long startKiB = StatusKiB("VmRSS");
        SetUpOpenSsl();
        r.rssRiseKiB = StatusKiB("VmRSS") - startKiB;
    }).rssRiseKiB;
}

// Runs `pairs` pairs of baseline and subject and prints one line per phase.
bool Compare(const char* title, const Side& baseline, const Side& subject, const std::string& dir, int rows,
    int pairs, double target)
{
    Phase write{"write", "ms", {}, {}, {}};
    Phase insert{" insert", "ms", {}, {}, {}};
    Phase update{" update", "ms", {}, {}, {}};
    Phase read{"read", "ms", {}, {}, {}};
    Phase scan{" scan", "ms", {}, {}, {}};
    Phase lookup{" lookup", "ms", {}, {}, {}};
    Phase memory{"memory", "KiB", {}, {}, {}};
    const std::string path = dir + "/bench.db";
    RunPairs<Result>(
        pairs, [&] { return RunInChild(baseline, path, rows); }, [&] { return RunInChild(subject, path, rows); },
        [&](const Result& b, const Result& s) {
            write.add(b.insertMs + b.updateMs, s.insertMs + s.updateMs);
            insert.add(b.insertMs, s.insertMs);
            update.add(b.updateMs, s.updateMs);
            read.add(b.scanMs + b.lookupMs, s.scanMs + s.lookupMs);
            scan.add(b.scanMs, s.scanMs);
            lookup.add(b.lookupMs, s.lookupMs);
            memory.add(static_cast<double>(b.rssRiseKiB), static_cast<double>(s.rssRiseKiB));
        });
    std::printf("%s: %s (subject) against %s (baseline), %d pairs, medians\n", title, subject.name, baseline.name,
        pairs);
    const bool writesMet = write.print(target);
    insert.print(0);
    update.print(0);
    const bool readsMet = read.print(target);
    scan.print(0);
    lookup.print(0);
    memory.print(0);
    return writesMet && readsMet;
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 15;
    if (rows < 10 || pairs < 1)
    {
        std::fprintf(stderr, "usage: bench_database [rows >= 10] [pairs >= 1]\n");
        return 2;
    }

    std::string dir = "/tmp/ferry-bench-db-XXXXXX";
    if (::mkdtemp(&dir[0]) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string key = "bench-key";
    const Side rawPlain{"plain, C interface", [](const std::string& p, int n, Result& r) { RunRaw(p, "", n, r); }};
    const Side rawKeyed{"keyed, C interface", [&](const std::string& p, int n, Result& r) { RunRaw(p, key, n, r); }};
    const Side wrapperPlain{"plain, wrapper", [](const std::string& p, int n, Result& r) { RunWrapper(p, "", n, r); }};
    const Side wrapperKeyed{"keyed, wrapper",
        [&](const std::string& p, int n, Result& r) { RunWrapper(p, key, n, r); }};

    int status = 0;
    try
    {
        std::printf("SQLite %s, %d rows, CPU time of each run; memory: rise of resident memory (VmHWM - VmRSS)\n",
            sqlite3_libversion(), rows);
        std::printf("OpenSSL set-up, once per process and before every run: %ld KiB resident\n", OpenSslSetUpKiB());
        bool met = Compare("encrypted / plain", rawPlain, rawKeyed, dir, rows, pairs, 1.15);
        met &= Compare("encrypted / plain", wrapperPlain, wrapperKeyed, dir, rows, pairs, 1.15);
        met &= Compare("wrapper / C interface", rawPlain, wrapperPlain, dir, rows, pairs, 1.2);
        std::printf("%s\n", met ? "every target met" : "a target was MISSED");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }
    ::rmdir(dir.c_str());
    return status;
}
