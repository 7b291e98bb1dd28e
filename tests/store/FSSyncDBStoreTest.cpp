/*
 * Checks saving and loading of whole stores. saveDataStore writes the dirty records of a
 * DataSyncStore and the folder's status set as one unit, and getDataStore builds a store from the
 * rows again. A save that succeeds clears the dirty marks; one that fails must leave the marks and
 * both tables as they were, so that the same store can simply be saved once more. Triggers and a
 * reader on a second connection provoke the failures. The other tests cover file ids, partial
 * loads, folder deletion, texts shared between records and the scan of rows.
 */
#include <sys/stat.h>

#include <Poco/Event.h>
#include <Poco/Exception.h>

#include "core/DataSyncStore.h"
#include "core/DataSyncTestRecords.h"
#include "core/SharedText.h"
#include "store/FSSyncDBFixture.h"

using namespace FerryTest;
using Varmel::DataSync::DataSyncStore;
using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::FSSyncRecordPtr;

namespace {

class FSSyncDBStore : public SyncDBTest
{
protected:
    // A store of `n` records of folder Docs, every one dirty as after a merge.
    void fill(DataSyncStore& store, int n, const std::string& prefix = "Docs/f")
    {
        // A failed ASSERT_TRUE in here leaves just this helper; the calling test goes on with a
        // store that is short of records.
        store.peerName = "laptop";
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(store.addSyncRecord(makeRecord("Docs", prefix + std::to_string(i))));
    }

    // The defaults, an empty root and the old rename logic, store new rows without a file id. The
    // count passed in is changed by a successful save, so tests set it to -1 to see whether it was
    // touched.
    bool save(DataSyncStore& store, int& count, const std::string& root = "", bool newRenameLogic = false)
    {
        return db.saveDataStore("Docs", store, count, event, root, newRenameLogic);
    }

    // Handed to saveDataStore, but no test here signals it.
    Poco::Event event;
};

// The cast to a reference throws std::bad_cast for a record of another kind, so a wrong type ends
// the test instead of giving a bad pointer.
FSSyncRecord& asSync(const Varmel::DataSync::DataSyncRecordPtr& r)
{
    return dynamic_cast<FSSyncRecord&>(*r);
}

} // namespace

TEST_F(FSSyncDBStore, SavesAndReloadsThousandsOfRecords)
{
    DataSyncStore store;
    fill(store, 2500);
    // Adding the records has already fed the status set. Its text is taken before the save so that
    // the stored row is compared with what the store held then.
    const std::string statusText = store.getSyncStatusSet().toString();
    ASSERT_FALSE(statusText.empty());

    int count = -1;
    ASSERT_TRUE(save(store, count));
    EXPECT_EQ(count, 2500);
    EXPECT_TRUE(store.getDirtyRecords().empty());
    // Progress is logged in batches and not per record: 2500 records give three lines.
    EXPECT_EQ(log.count("FSSyncDB Completed Processing: "), 3);
    EXPECT_TRUE(log.contains("FSSyncDB Completed Processing: 2000"));
    EXPECT_TRUE(log.contains("FSSyncDB saveDataStore DONE OK with 2500 records"));
    EXPECT_EQ(raw().rows("select * from SYNCFOLDERS"), (Rows{{"Docs", statusText}}));
    EXPECT_EQ(db.getTotalFSFiles(), 2500);
    // makeRecord gives each file a size of 1234.
    EXPECT_EQ(db.getTotalFSSize(), 2500 * 1234);

    DataSyncStore loaded;
    ASSERT_TRUE(db.getDataStore("Docs", "laptop", loaded));
    EXPECT_EQ(loaded.getStoreName(), "FSDATASTORE");
    EXPECT_EQ(loaded.getPeerName(), "laptop");
    EXPECT_EQ(loaded.totalCount(), 2500u);
    EXPECT_TRUE(loaded.getDirtyRecords().empty());
    // Compared both ways, because a comparison that walked just the left store would miss extra
    // records in the right one.
    EXPECT_TRUE(loaded == store);
    EXPECT_TRUE(store == loaded);
}

