// Inserts rows in one transaction and reads them back, through the SQL
// wrapper and through SQLite's C interface in the same run, on a plain and on
// a keyed database; prints the times and their ratios. Times are the thread's
// CPU time, which other load on the machine disturbs far less than the clock.
//   bench_database [rows] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <time.h>
#include <unistd.h>

#include "database/CodecHooks.h"
#include "database/wxSQLite3Database.h"

namespace {

// Counts only the calling thread's processor time, so waits for the disk are left out, and only
// the difference of two readings means anything. A reading of 2 s and 500000 ns gives 2000 + 0.5 =
// 2000.5 ms.
double CpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const char* const kCreate = "create table OBJECT (ID integer primary key, NAME text, SIZE integer)";
const char* const kInsert = "insert into OBJECT (NAME, SIZE) values (?, ?)";
const char* const kSelect = "select ID, NAME, SIZE from OBJECT";

struct Times
{
    // From before "begin" until after the commit, preparing and finalizing the statement included.
    double insertMs = 0;
    // From preparing the select to finalizing it, on the connection that wrote the rows.
    double readMs = 0;
};

double MsSince(double start)
{
    return CpuMs() - start;
}

std::string RowName(int i)
{
    return "folder/subfolder/file-" + std::to_string(i) + ".txt";
}

// Accepts three codes because a step reports success as SQLITE_ROW or SQLITE_DONE, not SQLITE_OK.
// Without a handle the message comes from the code alone.
void Check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// The path must name a database without an OBJECT table, or the create fails. Steps and SQL mirror
// RunWrapper, so a change to one side's timed part belongs in the other too.
Times RunRaw(const std::string& path, const std::string& key, int rows)
{
    sqlite3* db = nullptr;
    Check(Varmel::Misc::codecOpen(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, key.data(),
              static_cast<int>(key.size())),
        db, "open");
    Check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), db, "create");

    Times times;
    // The clock starts after opening and creating, so neither is part of the insert time.
    double start = CpuMs();
    // Without an explicit transaction SQLite would commit after each insert, and the commits would
    // swamp the cost being compared.
    Check(sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr), db, "prepare");
    for (int i = 0; i < rows; ++i)
    {
        const std::string name = RowName(i);
        // SQLITE_TRANSIENT makes SQLite copy the text, since name is destroyed at the end of each
        // pass while the binding stays until the next one.
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        // The LL keeps the product in 64 bits; in a 32-bit int it would overflow from i = 2147484
        // on.
        sqlite3_bind_int64(insert, 2, 1000LL * i);
        Check(sqlite3_step(insert), db, "insert");
        // A stepped statement must be reset before it can take new bindings.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr), db, "commit");
    times.insertMs = MsSince(start);

    start = CpuMs();
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr), db, "prepare");
    // The sums make both sides fetch every column and show that rows came back. IDs start at 1, so
    // even a single row, whose SIZE is 0, gives a total of 1.
    long long total = 0;
    size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW)
    {
        total += sqlite3_column_int64(select, 0) + sqlite3_column_int64(select, 2);
        // Text is fetched before its byte count, so the count belongs to the UTF-8 form just
        // returned.
        const unsigned char* text = sqlite3_column_text(select, 1);
        // Builds a string for each name because the wrapper's loop also receives one from
        // GetStdString.
        bytes += std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(select, 1)).size();
    }
    sqlite3_finalize(select);
    times.readMs = MsSince(start);
    sqlite3_close(db);
    if (total == 0 || bytes == 0)
        throw std::runtime_error("raw read found nothing");
    return times;
}

// Does the same work as RunRaw through the wrapper, with the same bounds for both times; the
// database object goes out of scope after the last reading.
Times RunWrapper(const std::string& path, const std::string& key, int rows)
{
    wxSQLite3Database db;
    db.Open(path, key);
    db.ExecuteUpdate(kCreate);

    Times times;
    double start = CpuMs();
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
    times.insertMs = MsSince(start);

    // Read by column name, the way the database classes read.
    start = CpuMs();
    wxSQLite3ResultSet result = db.ExecuteQuery(kSelect);
    long long total = 0;
    size_t bytes = 0;
    while (result.NextRow())
    {
        total += result.GetInt64("ID") + result.GetInt64("SIZE");
        bytes += result.GetStdString("NAME").size();
    }
    result.Finalize();
    times.readMs = MsSince(start);
    if (total == 0 || bytes == 0)
        throw std::runtime_error("wrapper read found nothing");
    return times;
}

