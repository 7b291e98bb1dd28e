// A large sync folder saved and reloaded through the sync database, against
// the same rows written and read through plain prepared SQLite statements, in
// paired runs (common/PairedRuns.h). Each run builds what it needs in its own
// child process and then times only its phase; a save's wait for the disk is
// no part of its CPU time. The loads also report the rise of their resident
// memory per loaded record as the kernel counts it: held after the load (VmRSS)
// and at its peak during it (VmHWM), above the resident size before it.
//
//   bench_store_db [records...] [--pairs N]      (default 100000 1000000, 5 pairs)
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include "common/PairedRuns.h"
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

// One folder for every record. Saving, loading and the plain SELECT all filter on this name, so it
// must match what makeRecords stores as sync folder.
const char* const kFolder = "/alice";
// Records come in runs of 21: one folder, then its twenty files.
const int kFilesPerFolder = 20;

using namespace FerryBench;

// Throws instead of exiting, so that locals are unwound. What reaches main is printed there and
// gives exit code 1.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// A user's tree as the scan records it: folders of twenty files below fifty
// top folders, each file with its content checks, each folder with the inode
// the rename logic stores; a fiftieth of the items deleted, a third of them
// last changed by the server.
std::vector<FSSyncRecordPtr> makeRecords(int n)
{
    // The result depends on n alone. Baseline and subject each build their records in a child
    // process of their own and still write the same rows.
    std::vector<FSSyncRecordPtr> records;
    records.reserve(n);
    Poco::UInt64 uuidHigh = 0x6ba7b8109dad11d1ULL;
    // Derives the id from the index. Multiplying by an odd constant modulo 2^64 maps different
    // indexes to different values, and the XOR keeps them different, so no two records share an
    // id. Successive ids are also far apart instead of ascending.
    auto nextId = [&uuidHigh](int i) {
        char bytes[16];
        const Poco::UInt64 low = 0x80b400c04fd430c8ULL ^ (static_cast<Poco::UInt64>(i) * 0x9e3779b97f4a7c15ULL);
        const Poco::UInt64 high = uuidHigh ^ (static_cast<Poco::UInt64>(i) * 0xc2b2ae3d27d4eb4fULL);
        for (int b = 0; b < 8; ++b)
        {
            // Most significant byte first: b = 0 shifts by 56 and takes the top byte, b = 7 shifts
            // by 0 and takes the lowest.
            bytes[b] = static_cast<char>(high >> (56 - 8 * b));
            bytes[8 + b] = static_cast<char>(low >> (56 - 8 * b));
        }
        Poco::UUID id;
        id.copyFrom(bytes);
        return id;
    };
    // Kept across iterations: a folder's record sets both paths and the twenty files after it use
    // them. Index 0 is a folder, so they are set before the first file needs them.
    std::string serverFolder, localFolder;
    for (int i = 0; i < n; ++i)
    {
        // For i = 43, slot is 1 and folder is 2: the first file of the folder that record 42 made.
        // Slot 0 is the folder itself.
        const int slot = i % (kFilesPerFolder + 1);
        const int folder = i / (kFilesPerFolder + 1);
        // Folders 3 and 53 both land in area3.
        const std::string area = "Projects/area" + std::to_string(folder % 50);
        const bool server = i % 3 == 0;
        // Deleted are the indexes 1, 51, 101 and so on, whether file or folder: 651 is the record
        // of folder 31.
        DataSyncRecord base(nextId(i), 138000000000000000LL + i, server ? "server.example.com" : "laptop",
            137000000000000000LL + i, "laptop", i % 50 == 1 ? 1 : 0, 0, "");
        if (slot == 0)
        {
            const std::string name = "batch" + std::to_string(folder);
            serverFolder = std::string(kFolder) + "/" + area + "/" + name;
            localFolder = "My Files/" + area + "/" + name;
            // Type 0 with no size, checksum or modification time; the last argument, the file id,
            // is filled for folders only. File records below do the reverse.
            records.emplace_back(new FSSyncRecord(base, 0, name, std::string(kFolder) + "/" + area, serverFolder, 0,
                0, "", "", "Alice Example", kFolder, "My Files/" + area, localFolder, "", "",
                std::to_string(40000000 + folder)));
            continue;
        }
        const std::string name = "document-" + std::to_string(i) + (i % 7 == 0 ? ".pdf" : ".txt");
        // For i = 3725 this gives 01:02:05.
        const int second = i % 60, minute = (i / 60) % 60, hour = (i / 3600) % 24;
        char modTime[32];
        // Days stop at 28, so that every month, February included, gets a valid date.
        std::snprintf(modTime, sizeof modTime, "2021-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, hour, minute,
            second);
        // The checksum is added up unsigned because 3000000000 does not fit a signed 32-bit int.
        records.emplace_back(new FSSyncRecord(base, 1, name, serverFolder, serverFolder + "/" + name, 1000 + i,
            137500000000000000LL + i, i % 10 == 0 ? "x," : "", "", "Alice Example", kFolder, localFolder,
            localFolder + "/" + name, std::to_string(3000000000u + static_cast<unsigned>(i)), modTime, ""));
    }
    return records;
}