TEST_F(FSSyncDBStore, EmptySaveStoresOnlyTheStatusSet)
{
    DataSyncStore store;
    // A status set is written as peer, comma, version and semicolon, so this entry becomes
    // "server,5;". It has to reach SYNCFOLDERS even though no record is dirty.
    store.getSyncStatusSet().updateStatusSet("server", 5);
    int count = -1;
    ASSERT_TRUE(save(store, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(log.count("FSSyncDB Completed Processing: "), 0);
    EXPECT_TRUE(log.contains("FSSyncDB saveDataStore DONE OK with 0 records"));
    EXPECT_EQ(raw().value("select STATUSSET from SYNCFOLDERS where NAME='Docs'"), "server,5;");
}

TEST_F(FSSyncDBStore, ExistingRowsAreRewrittenOrTombstoned)
{
    DataSyncStore store;
    fill(store, 2);
    int count = 0;
    ASSERT_TRUE(save(store, count));
    // New rows were saved with an empty file id. The direct update plants a value that can be told
    // from both ids set on the records below.
    for (const char* p : {"Docs/f0", "Docs/f1"})
        raw().exec(std::string("UPDATE OBJECT SET FILEID='kept' WHERE LOCALFULLPATH='") + p + "'");

    DataSyncStore loaded;
    ASSERT_TRUE(db.getDataStore("Docs", "laptop", loaded));
    const Poco::UUID first = db.getFSSyncRecordFromLocalFullPath("Docs/f0")->id;
    const Poco::UUID second = db.getFSSyncRecordFromLocalFullPath("Docs/f1")->id;
    // The change is made on a copy, so the record inside the store stays as loaded until
    // updateSyncRecord receives the new one with a version 10 higher.
    FSSyncRecordPtr changed(new FSSyncRecord(asSync(loaded.getRecord(first))));
    changed->setSize(77);
    changed->setFileID("own");
    changed->updateVersion += 10;
    ASSERT_TRUE(loaded.updateSyncRecord(changed));
    FSSyncRecordPtr gone(new FSSyncRecord(asSync(loaded.getRecord(second))));
    gone->deleted = 1;
    // A rewritten live row takes the file id of its record, "own", but a tombstone keeps the one
    // in the row, so this text must not show up.
    gone->setFileID("not stored");
    gone->updateVersion += 10;
    ASSERT_TRUE(loaded.updateSyncRecord(gone));

    ASSERT_TRUE(save(loaded, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(raw().rows("select LOCALFULLPATH, SIZE, ISDELETED, FILEID from OBJECT order by LOCALFULLPATH"),
              (Rows{{"Docs/f0", "77", "0", "own"}, {"Docs/f1", "1234", "1", "kept"}}));
    EXPECT_EQ(db.getTotalFSFiles(), 1);
}

TEST_F(FSSyncDBStore, NewFolderRowsGetTheirInodeUnderTheNewRenameLogic)
{
    // Writing a file inside brings the folder into being; the inode is then read from disk with
    // stat, as the expected value.
    dir.write("root/Docs/sub/.keep", "");
    struct stat st;
    ASSERT_EQ(::stat((dir / "root/Docs/sub").c_str(), &st), 0);
    const std::string inode = std::to_string(static_cast<unsigned long long>(st.st_ino));

    struct Case
    {
        const char* path;
        int type;
        bool newLogic;
        std::string fileId;
    };
    // The inode is stored for an item of type 0 under the new logic whose path leads to a real
    // folder. The old logic, type 1 and the path SKIP each leave the id empty.
    const Case cases[] = {
        {"Docs/sub", 0, true, inode},
        {"Docs/sub", 0, false, ""},
        {"Docs/sub", 1, true, ""},
        {"SKIP", 0, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " type " + std::to_string(c.type) + (c.newLogic ? " new" : " old"));
        // The rule holds for rows that are inserted, so the row of the previous case has to go
        // first.
        raw().exec("DELETE FROM OBJECT");
        DataSyncStore store;
        FSSyncRecordPtr r = makeRecord("Docs", c.path, c.type);
        // None of the cases expects this text: unlike a rewrite, an insert during a save does not
        // take the record's own file id.
        r->setFileID("own id");
        ASSERT_TRUE(store.addSyncRecord(r));
        int count = 0;
        ASSERT_TRUE(save(store, count, dir / "root", c.newLogic));
        EXPECT_EQ(raw().value("select FILEID from OBJECT"), c.fileId);
    }
}

TEST_F(FSSyncDBStore, DirtyTombstoneWithoutRowIsInsertedAsTombstone)
{
    DataSyncStore store;
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/gone");
    // There is no row to turn into a tombstone, so the save has to insert one; skipping the record
    // would lose the news of the deletion.
    r->deleted = 1;
    ASSERT_TRUE(store.addSyncRecord(r));
    int count = 0;
    ASSERT_TRUE(save(store, count));
    EXPECT_EQ(raw().value("select ISDELETED from OBJECT"), "1");
}

TEST_F(FSSyncDBStore, FailedCommitKeepsEveryChange)
{
    DataSyncStore before;
    fill(before, 3, "Docs/old");
    int count = 0;
    ASSERT_TRUE(save(before, count));
    // Snapshots of both tables, to show later that the failed save left no trace in either.
    const Rows objects = raw().rows("select * from OBJECT order by OBJID");
    const Rows folders = raw().rows("select * from SYNCFOLDERS");

    DataSyncStore store;
    ASSERT_TRUE(db.getDataStore("Docs", "laptop", store));
    // The three loaded records are clean and these 50 are dirty, which is where the 50 below comes
    // from. The other prefix keeps the new paths apart from the old ones.
    fill(store, 50, "Docs/new");
    store.getSyncStatusSet().updateStatusSet("server", 99);

    // A reader in another connection keeps the writer from committing.
    db.raw().ExecuteUpdate("PRAGMA busy_timeout = 20;");
    RawDB reader(path());
    // The SELECT matters: a plain BEGIN is deferred in SQLite and takes no lock until something is
    // read.
    reader.exec("BEGIN; SELECT count(*) FROM OBJECT;");
    count = -1;
    EXPECT_FALSE(save(store, count));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(log.count("Exception in DataStoreSave "), 1);
    // The marks must outlive the failure, since they are what tells the next save which records
    // still have to be written.
    EXPECT_EQ(store.getDirtyRecords().size(), 50u);
    // Ends the read transaction and with it the lock, so that the retry below can commit.
    reader.exec("COMMIT;");

    EXPECT_EQ(raw().rows("select * from OBJECT order by OBJID"), objects);
    EXPECT_EQ(raw().rows("select * from SYNCFOLDERS"), folders);

    // The connection was left outside any transaction: the retry writes it all.
    ASSERT_TRUE(save(store, count));
    EXPECT_EQ(count, 50);
    // The 3 old rows plus the 50 new ones.
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "53");
    EXPECT_EQ(raw().value("select STATUSSET from SYNCFOLDERS"), store.getSyncStatusSet().toString());
}

TEST_F(FSSyncDBStore, FailedRowWriteRollsTheWholeSaveBack)
{
    // One record of the ten is refused, the one named f5. Rows written before it must vanish
    // again, so the table is expected to be empty and not to hold a part of the folder.
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON OBJECT WHEN NEW.NAME = 'f5' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    DataSyncStore store;
    fill(store, 10);
    int count = -1;
    EXPECT_FALSE(save(store, count));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(log.count("Exception in FSSyncRecordAdd "), 1);
    EXPECT_EQ(store.getDirtyRecords().size(), 10u);
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "0");
    EXPECT_EQ(raw().value("select count(*) from SYNCFOLDERS"), "0");

    raw().exec("DROP TRIGGER refuse;");
    ASSERT_TRUE(save(store, count));
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "10");
}

TEST_F(FSSyncDBStore, FailedStatusSetWriteRollsTheWholeSaveBack)
{
    // Rows saved without their status set would be asked for again and
    // merged a second time.
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON SYNCFOLDERS BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    DataSyncStore store;
    fill(store, 10);
    store.getSyncStatusSet().updateStatusSet("server", 7);
    int count = -1;
    EXPECT_FALSE(save(store, count));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(log.count("SQLITE_CONSTRAINT_TRIGGER[1811]: refused"), 1);
    EXPECT_EQ(log.count("Exception in DataStoreSave a change could not be written"), 1);
    EXPECT_EQ(store.getDirtyRecords().size(), 10u);
    // OBJECT itself refuses nothing here, so its being empty shows that records and status set
    // stand or fall together.
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "0");
    EXPECT_EQ(raw().value("select count(*) from SYNCFOLDERS"), "0");

    raw().exec("DROP TRIGGER refuse;");
    ASSERT_TRUE(save(store, count));
    EXPECT_EQ(count, 10);
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "10");
    EXPECT_EQ(raw().value("select STATUSSET from SYNCFOLDERS"), store.getSyncStatusSet().toString());
}