// Creating a table goes further than opening: it makes SQLite write pages under the key, so a
// codec that fails only then also yields false.
bool KeyedOpenWorks(const std::string& dir)
{
    const std::string path = dir + "/probe.db";
    sqlite3* db = nullptr;
    const int rc = Varmel::Misc::codecOpen(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "k", 1);
    bool works = rc == SQLITE_OK && sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite ignores a null handle here, so this also holds when the open gave none.
    sqlite3_close(db);
    ::unlink(path.c_str());
    return works;
}

// Best of `rounds` fresh runs; the variants take turns going first so that
// drift in the machine's load touches both alike.
struct Best
{
    // Higher than any real time, so the first round's figures replace it.
    Times raw{1e30, 1e30};
    Times wrapper{1e30, 1e30};
};

Best Measure(const std::string& dir, const std::string& key, int rows, int rounds)
{
    Best best;
    for (int round = 0; round < rounds; ++round)
    {
        const std::string rawPath = dir + "/raw-" + std::to_string(round) + ".db";
        const std::string wrapperPath = dir + "/wrapper-" + std::to_string(round) + ".db";
        Times raw;
        Times wrapper;
        // With 3 rounds, raw goes first in rounds 0 and 2 and the wrapper in round 1.
        if (round % 2 == 0)
        {
            raw = RunRaw(rawPath, key, rows);
            wrapper = RunWrapper(wrapperPath, key, rows);
        }
        else
        {
            wrapper = RunWrapper(wrapperPath, key, rows);
            raw = RunRaw(rawPath, key, rows);
        }
        ::unlink(rawPath.c_str());
        ::unlink(wrapperPath.c_str());
        // Each phase keeps its own minimum, so the two may come from different rounds: insert/read
        // times of 10/8 and 12/6 give 10 and 6.
        best.raw.insertMs = std::min(best.raw.insertMs, raw.insertMs);
        best.raw.readMs = std::min(best.raw.readMs, raw.readMs);
        best.wrapper.insertMs = std::min(best.wrapper.insertMs, wrapper.insertMs);
        best.wrapper.readMs = std::min(best.wrapper.readMs, wrapper.readMs);
    }
    return best;
}

void PrintRow(const char* label, const Times& t)
{
    std::printf("  %-16s insert %9.1f ms   read %8.1f ms   total %9.1f ms\n", label, t.insertMs, t.readMs,
        t.insertMs + t.readMs);
}

// Only the total decides the verdict. Times of 130 + 20 over 100 + 30 give insert 1.30x, read
// 0.67x and total 1.15x, which meets a target of 1.2. The verdict is printed and leaves the exit
// status alone.
void PrintRatio(const char* label, const Times& numerator, const Times& denominator, double target)
{
    const double insert = numerator.insertMs / denominator.insertMs;
    const double read = numerator.readMs / denominator.readMs;
    const double total = (numerator.insertMs + numerator.readMs) / (denominator.insertMs + denominator.readMs);
    std::printf("  %-22s insert %5.2fx   read %5.2fx   total %5.2fx   (target <= %.1fx: %s)\n", label, insert,
        read, total, target, total <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    std::string dir = "/tmp/ferry-bench-db-XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real name afterwards.
    if (::mkdtemp(&dir[0]) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }

    int status = 0;
    try
    {
        std::printf("SQLite %s, %d rows in one transaction, best of %d rounds, CPU time\n", sqlite3_libversion(), rows, rounds);
        const Best plain = Measure(dir, "", rows, rounds);
        std::printf("plain\n");
        PrintRow("raw C API", plain.raw);
        PrintRow("wrapper", plain.wrapper);

        // Probed after the plain figures are printed, so a build without a working codec still
        // reports those and its one ratio.
        if (KeyedOpenWorks(dir))
        {
            const Best keyed = Measure(dir, "bench-key", rows, rounds);
            std::printf("keyed\n");
            PrintRow("raw C API", keyed.raw);
            PrintRow("wrapper", keyed.wrapper);
            std::printf("ratios\n");
            PrintRatio("wrapper / raw, plain", plain.wrapper, plain.raw, 1.2);
            PrintRatio("wrapper / raw, keyed", keyed.wrapper, keyed.raw, 1.2);
            // These two compare the same side across the two Measure calls, to show what the key
            // adds.
            PrintRatio("keyed / plain, raw", keyed.raw, plain.raw, 2.0);
            PrintRatio("keyed / plain, wrapper", keyed.wrapper, plain.wrapper, 2.0);
        }
        else
        {
            std::printf("keyed: not measured, the page codec cannot open a keyed database in this build\n");
            std::printf("ratios\n");
            PrintRatio("wrapper / raw, plain", plain.wrapper, plain.raw, 1.2);
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        std::fprintf(stderr, "bench failed: %s\n", e.GetMessage().c_str());
        // Sets the status instead of returning, so that control still reaches the rmdir below.
        status = 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }
    ::rmdir(dir.c_str());
    return status;
}
