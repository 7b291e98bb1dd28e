// A large sync folder saved and reloaded through the sync database, against
// the same rows written and read through plain prepared SQLite statements.
//
// Each comparison runs in pairs: the baseline and the subject take turns
// (which one goes first alternates from pair to pair), each run in a child
// process of its own that starts from the same small heap, builds what it
// needs and then times only its phase, in CPU time of its thread (the commit's
// wait for the disk is no part of it, and other load on a shared machine
// disturbs CPU time far less than the clock). Every pair gives one ratio; the
// median of the ratios and their spread are printed. The load runs also report
// the rise of their resident memory as the kernel counts it (/proc/self/status:
// VmRSS after the load, and the peak VmHWM during it, above VmRSS before),
// per loaded record.
//
//   bench_store_db [records...] [--pairs N]      (default 100000 1000000, 5 pairs)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include "core/DataSyncStore.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "support/TempDir.h"

using Varmel::DataSync::DataSyncRecord;
using Varmel::DataSync::DataSyncStore;
using Varmel::Sync::FSSyncDB;
using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::FSSyncRecordPtr;

namespace {

const char* const kFolder = "/alice";
const int kFilesPerFolder = 20;

double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A line of /proc/self/status, in KiB.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
    {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// A user's tree as the scan records it: folders of twenty files below fifty
// top folders, each file with its content checks, each folder with the inode
// the rename logic stores; a fiftieth of the items deleted, a third of them
// last changed by the server.
std::vector<FSSyncRecordPtr> makeRecords(int n)
{
    std::vector<FSSyncRecordPtr> records;
    records.reserve(n);
    Poco::UInt64 uuidHigh = 0x6ba7b8109dad11d1ULL;
    auto nextId = [&uuidHigh](int i) {
        char bytes[16];
        const Poco::UInt64 low = 0x80b400c04fd430c8ULL ^ (static_cast<Poco::UInt64>(i) * 0x9e3779b97f4a7c15ULL);
        const Poco::UInt64 high = uuidHigh ^ (static_cast<Poco::UInt64>(i) * 0xc2b2ae3d27d4eb4fULL);
        for (int b = 0; b < 8; ++b)
        {
            bytes[b] = static_cast<char>(high >> (56 - 8 * b));
            bytes[8 + b] = static_cast<char>(low >> (56 - 8 * b));
        }
        Poco::UUID id;
        id.copyFrom(bytes);
        return id;
    };
    std::string serverFolder, localFolder;
    for (int i = 0; i < n; ++i)
    {
        const int slot = i % (kFilesPerFolder + 1);
        const int folder = i / (kFilesPerFolder + 1);
        const std::string area = "Projects/area" + std::to_string(folder % 50);
        const bool server = i % 3 == 0;
        DataSyncRecord base(nextId(i), 138000000000000000LL + i, server ? "server.example.com" : "laptop",
            137000000000000000LL + i, "laptop", i % 50 == 1 ? 1 : 0, 0, "");
        if (slot == 0)
        {
            const std::string name = "batch" + std::to_string(folder);
            serverFolder = std::string(kFolder) + "/" + area + "/" + name;
            localFolder = "My Files/" + area + "/" + name;
            records.emplace_back(new FSSyncRecord(base, 0, name, std::string(kFolder) + "/" + area, serverFolder, 0,
                0, "", "", "Alice Example", kFolder, "My Files/" + area, localFolder, "", "",
                std::to_string(40000000 + folder)));
            continue;
        }
        const std::string name = "document-" + std::to_string(i) + (i % 7 == 0 ? ".pdf" : ".txt");
        const int second = i % 60, minute = (i / 60) % 60, hour = (i / 3600) % 24;
        char modTime[32];
        std::snprintf(modTime, sizeof modTime, "2021-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, hour, minute,
            second);
        records.emplace_back(new FSSyncRecord(base, 1, name, serverFolder, serverFolder + "/" + name, 1000 + i,
            137500000000000000LL + i, i % 10 == 0 ? "x," : "", "", "Alice Example", kFolder, localFolder,
            localFolder + "/" + name, std::to_string(3000000000u + static_cast<unsigned>(i)), modTime, ""));
    }
    return records;
}

// What a plain reader of OBJECT would hold per row.
struct PlainRow
{
    std::string id, name, parent, fullPath, attribs, flags, friendly, updatePeer, createPeer, syncFolder,
        localParent, localFullPath, fileCRC, fileMod, fileId;
    long long size, modified, updateVersion, createVersion;
    int type, deleted;
};

void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

void bindText(sqlite3_stmt* s, int i, const std::string& text)
{
    sqlite3_bind_text(s, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

sqlite3* openRaw(const std::string& path)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    return db;
}

// Every column of a record's row, OBJID as parameter 1, the others in table order.
void bindRow(sqlite3_stmt* s, FSSyncRecord& r)
{
    bindText(s, 1, r.id.toString());
    sqlite3_bind_int(s, 2, r.getType());
    bindText(s, 3, r.getName());
    bindText(s, 4, r.getParent());
    bindText(s, 5, r.getFullPath());
    sqlite3_bind_int64(s, 6, r.getSize());
    sqlite3_bind_int64(s, 7, r.getModified());
    bindText(s, 8, r.getAttribs());
    bindText(s, 9, r.getFlags());
    bindText(s, 10, r.getFriendlyName());
    sqlite3_bind_int64(s, 11, r.updateVersion);
    bindText(s, 12, r.updatePeer);
    sqlite3_bind_int64(s, 13, r.createVersion);
    bindText(s, 14, r.createPeer);
    sqlite3_bind_int(s, 15, r.deleted == 1);
    bindText(s, 16, r.getSyncFolderPath());
    bindText(s, 17, r.getLocalParent());
    bindText(s, 18, r.getLocalFullPath());
    bindText(s, 19, r.getFileCRC());
    bindText(s, 20, r.getFileModTime());
    bindText(s, 21, r.getFileID());
}

// The baseline writers: one prepared statement reused for every row, one
// transaction.
double rawWrite(const std::string& path, const char* sql, const std::vector<FSSyncRecordPtr>& records)
{
    sqlite3* db = openRaw(path);
    const double start = cpuSeconds();
    check(sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, "prepare");
    for (const FSSyncRecordPtr& r : records)
    {
        bindRow(s, *r);
        check(sqlite3_step(s), db, "step");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    check(sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr), db, "commit");
    const double seconds = cpuSeconds() - start;
    sqlite3_close(db);
    return seconds;
}

const char* const kRawInsert = "insert into OBJECT values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                               "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21);";
const char* const kRawUpdate =
    "update OBJECT set TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, ATTRIBS=?8, FLAGS=?9, "
    "FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, CREATEDVERSION=?13, CREATEDPEER=?14, ISDELETED=?15, "
    "SYNCFOLDER=?16, LOCALPARENT=?17, LOCALFULLPATH=?18, FILECRC=?19, FILEMOD=?20, FILEID=?21 WHERE OBJID = ?1;";

std::string columnText(sqlite3_stmt* s, int i)
{
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, i)) : std::string();
}