TEST_F(FSSyncDBStore, DirtyRecordOfAnotherKindFailsTheSave)
{
    DataSyncStore store;
    fill(store, 2);
    // A plain DataSyncRecord has no paths or sizes to fill a row with. The save fails as a whole:
    // the two good records are not stored either, and the three stay dirty.
    ASSERT_TRUE(store.addSyncRecord(Varmel::DataSync::DataSyncRecordPtr(
        new Varmel::DataSync::DataSyncRecord(Poco::UUIDGenerator::defaultGenerator().create()))));
    int count = -1;
    EXPECT_FALSE(save(store, count));
    EXPECT_EQ(store.getDirtyRecords().size(), 3u);
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "0");
}

TEST_F(FSSyncDBStore, StatusSetThatDoesNotParseFailsTheLoad)
{
    // The faults are a version that is not a number, a missing comma, and a blank before the
    // number.
    for (const char* text : {"server,notanumber;", "server5;", "server, 5;"})
    {
        SCOPED_TRACE(text);
        ASSERT_TRUE(db.setStatusSet("Docs", text));
        // Drops the messages of the previous text, so that the one found below belongs to this
        // load.
        log.clear();
        DataSyncStore store;
        EXPECT_FALSE(db.getDataStore("Docs", "laptop", store));
        EXPECT_TRUE(log.contains("FSSyncDB getDataStore: stored status set of sync folder 'Docs' does not parse"));
        // A store that did load is named FSDATASTORE even when it has no rows, so the empty name
        // and the zero count show that the failed load put nothing into it.
        EXPECT_EQ(store.getStoreName(), "");
        EXPECT_EQ(store.totalCount(), 0u);
    }
}