// What a plain reader of OBJECT would hold per row.
struct PlainRow
{
    // Owned copies: the pointers SQLite hands out for a column are good only until the statement
    // steps on or is finalized.
    std::string id, name, parent, fullPath, attribs, flags, friendly, updatePeer, createPeer, syncFolder,
        localParent, localFullPath, fileCRC, fileMod, fileId;
    long long size, modified, updateVersion, createVersion;
    int type, deleted;
};

void check(int rc, sqlite3* db, const char* what)
{
    // Accepts the good results of open, exec and prepare (OK) as well as those of step (ROW,
    // DONE), so that one helper serves them all.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

void bindText(sqlite3_stmt* s, int i, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy. It is needed because callers pass
    // temporaries, such as the text of an id, that are gone before the statement is stepped.
    sqlite3_bind_text(s, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

sqlite3* openRaw(const std::string& path)
{
    sqlite3* db = nullptr;
    // SQLite normally gives a handle even when the open fails, which is what lets check read the
    // error message from it. The caller closes the handle.
    check(sqlite3_open(path.c_str(), &db), db, "open");
    return db;
}

// Every column of a record's row, OBJID as parameter 1, the others in table order.
void bindRow(sqlite3_stmt* s, FSSyncRecord& r)
{
    // The numbering is shared by kRawInsert and kRawUpdate. A parameter moved here must move in
    // both statements.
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
    // Stored as 0 or 1; a value other than 1 counts as not deleted.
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
    // Opening and closing the database stay outside the time; preparing the statement and the
    // commit are inside.
    const double start = CpuMs();
    // Without an explicit transaction SQLite would commit after each row, and the baseline would
    // mostly measure commits.
    check(sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, "prepare");
    for (const FSSyncRecordPtr& r : records)
    {
        bindRow(s, *r);
        check(sqlite3_step(s), db, "step");
        // Makes the statement ready to run again. Reset keeps the old bindings, which does no harm
        // because bindRow sets all 21 parameters for each row.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    check(sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr), db, "commit");
    const double ms = CpuMs() - start;
    sqlite3_close(db);
    return ms;
}

// Names no columns, so it relies on OBJECT having exactly these 21 in this order.
const char* const kRawInsert = "insert into OBJECT values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                               "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21);";
// The id stays parameter 1 although it comes last in the text, so bindRow fits this statement too.
const char* const kRawUpdate =
    "update OBJECT set TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, ATTRIBS=?8, FLAGS=?9, "
    "FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, CREATEDVERSION=?13, CREATEDPEER=?14, ISDELETED=?15, "
    "SYNCFOLDER=?16, LOCALPARENT=?17, LOCALFULLPATH=?18, FILECRC=?19, FILEMOD=?20, FILEID=?21 WHERE OBJID = ?1;";

std::string columnText(sqlite3_stmt* s, int i)
{
    // The text is asked for before its length: the call may convert the value, and
    // sqlite3_column_bytes then counts the converted bytes. NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, i)) : std::string();
}

// The baseline reader: the folder's rows into plain structs.
void rawSelect(sqlite3* db, std::vector<PlainRow>& rows)
{
    sqlite3_stmt* s = nullptr;
    // Columns are read by position, counted from 0, while bindRow's parameters count from 1: SIZE
    // is column 5 here and parameter 6 there.
    check(sqlite3_prepare_v2(db, "select * FROM OBJECT where SYNCFOLDER=?1;", -1, &s, nullptr), db, "prepare");
    // SQLITE_STATIC avoids a copy; the constant outlives the statement.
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
        // Moved, so that the baseline does not pay for copying fifteen strings a second time.
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
}

// A new sync database with the schema and no rows.
void freshDatabase(const std::string& path)
{
    ::unlink(path.c_str());
    // The same path serves run after run, so the old file is removed first. openDB then sets up
    // the tables, which the plain INSERT needs as well.
    FSSyncDB db;
    if (!db.openDB(path, ""))
        fail("cannot create " + path);
}

void openOrFail(FSSyncDB& db, const std::string& path)
{
    if (!db.openDB(path, ""))
        fail("cannot open " + path);
}

// Saves every record as new; gives the save's CPU time.
double saveAll(const std::string& path, const std::vector<FSSyncRecordPtr>& records)
{
    FSSyncDB db;
    openOrFail(db, path);
    DataSyncStore store;
    for (const FSSyncRecordPtr& r : records)
        store.addSyncRecord(r);
    Poco::Event event;
    int count = 0;
    // The store is filled before the clock starts, and a caller's makeRecords has finished by then
    // too, so only the save is timed.
    const double start = CpuMs();
    const bool saved = db.saveDataStore(kFolder, store, count, event, "", false);
    const double ms = CpuMs() - start;
    // count must equal the number of records, so a save that skipped some cannot pass as a fast
    // one.
    if (!saved || count != static_cast<int>(records.size()))
        fail("save failed");
    return ms;
}

// One record in a hundred of a loaded store as a merge changes it.
std::vector<FSSyncRecordPtr> changedOnes(DataSyncStore& store)
{
    std::vector<FSSyncRecordPtr> changed;
    int i = 0;
    for (const auto& entry : store.getRecords())
    {
        // Takes entries 0, 100, 200 and so on: 1000 out of 100000, and 3 out of 250.
        if (i++ % 100 != 0)
            continue;
        // A copy, so that the store's own record stays as loaded until the change is handed to it.
        // The cast throws if an entry is of another type.
        FSSyncRecordPtr copy(new FSSyncRecord(dynamic_cast<FSSyncRecord&>(*entry.second)));
        copy->updateVersion += 1000;
        copy->setSize(copy->getSize() + 1);
        changed.push_back(copy);
    }
    return changed;
}

void loadInto(FSSyncDB& db, DataSyncStore& store, int n)
{
    // All n records must arrive, the deleted ones among them.
    if (!db.getDataStore(kFolder, "laptop", store) || store.totalCount() != static_cast<Poco::UInt64>(n))
        fail("load failed");
}

void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    // Truncates the target, which drops whatever an earlier run left under that name.
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// What one run in a child process reports to the parent.
struct Run
{
    // Plain numbers only, since the result is handed from one process to another, where a pointer
    // would mean nothing.
    double ms = 0;
    long rssBeforeKiB = 0;
    long rssAfterKiB = 0;
    long peakKiB = 0;
};

// Measures the time and the resident memory of a load.
template <typename Load>
void measureLoad(Run& run, Load load)
{
    // The kernel's peak covers the whole life of the process. Without the reset, a higher peak
    // from the set-up would hide that of the load.
    ResetPeak();
    run.rssBeforeKiB = StatusKiB("VmRSS");
    const double start = CpuMs();
    load();
    run.ms = CpuMs() - start;
    // Counts what the load still holds, so load must fill an object that the caller owns; a local
    // of the lambda would already be freed.
    run.rssAfterKiB = StatusKiB("VmRSS");
    run.peakKiB = StatusKiB("VmHWM");
}

double bytesPerRecord(long kib, int n)
{
    // 50000 KiB over 100000 records give 512 bytes each.
    return static_cast<double>(kib) * 1024.0 / n;
}

bool benchmark(int n, int pairs, const FerryTest::TempDir& dir)
{
    // Carries n in its name because it is kept for all later phases of this size. The other two
    // files are replaced by each run.
    const std::string loaded = dir / ("loaded" + std::to_string(n) + ".db");
    const std::string raw = dir / "raw.db";
    const std::string ours = dir / "ours.db";

    Phase save{"save", "ms", {}, {}, {}};
    RunPairs<Run>(
        pairs,
        [&] {
            return InChild<Run>("raw INSERT", [&](Run& run) {
                freshDatabase(raw);
                // Built ahead of rawWrite, whose clock starts only after it has opened the file.
                const std::vector<FSSyncRecordPtr> records = makeRecords(n);
                run.ms = rawWrite(raw, kRawInsert, records);
            });
        },
        [&] {
            return InChild<Run>("save", [&](Run& run) {
                freshDatabase(ours);
                run.ms = saveAll(ours, makeRecords(n));
            });
        },
        [&](const Run& b, const Run& s) { save.add(b.ms, s.ms); });

    // The database both readers load, written once.
    InChild<Run>("first save", [&](Run& run) {
        // Also done in a child, so that the parent does not grow by a full set of records. The
        // time is not used.
        freshDatabase(loaded);
        run.ms = saveAll(loaded, makeRecords(n));
    });

    Phase reload{"reload", "ms", {}, {}, {}};
    Phase held{"held", "B", {}, {}, {}};
    Phase peak{"peak", "B", {}, {}, {}};
    RunPairs<Run>(
        pairs,
        [&] {
            return InChild<Run>("raw SELECT", [&](Run& run) {
                sqlite3* db = openRaw(loaded);
                std::vector<PlainRow> rows;
                // rows lives outside the lambda, so its memory is still held when VmRSS is read.
                measureLoad(run, [&] { rawSelect(db, rows); });
                sqlite3_close(db);
                if (rows.size() != static_cast<size_t>(n))
                    fail("raw SELECT read " + std::to_string(rows.size()) + " rows");
            });
        },
        [&] {
            return InChild<Run>("reload", [&](Run& run) {
                FSSyncDB db;
                openOrFail(db, loaded);
                DataSyncStore store;
                // The database is already open here, so the connection's own memory belongs to the
                // resident size before the load.
                measureLoad(run, [&] { loadInto(db, store, n); });
            });
        },
        [&](const Run& b, const Run& s) {
            reload.add(b.ms, s.ms);
            // Each side is set against its own resident size before the load, which leaves out
            // what its process held already.
            held.add(bytesPerRecord(b.rssAfterKiB - b.rssBeforeKiB, n),
                bytesPerRecord(s.rssAfterKiB - s.rssBeforeKiB, n));
            peak.add(bytesPerRecord(b.peakKiB - b.rssBeforeKiB, n), bytesPerRecord(s.peakKiB - s.rssBeforeKiB, n));
        });

    // One record in a hundred changed by a merge, then saved; each side on a
    // copy of the loaded database.
    Phase resave{"re-save", "ms", {}, {}, {}};
    RunPairs<Run>(
        pairs,
        [&] {
            return InChild<Run>("raw UPDATE", [&](Run& run) {
                copyFile(loaded, raw);
                std::vector<FSSyncRecordPtr> changed;
                {
                    // This scope ends the store and the sync database before rawWrite opens the
                    // same file on its own connection. The changed records live on through their
                    // shared pointers.
                    FSSyncDB db;
                    openOrFail(db, raw);
                    DataSyncStore store;
                    loadInto(db, store, n);
                    changed = changedOnes(store);
                }
                run.ms = rawWrite(raw, kRawUpdate, changed);
            });
        },
        [&] {
            return InChild<Run>("re-save", [&](Run& run) {
                copyFile(loaded, ours);
                FSSyncDB db;
                openOrFail(db, ours);
                DataSyncStore store;
                loadInto(db, store, n);
                const std::vector<FSSyncRecordPtr> changed = changedOnes(store);
                // Tells the store which records changed. The save is then expected to count
                // exactly these, not all n.
                for (const FSSyncRecordPtr& r : changed)
                    store.updateSyncRecord(r);
                Poco::Event event;
                int count = 0;
                const double start = CpuMs();
                const bool saved = db.saveDataStore(kFolder, store, count, event, "", false);
                run.ms = CpuMs() - start;
                if (!saved || count != static_cast<int>(changed.size()))
                    fail("re-save failed");
            });
        },
        [&](const Run& b, const Run& s) { resave.add(b.ms, s.ms); });

    std::printf("%d sync records: plain SQLite statements (baseline) against the sync database (subject), %d pairs, "
                "medians\n",
        n, pairs);
    std::printf("  save: all new in one transaction (INSERT); reload: getDataStore (SELECT into plain structs); "
                "re-save: 1%% changed (UPDATE)\n");
    std::printf("  held / peak: resident bytes per loaded record after the load (VmRSS) and during it (VmHWM)\n");
    bool met = save.print(2.0);
    // &= evaluates its right side even after a miss, so the line is printed either way; && would
    // skip it.
    met &= reload.print(2.0);
    // Printed for information: the result of this and the two memory lines does not enter met.
    resave.print(0);
    held.print(0);
    peak.print(0);
    std::printf("\n");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the first database is opened, so that log output neither mixes with the results
    // nor costs time in the runs.
    Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
    int pairs = 5;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
    {
        // A --pairs without a value falls through to atoi, which gives 0 for it, and ends in the
        // usage message.
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (std::atoi(argv[i]) > 0)
            sizes.push_back(std::atoi(argv[i]));
        else
        {
            std::fprintf(stderr, "usage: bench_store_db [records...] [--pairs N]\n");
            return 2;
        }
    }
    // Sizes given on the command line replace the defaults instead of adding to them.
    if (sizes.empty())
        sizes = {100000, 1000000};
    try
    {
        // Inside the try block, so that the directory object is destroyed before the handler runs
        // when a benchmark throws.
        FerryTest::TempDir dir;
        bool met = true;
        for (int n : sizes)
            met &= benchmark(n, pairs, dir);
        // A missed target changes this line only; the exit code stays 0. Code 1 means a run
        // failed, 2 wrong arguments.
        std::printf("%s\n", met ? "every target met" : "a target was MISSED");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