// The baseline reader: the folder's rows into plain structs.
void rawSelect(sqlite3* db, std::vector<PlainRow>& rows)
{
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, "select * FROM OBJECT where SYNCFOLDER=?1;", -1, &s, nullptr), db, "prepare");
    sqlite3_bind_text(s, 1, kFolder, -1, SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW)
    {
        PlainRow row;
        row.id = columnText(s, 0);
        row.type = sqlite3_column_int(s, 1);
        row.name = columnText(s, 2);
        row.parent = columnText(s, 3);
        row.fullPath = columnText(s, 4);
        row.size = sqlite3_column_int64(s, 5);
        row.modified = sqlite3_column_int64(s, 6);
        row.attribs = columnText(s, 7);
        row.flags = columnText(s, 8);
        row.friendly = columnText(s, 9);
        row.updateVersion = sqlite3_column_int64(s, 10);
        row.updatePeer = columnText(s, 11);
        row.createVersion = sqlite3_column_int64(s, 12);
        row.createPeer = columnText(s, 13);
        row.deleted = sqlite3_column_int(s, 14);
        row.syncFolder = columnText(s, 15);
        row.localParent = columnText(s, 16);
        row.localFullPath = columnText(s, 17);
        row.fileCRC = columnText(s, 18);
        row.fileMod = columnText(s, 19);
        row.fileId = columnText(s, 20);
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
}