TEST_F(FSSyncDBStore, LoadSelectsFoldersAndKeepsWhatTheStoreHeld)
{
    for (const char* p : {"Docs/a", "Docs/b"})
        ASSERT_TRUE(db.FSSyncRecordAdd(makeRecord("Docs", p).get(), ""));
    FSSyncRecordPtr other = makeRecord("Music", "Music/c");
    ASSERT_TRUE(db.FSSyncRecordAdd(other.get(), ""));
    ASSERT_TRUE(db.setStatusSet("Music", "server,3;"));

    // No SYNCFOLDERS row: an empty status set, the rows still load.
    DataSyncStore docs;
    ASSERT_TRUE(db.getDataStore("Docs", "laptop", docs));
    EXPECT_EQ(docs.totalCount(), 2u);
    EXPECT_EQ(docs.getSyncStatusSet().toString(), "");

    // An empty name loads every folder's rows and no status set.
    DataSyncStore all;
    ASSERT_TRUE(db.getDataStore("", "laptop", all));
    EXPECT_EQ(all.totalCount(), 3u);
    EXPECT_EQ(all.getSyncStatusSet().toString(), "");
    EXPECT_EQ(all.getStoreName(), "FSDATASTORE");

    DataSyncStore music;
    // This record has the id of the stored row but another name. The load must not overwrite it or
    // add a second one, yet it still brings in the folder's status set.
    FSSyncRecordPtr held(new FSSyncRecord(*other));
    held->setName("held");
    ASSERT_TRUE(music.insert(held));
    ASSERT_TRUE(db.getDataStore("Music", "laptop", music));
    EXPECT_EQ(music.totalCount(), 1u);
    EXPECT_EQ(asSync(music.getRecord(other->id)).getName(), "held");
    EXPECT_EQ(music.getSyncStatusSet().toString(), "server,3;");
}

