// Saves and reloads a large sync folder through the sync database and, in the
// same run, the same rows through plain prepared SQLite statements; prints the
// ratios and the heap held per loaded record.
//   bench_store_db [records]      (default 100000)
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Poco/Event.h>
#include <Poco/UUIDGenerator.h>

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

typedef std::chrono::steady_clock Clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes the program holds on the heap (freed memory kept by the allocator
// does not count).
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What a plain reader of OBJECT would hold per row.
struct PlainRow
{
    std::string id, name, parent, fullPath, attribs, flags, friendly, updatePeer, createPeer, syncFolder,
        localParent, localFullPath, fileCRC, fileMod, fileId;
    long long size, modified, updateVersion, createVersion;
    int type, deleted;
};

std::vector<FSSyncRecordPtr> makeRecords(int n)
{
    std::vector<FSSyncRecordPtr> records;
    records.reserve(n);
    Poco::UUIDGenerator& uuids = Poco::UUIDGenerator::defaultGenerator();
    for (int i = 0; i < n; ++i)
    {
        const std::string dir = "Projects/area" + std::to_string(i % 97) + "/batch" + std::to_string(i % 1013);
        const std::string name = "document-" + std::to_string(i) + ".txt";
        DataSyncRecord base(uuids.createRandom(), 138000000000000000LL + i, "server.example.com",
                            137000000000000000LL + i, "laptop", i % 50 == 0 ? 1 : 0, 0, "");
        records.emplace_back(new FSSyncRecord(base, i % 20 == 0 ? 0 : 1, name, "/alice/" + dir,
                                              "/alice/" + dir + "/" + name, 1000 + i, 137500000000000000LL + i,
                                              "rw", "", "Alice Example", "Projects", dir, dir + "/" + name,
                                              std::to_string(3000000000u + i), "1618000000", ""));
    }
    return records;
}

void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void bindText(sqlite3_stmt* s, int i, const std::string& text)
{
    sqlite3_bind_text(s, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The baseline writer: one prepared INSERT reused for every row, one transaction.
double rawInsert(const std::string& path, const std::vector<FSSyncRecordPtr>& records)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    const Clock::time_point start = Clock::now();
    check(sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db,
                             "insert into OBJECT values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                             "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21);",
                             -1, &s, nullptr),
          db, "prepare");
    for (const FSSyncRecordPtr& p : records)
    {
        FSSyncRecord& r = *p;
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
        check(sqlite3_step(s), db, "step");
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    check(sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr), db, "commit");
    const double seconds = since(start);
    sqlite3_close(db);
    return seconds;
}

std::string columnText(sqlite3_stmt* s, int i)
{
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, i)) : std::string();
}

// The baseline reader: the folder's rows into plain structs.
double rawSelect(const std::string& path, std::vector<PlainRow>& rows)
{
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    const Clock::time_point start = Clock::now();
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, "select * FROM OBJECT where SYNCFOLDER='Projects';", -1, &s, nullptr), db,
          "prepare");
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
    const double seconds = since(start);
    sqlite3_close(db);
    return seconds;
}

std::string freshDatabase(const FerryTest::TempDir& dir, const std::string& name)
{
    const std::string path = dir / name;
    FSSyncDB db;
    if (!db.openDB(path, ""))
    {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

void report(const char* what, double ours, double raw, double target)
{
    std::printf("%-34s %8.3f s   raw %8.3f s   ratio %5.2f  (target <= %.1f)%s\n", what, ours, raw, ours / raw,
                target, ours / raw <= target ? "" : "  MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = 5;
    FerryTest::TempDir dir;
    const std::vector<FSSyncRecordPtr> records = makeRecords(n);
    std::printf("%d sync records, best of %d rounds\n", n, rounds);

    double save = 1e9, rawSave = 1e9, load = 1e9, rawLoad = 1e9, resave = 1e9, recordsOnly = 1e9;
    double perRecord = 0, perPlainRow = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const std::string tag = std::to_string(round);
        rawSave = std::min(rawSave, rawInsert(freshDatabase(dir, "raw" + tag + ".db"), records));

        const std::string path = freshDatabase(dir, "sync" + tag + ".db");
        FSSyncDB db;
        db.openDB(path, "");
        Poco::Event event;
        {
            DataSyncStore store;
            for (const FSSyncRecordPtr& r : records)
                store.addSyncRecord(r);
            int count = 0;
            const Clock::time_point start = Clock::now();
            if (!db.saveDataStore("Projects", store, count, event, "", false) || count != n)
            {
                std::fprintf(stderr, "save failed\n");
                return 1;
            }
            save = std::min(save, since(start));
        }

        // The two loads take turns, each after the other has given its
        // memory back, so that neither alone pays for fresh heap pages.
        for (int pass = 0; pass < 3; ++pass)
        {
            {
                const size_t before = heapInUse();
                std::vector<PlainRow> rows;
                rows.reserve(n);
                rawLoad = std::min(rawLoad, rawSelect(path, rows));
                perPlainRow = double(heapInUse() - before) / n;
            }
            DataSyncStore store;
            const Clock::time_point start = Clock::now();
            if (!db.getDataStore("Projects", "laptop", store) || store.totalCount() != static_cast<Poco::UInt64>(n))
            {
                std::fprintf(stderr, "load failed\n");
                return 1;
            }
            load = std::min(load, since(start));
        }
        {
            // The same rows as records without a store (no maps, no index),
            // to show what the store's own bookkeeping adds.
            std::vector<FSSyncRecordPtr> plain;
            plain.reserve(n);
            const Clock::time_point start = Clock::now();
            db.getFSAllChildren("Projects", plain);
            recordsOnly = std::min(recordsOnly, since(start));
        }

        const size_t before = heapInUse();
        DataSyncStore loaded;
        db.getDataStore("Projects", "laptop", loaded);
        perRecord = double(heapInUse() - before) / n;

        // One record in a hundred changed by a merge, then saved.
        for (int i = 0; i < n; i += 100)
        {
            FSSyncRecordPtr changed(new FSSyncRecord(dynamic_cast<FSSyncRecord&>(*loaded.getRecord(records[i]->id))));
            changed->updateVersion += 1000;
            changed->setSize(changed->getSize() + 1);
            loaded.updateSyncRecord(changed);
        }
        int count = 0;
        const Clock::time_point start = Clock::now();
        if (!db.saveDataStore("Projects", loaded, count, event, "", false) || count != (n + 99) / 100)
        {
            std::fprintf(stderr, "re-save failed\n");
            return 1;
        }
        resave = std::min(resave, since(start));
    }

    report("save (all new, one transaction)", save, rawSave, 2.0);
    report("reload (getDataStore)", load, rawLoad, 2.0);
    std::printf("%-34s %8.3f s   (ratio %.2f; the rest is the store's two maps)\n", "  of which rows to records",
                recordsOnly, recordsOnly / rawLoad);
    std::printf("%-34s %8.3f s   (%d dirty records; %.1f%% of a full save)\n", "re-save with 1% dirty", resave,
                (n + 99) / 100, 100.0 * resave / save);
    std::printf("heap per loaded record: %.0f bytes (plain row struct: %.0f bytes)\n", perRecord, perPlainRow);
    return 0;
}