// A new sync database with the schema and no rows.
void freshDatabase(const std::string& path)
{
    ::unlink(path.c_str());
    FSSyncDB db;
    if (!db.openDB(path, ""))
        fail("cannot create " + path);
}

bool saveAll(const std::string& path, const std::vector<FSSyncRecordPtr>& records, double& seconds)
{
    FSSyncDB db;
    db.openDB(path, "");
    DataSyncStore store;
    for (const FSSyncRecordPtr& r : records)
        store.addSyncRecord(r);
    Poco::Event event;
    int count = 0;
    const double start = cpuSeconds();
    const bool saved = db.saveDataStore(kFolder, store, count, event, "", false);
    seconds = cpuSeconds() - start;
    return saved && count == static_cast<int>(records.size());
}

// What one run in a child process reports to the parent.
struct Run
{
    double seconds = 0;
    long rssBeforeKiB = 0;
    long rssAfterKiB = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs body in a child process and hands back what it filled in.
Run inChild(const std::function<void(Run&)>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        fail("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
    {
        ::close(fds[0]);
        Run run;
        body(run);
        const ssize_t written = ::write(fds[1], &run, sizeof run);
        ::_exit(written == static_cast<ssize_t>(sizeof run) ? 0 : 1);
    }
    ::close(fds[1]);
    Run run;
    const ssize_t got = ::read(fds[0], &run, sizeof run);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof run) || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !run.ok)
        fail("a benchmark run failed");
    return run;
}