TEST_F(FSSyncDBStore, RowsBeforeABadIdentifierStayLoaded)
{
    FSSyncRecordPtr a = makeRecord("Docs", "Docs/a"), b = makeRecord("Docs", "Docs/b");
    for (const FSSyncRecordPtr& r : {a, b})
        ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), ""));
    raw().exec("INSERT INTO OBJECT (OBJID, SYNCFOLDER) VALUES ('not-a-uuid', 'Docs');");

    DataSyncStore store;
    // The bad row was inserted last, and a and b are in the store by the time it is read. A caller
    // that catches this exception therefore holds a partly filled store, unlike after a status set
    // that does not parse.
    EXPECT_THROW(db.getDataStore("Docs", "laptop", store), Poco::SyntaxException);
    EXPECT_EQ(store.totalCount(), 2u);
    EXPECT_TRUE(store.getRecord(a->id));
    EXPECT_TRUE(store.getRecord(b->id));
}

TEST_F(FSSyncDBStore, DeleteRemovesOneFolderOnly)
{
    // A tombstone belongs to its folder like a live row and has to go with it.
    FSSyncRecordPtr tomb = makeRecord("Docs", "Docs/t");
    tomb->deleted = 1;
    for (const FSSyncRecordPtr& r : {makeRecord("Docs", "Docs/a"), tomb, makeRecord("Music", "Music/c")})
        ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), ""));
    ASSERT_TRUE(db.setStatusSet("Docs", "server,1;"));
    ASSERT_TRUE(db.setStatusSet("Music", "server,2;"));

    DataSyncStore store;
    fill(store, 1);
    ASSERT_TRUE(db.deleteDataStore("Docs", store));
    EXPECT_EQ(raw().column("select LOCALFULLPATH from OBJECT"), (std::vector<std::string>{"Music/c"}));
    EXPECT_EQ(raw().column("select NAME from SYNCFOLDERS"), (std::vector<std::string>{"Music"}));
    // The store passed in is not emptied: it keeps its record and the dirty mark, even though the
    // folder's rows are gone.
    EXPECT_EQ(store.totalCount(), 1u);
    EXPECT_EQ(store.getDirtyRecords().size(), 1u);
}