// Measures the resident memory around a load.
template <typename Load>
void measureLoad(Run& run, Load load)
{
    resetPeak();
    run.rssBeforeKiB = statusKiB("VmRSS");
    const double start = cpuSeconds();
    run.ok = load();
    run.seconds = cpuSeconds() - start;
    run.rssAfterKiB = statusKiB("VmRSS");
    run.peakKiB = statusKiB("VmHWM");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pairs
{
    std::vector<double> baseline, subject, ratio;

    void add(const Run& base, const Run& ours)
    {
        baseline.push_back(base.seconds);
        subject.push_back(ours.seconds);
        ratio.push_back(ours.seconds / base.seconds);
    }
};

// Pair i runs the baseline first when i is even, the subject first when odd.
template <typename Baseline, typename Subject>
void runPairs(int pairs, Pairs& out, Baseline baseline, Subject subject)
{
    for (int i = 0; i < pairs; ++i)
    {
        Run base, ours;
        if (i % 2 == 0)
        {
            base = baseline();
            ours = subject();
        }
        else
        {
            ours = subject();
            base = baseline();
        }
        out.add(base, ours);
    }
}

void report(const char* what, const char* baselineName, const Pairs& p, double target)
{
    const double med = median(p.ratio);
    std::printf("%-30s %8.3f s   %-11s %8.3f s   ratio median %5.2f [%.2f .. %.2f]", what, median(p.subject),
        baselineName, median(p.baseline), med, *std::min_element(p.ratio.begin(), p.ratio.end()),
        *std::max_element(p.ratio.begin(), p.ratio.end()));
    if (target > 0)
        std::printf("  (target <= %.1f)%s", target, med <= target ? "" : "  MISSED");
    std::printf("\n");
}

double bytesPer(long kib, int n)
{
    return static_cast<double>(kib) * 1024.0 / n;
}

void benchmark(int n, int pairs, const FerryTest::TempDir& dir)
{
    std::printf("%d sync records, %d pairs, CPU time of the running thread\n", n, pairs);
    const std::string loaded = dir / ("loaded" + std::to_string(n) + ".db");
    const std::string raw = dir / "raw.db";
    const std::string ours = dir / "ours.db";

    Pairs save;
    runPairs(
        pairs, save,
        [&] {
            return inChild([&](Run& run) {
                freshDatabase(raw);
                const std::vector<FSSyncRecordPtr> records = makeRecords(n);
                run.seconds = rawWrite(raw, kRawInsert, records);
                run.ok = true;
            });
        },
        [&] {
            return inChild([&](Run& run) {
                freshDatabase(ours);
                run.ok = saveAll(ours, makeRecords(n), run.seconds);
            });
        });

    // The database both readers load, written once.
    inChild([&](Run& run) {
        freshDatabase(loaded);
        run.ok = saveAll(loaded, makeRecords(n), run.seconds);
    });

    Pairs load;
    std::vector<Run> storeRuns, plainRuns;
    runPairs(
        pairs, load,
        [&] {
            plainRuns.push_back(inChild([&](Run& run) {
                sqlite3* db = openRaw(loaded);
                std::vector<PlainRow> rows;
                measureLoad(run, [&] {
                    rawSelect(db, rows);
                    return rows.size() == static_cast<size_t>(n);
                });
                sqlite3_close(db);
            }));
            return plainRuns.back();
        },
        [&] {
            storeRuns.push_back(inChild([&](Run& run) {
                FSSyncDB db;
                if (!db.openDB(loaded, ""))
                    return;
                DataSyncStore store;
                measureLoad(run, [&] {
                    return db.getDataStore(kFolder, "laptop", store) &&
                           store.totalCount() == static_cast<Poco::UInt64>(n);
                });
            }));
            return storeRuns.back();
        });

    // One record in a hundred changed by a merge, then saved; each side on a
    // copy of the loaded database.
    Pairs resave;
    auto changedOnes = [n](DataSyncStore& store, std::vector<FSSyncRecordPtr>& changed) {
        std::vector<DataSyncRecord*> all;
        for (const auto& entry : store.getRecords())
            all.push_back(entry.second.get());
        for (int i = 0; i < n; i += 100)
        {
            FSSyncRecordPtr copy(new FSSyncRecord(dynamic_cast<FSSyncRecord&>(*all[i])));
            copy->updateVersion += 1000;
            copy->setSize(copy->getSize() + 1);
            changed.push_back(copy);
        }
    };
    auto copyLoaded = [&](const std::string& to) {
        std::ifstream in(loaded, std::ios::binary);
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    };
    runPairs(
        pairs, resave,
        [&] {
            return inChild([&](Run& run) {
                copyLoaded(raw);
                FSSyncDB db;
                DataSyncStore store;
                std::vector<FSSyncRecordPtr> changed;
                if (!db.openDB(raw, "") || !db.getDataStore(kFolder, "laptop", store))
                    return;
                changedOnes(store, changed);
                db.closeDB();
                run.seconds = rawWrite(raw, kRawUpdate, changed);
                run.ok = true;
            });
        },
        [&] {
            return inChild([&](Run& run) {
                copyLoaded(ours);
                FSSyncDB db;
                DataSyncStore store;
                std::vector<FSSyncRecordPtr> changed;
                if (!db.openDB(ours, "") || !db.getDataStore(kFolder, "laptop", store))
                    return;
                changedOnes(store, changed);
                for (const FSSyncRecordPtr& r : changed)
                    store.updateSyncRecord(r);
                Poco::Event event;
                int count = 0;
                const double start = cpuSeconds();
                run.ok = db.saveDataStore(kFolder, store, count, event, "", false) &&
                         count == static_cast<int>(changed.size());
                run.seconds = cpuSeconds() - start;
            });
        });

    report("save (all new, one transaction)", "raw INSERT", save, 2.0);
    report("reload (getDataStore)", "raw SELECT", load, 2.0);
    report("re-save with 1% dirty", "raw UPDATE", resave, 0);

    auto residentReport = [n](const char* what, const std::vector<Run>& runs) {
        std::vector<double> after, peak;
        for (const Run& r : runs)
        {
            after.push_back(bytesPer(r.rssAfterKiB - r.rssBeforeKiB, n));
            peak.push_back(bytesPer(r.peakKiB - r.rssBeforeKiB, n));
        }
        std::printf("  %-28s %6.0f bytes per record held after the load [%.0f .. %.0f], %6.0f at its peak\n", what,
            median(after), *std::min_element(after.begin(), after.end()),
            *std::max_element(after.begin(), after.end()), median(peak));
    };
    std::printf("resident memory (kernel VmRSS/VmHWM) per loaded record:\n");
    residentReport("store (getDataStore)", storeRuns);
    residentReport("plain row structs", plainRuns);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
    int pairs = 5;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (std::atoi(argv[i]) > 0)
            sizes.push_back(std::atoi(argv[i]));
        else
            fail("usage: bench_store_db [records...] [--pairs N]");
    }
    if (sizes.empty())
        sizes = {100000, 1000000};
    FerryTest::TempDir dir;
    for (int n : sizes)
        benchmark(n, pairs, dir);
    return 0;
}