// A load shares texts and derives paths inside the records; written again, the
// rows come out exactly as they were stored, and the shared texts go with the
// last record that held them.
TEST_F(FSSyncDBStore, LoadedRecordsWriteBackTheRowsTheyCameFrom)
{
    // Compared with the size at the very end, when the stores made here are out of scope. The
    // inner blocks are needed for that, as a store still alive would hold its texts.
    const std::size_t pooled = Varmel::Data::SharedText::poolSize();
    struct Row
    {
        const char* name;
        const char* parent;
        const char* fullPath;
        const char* localParent;
        const char* localFullPath;
        const char* crc;
        const char* modTime;
        const char* fileId;
    };
    // The first two rows are regular and share their folder texts. The rest defy shortcuts: a full
    // path that is not parent plus name, doubled slashes, numbers with leading zeros or a trailing
    // blank, times in other forms. A checksum "0042" kept as a number would be written back as 42.
    const Row rows[] = {
        {"a.txt", "/alice/Docs", "/alice/Docs/a.txt", "Docs", "Docs/a.txt", "3054583722", "2021-06-07 10:20:30", ""},
        {"b.txt", "/alice/Docs", "/alice/Docs/b.txt", "Docs", "Docs/b.txt", "0042", "1618000000", "77"},
        {"Docs", "", "/Docs", "", "Docs", "", "", "123456789012345678901"},
        {"SKIP", "SKIP", "SKIP", "SKIP", "SKIP", "-1", "2021-06-07T10:20:30", "x"},
        {"c", "/alice/Docs/", "/alice/Docs//c", "Docs", "Other/c", "0", "0000-00-00 00:00:00", "0"},
        {"d", "/alice/Docs", "/alice/Docs/e", "Docs/", "Docs//d", "1 ", " 2021-06-07 10:20:30", "07"},
    };
    {
        DataSyncStore store;
        store.peerName = "laptop";
        int n = 0;
        for (const Row& row : rows)
        {
            ++n;
            // Ids follow from the counter, so the last block can fetch a.txt as uuidOf(1) and
            // b.txt as uuidOf(2).
            Varmel::DataSync::DataSyncRecord base(FerryTest::uuidOf(n), 5 + n, "server", 3, "laptop", 0, 0, "");
            ASSERT_TRUE(store.addSyncRecord(FSSyncRecordPtr(new FSSyncRecord(base, 1, row.name, row.parent,
                row.fullPath, n, 7, "rw", "", "Alice", "Docs", row.localParent, row.localFullPath, row.crc,
                row.modTime, row.fileId))));
        }
        // Many folders, their rows interleaved, some files with other attributes.
        for (int i = 0; i < 3000; ++i)
        {
            ++n;
            // Files 5, 1105 and 2205 all land in Docs/f5, with other folders in between, so
            // sharing cannot rely on neighbouring rows having the same folder.
            const std::string folder = "Docs/f" + std::to_string(i % 1100), name = "g" + std::to_string(i);
            Varmel::DataSync::DataSyncRecord base(FerryTest::uuidOf(n), 5 + n, "server", 3, "laptop", 0, 0, "");
            ASSERT_TRUE(store.addSyncRecord(FSSyncRecordPtr(new FSSyncRecord(base, 1, name, "/alice/" + folder,
                "/alice/" + folder + "/" + name, n, 7, i % 7 ? "rw" : "x,", "", "Alice", "Docs", folder,
                folder + "/" + name, std::to_string(i), "", ""))));
        }
        int count = 0;
        ASSERT_TRUE(save(store, count));
    }
    const Rows stored = raw().rows("select * from OBJECT order by OBJID");
    ASSERT_EQ(stored.size(), sizeof rows / sizeof rows[0] + 3000);

    TempDir other;
    {
        DataSyncStore loaded;
        ASSERT_TRUE(db.getDataStore("Docs", "laptop", loaded));
        // Loaded records are clean and a save writes dirty ones, so without the marks the copy
        // would stay empty.
        for (const auto& entry : loaded.getRecords())
            loaded.markRecordAsDirty(entry.second);
        Varmel::Sync::FSSyncDB copy;
        ASSERT_TRUE(copy.openDB(other / "copy.db", ""));
        int count = 0;
        ASSERT_TRUE(copy.saveDataStore("Docs", loaded, count, event, "", false));
        EXPECT_EQ(count, static_cast<int>(stored.size()));
    }
    RawDB written(other / "copy.db");
    // Sorted by id, since the copy may have been written in another order than the first file.
    EXPECT_EQ(written.rows("select * from OBJECT order by OBJID"), stored);

    // Records of one folder share their folder texts; a change stays with
    // the record it was made on.
    {
        DataSyncStore loaded;
        ASSERT_TRUE(db.getDataStore("Docs", "laptop", loaded));
        FSSyncRecord& a = asSync(loaded.getRecord(FerryTest::uuidOf(1)));
        FSSyncRecord& b = asSync(loaded.getRecord(FerryTest::uuidOf(2)));
        // The two records may point at the same text for these values, so a setter has to give
        // this record a new text and leave the shared one alone.
        a.setAttribs("x,");
        a.setParent("/alice/Moved");
        a.setSyncFolderPath("Other");
        // Changing the parent does not move the path. If the path is put together from parent and
        // name, it has to be fixed before the parent changes, or it would now read
        // /alice/Moved/a.txt.
        EXPECT_EQ("/alice/Docs/a.txt", a.getFullPath());
        EXPECT_EQ("rw", b.getAttribs());
        EXPECT_EQ("/alice/Docs", b.getParent());
        EXPECT_EQ("/alice/Docs/b.txt", b.getFullPath());
        EXPECT_EQ("Docs", b.getSyncFolderPath());
        EXPECT_EQ("x,", a.getAttribs());
    }
    EXPECT_EQ(pooled, Varmel::Data::SharedText::poolSize());
}

TEST_F(FSSyncDBStore, ScanRowsHoldTheComparedColumnsAndStopAtARowWithoutAnIdentifier)
{
    raw().exec("INSERT INTO OBJECT (OBJID, TYPE, NAME, LOCALPARENT, LOCALFULLPATH, SIZE, FLAGS, ISDELETED, FULLPATH) "
               "VALUES ('0f8fad5b-d9cb-469f-a165-70867728950e', 1, 'a.txt', 'My Files', 'My Files/a.txt', 7, "
               "'READONLY', 1, '/alice/a.txt');");
    // Just the identifier is set, so the remaining columns of this row are NULL.
    raw().exec("INSERT INTO OBJECT (OBJID) VALUES ('1f8fad5b-d9cb-469f-a165-70867728950e');");
    struct Seen
    {
        Poco::UUID id;
        std::string localParent, name, localFullPath, flags;
        Poco::Int64 size;
        bool deleted;
        int type;
    };
    std::vector<Seen> seen;
    auto keep = [&seen](const Varmel::Sync::ScanRow& row) {
        // The texts are copied into strings of their own, so that the collected rows do not depend
        // on the scan row once the callback has returned.
        seen.push_back(Seen{row.id, std::string(row.localParent), std::string(row.name),
            std::string(row.localFullPath), std::string(row.flags), row.size, row.deleted, row.type});
        return true;
    };
    ASSERT_TRUE(db.getScanRows(keep));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(Poco::UUID("0f8fad5b-d9cb-469f-a165-70867728950e"), seen[0].id);
    EXPECT_EQ("My Files", seen[0].localParent);
    EXPECT_EQ("a.txt", seen[0].name);
    EXPECT_EQ("My Files/a.txt", seen[0].localFullPath);
    EXPECT_EQ("READONLY", seen[0].flags);
    EXPECT_EQ(7, seen[0].size);
    EXPECT_TRUE(seen[0].deleted);
    EXPECT_EQ(1, seen[0].type);
    // NULL reads as empty, zero and live, as in a whole record; no kind.
    EXPECT_EQ("", seen[1].localFullPath + seen[1].name + seen[1].flags);
    EXPECT_EQ(0, seen[1].size);
    EXPECT_FALSE(seen[1].deleted);
    // A whole record reads a NULL type as 0; the scan gives -1 instead, so the row is not taken
    // for an item of type 0.
    EXPECT_EQ(-1, seen[1].type);

    // Asked to stop, the read ends and counts as complete.
    seen.clear();
    EXPECT_TRUE(db.getScanRows([&seen](const Varmel::Sync::ScanRow& row) {
        seen.push_back(Seen{row.id, "", "", "", "", 0, false, -1});
        return false;
    }));
    EXPECT_EQ(1u, seen.size());

    raw().exec("INSERT INTO OBJECT (OBJID) VALUES ('not-an-identifier');");
    seen.clear();
    // getDataStore throws on such an identifier, but the scan logs it and returns false. The two
    // good rows have reached the callback by then, so a caller must treat what it collected as
    // incomplete.
    EXPECT_FALSE(db.getScanRows(keep));
    EXPECT_EQ(2u, seen.size());
    EXPECT_TRUE(log.contains("FSSyncDB getScanRows: "));
}
