// Loading a sync folder's records into a store and saving its changes back.
#include "store/FSSyncDB.h"

#include <sys/stat.h>

#include <vector>

#include <Poco/Event.h>
#include <Poco/Exception.h>

#include "core/DataSyncStatusSet.h"
#include "core/DataSyncStore.h"
#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "store/FSSyncDBLog.h"
#include "store/FSSyncRecord.h"
#include "store/ObjectRowReader.h"
#include "store/ObjectRowWriter.h"
#include "store/ScopedTransaction.h"

namespace Varmel {
namespace Sync {

namespace {

const int kProgressEvery = 1000;

// The identity of a new folder row under the new rename logic: the inode
// number of the local folder, so that a rename can be recognised later.
std::string newFileId(FSSyncRecord& record, const std::string& localRoot, bool newRenameLogic)
{
    // Type 0 is a folder. Files, and folders under the old logic, get an empty id.
    if (!newRenameLogic || record.getType() != 0)
        return std::string();
    struct stat st;
    const std::string path = localRoot + "/" + record.getLocalFullPath();
    // A folder that cannot be examined, for example because it has just been removed, does not
    // stop the save: its row is added with an empty id.
    if (::stat(path.c_str(), &st) != 0)
        return std::string();
    return std::to_string(static_cast<unsigned long long>(st.st_ino));
}

} // namespace

// Loads in two stages: the status set is read and parsed, then the rows go into the store. An
// empty folder name skips the status lookup and selects the rows of all sync folders. Once the
// second stage has begun, a false result can leave the store with its name, status set and some
// records already filled in.
bool FSSyncDB::getDataStore(const std::string& folder, const std::string& peerName, DataSync::DataSyncStore& store)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    std::string text;
    if (!folder.empty() && !getStatusSet(folder, text))
        return false;

    // A stored text that does not parse fails the load before the store is
    // touched, instead of handing a half-read version vector to the merge.
    DataSync::DataSyncStatusSet statusSet;
    // Stays false both when init() returns false and when it throws, so the two kinds of bad text
    // share the exit below.
    bool parsed = false;
    try
    {
        parsed = statusSet.init(text);
    }
    catch (const std::exception&)
    {
    }
    if (!parsed)
    {
        syncLog().error("FSSyncDB getDataStore: stored status set of sync folder '" + folder +
                        "' does not parse: " + text);
        return false;
    }

    try
    {
        store.storeName = "FSDATASTORE";
        store.statusSet = statusSet;
        store.peerName = peerName;
        wxSQLite3StatementBuffer sql;
        wxSQLite3ResultSet rs = folder.empty()
                                    ? db->ExecuteQuery("select * FROM OBJECT;")
                                    : db->ExecuteQuery(sql.Format("select * FROM OBJECT where SYNCFOLDER='%q';",
                                                                  folder.c_str()));
        ObjectRowReader reader(rs);
        std::vector<DataSync::DataSyncRecordPtr> records;
        try
        {
            while (rs.NextRow())
                records.push_back(reader.read());
        }
        catch (...)
        {
            // The rows read before a failure stay loaded.
            store.insertAll(records);
            // Passes the failure on to the outer handler, which logs a wxSQLite3Exception and
            // returns false. An exception of another type leaves the function after the rows have
            // been inserted.
            throw;
        }
        store.insertAll(records);
        rs.Finalize();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

// Calls each for every row, deleted ones included, while the mutex is held and the statement is
// open, so a slow callback holds up other users of the database. One ScanRow is refilled for each
// row; a callback that wants to keep values must copy them.
bool FSSyncDB::getScanRows(const std::function<bool(const ScanRow&)>& each)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        // The column numbers used below follow the order of this select list, OBJID being 0 and
        // TYPE 10. Inserting or moving a column means renumbering the reads.
        wxSQLite3ResultSet rs = db->ExecuteQuery(
            "select OBJID, LOCALPARENT, NAME, LOCALFULLPATH, SIZE, FLAGS, ISDELETED, MODIFIED, FILEMOD, FILEMODNS, "
            "TYPE FROM OBJECT;");
        ScanRow row;
        while (rs.NextRow())
        {
            const std::string_view id = rs.GetText(0);
            row.id = ObjectRowReader::uuidOf(id.data(), id.size());
            row.localParent = rs.GetText(1);
            row.name = rs.GetText(2);
            row.localFullPath = rs.GetText(3);
            row.size = rs.GetInt64(4, 0);
            row.flags = rs.GetText(5);
            row.deleted = rs.GetInt(6, 0) != 0;
            row.modified = rs.GetInt64(7, 0);
            row.fileModTime = rs.GetText(8);
            // A NULL becomes NO_LOCAL_TIME and not 0, because 0 would be a real moment, the start
            // of 1970. A NULL type likewise becomes -1, the unset type of FSSyncRecord.
            row.fileModNs = rs.GetInt64(9, FSSyncRecord::NO_LOCAL_TIME);
            row.type = rs.GetInt(10, -1);
            // Stopping early is not a failure: the result set is finalized and the function
            // returns true.
            if (!each(row))
                break;
        }
        rs.Finalize();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    catch (const Poco::Exception& e)
    {
        syncLog().error("FSSyncDB getScanRows: " + e.displayText());
    }
    return false;
}

bool FSSyncDB::getRecordIds(std::vector<Poco::UUID>& ids)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        std::vector<Poco::UUID> read;
        wxSQLite3ResultSet rs = db->ExecuteQuery("select OBJID FROM OBJECT;");
        while (rs.NextRow())
        {
            const std::string_view id = rs.GetText(0);
            read.push_back(ObjectRowReader::uuidOf(id.data(), id.size()));
        }
        rs.Finalize();
        // The caller's list is replaced only after every row has been read. On failure it keeps
        // its old content, so a partial list is never mistaken for the full set.
        ids.swap(read);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("FSSyncDB getRecordIds: " + e.GetMessage());
    }
    catch (const Poco::Exception& e)
    {
        syncLog().error("FSSyncDB getRecordIds: " + e.displayText());
    }
    return false;
}

// Picks the write from two facts: an existing row is tombstoned if the record is deleted and
// updated if not, while a missing row is added even when the record is already marked deleted. The
// caller must hold the mutex and an open transaction, since a failure on the fifth record leaves
// four writes to be undone. processed is set only on full success.
bool FSSyncDB::writeDirtyRecords(ObjectRowWriter& writer, DataSync::DataSyncStore& store,
                                 const std::string& localRoot, bool newRenameLogic, int& processed)
{
    Poco::Logger& log = syncLog();
    // Read once for the whole run, so the message texts are not built for each record when tracing
    // is off.
    const bool trace = log.trace();
    int n = 0;
    for (const auto& entry : store.getDirtyRecords())
    {
        // A null entry or a record of another type fails the whole save. Skipping it would let the
        // later clearDirtyRecords() forget a change that had never been written.
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(entry.second.get());
        if (!record)
        {
            log.error("FSSyncDB saveDataStore: dirty record " + entry.first.toString() + " is no sync record");
            return false;
        }
        bool written;
        if (writer.exists(record->id))
        {
            if (record->deleted == 1)
            {
                if (trace)
                    log.trace("FSSyncDB Delete: " + record->getFullPath());
                written = tombstoneRow(writer, *record);
            }
            else
            {
                if (trace)
                    log.trace("FSSyncDB Update: " + record->getFullPath());
                written = updateRow(writer, *record, record->getFileID());
            }
        }
        else
        {
            if (trace)
                log.trace("FSSyncDB Add: " + record->getFullPath());
            written = addRow(writer, *record, newFileId(*record, localRoot, newRenameLogic));
        }
        if (!written)
            return false;
        // n still counts the records before this one, so the message appears with 0 after the
        // first record and with 1000 after the 1001st.
        if (trace && n % kProgressEvery == 0)
            log.trace("FSSyncDB Completed Processing: " + std::to_string(n));
        ++n;
    }
    processed = n;
    return true;
}

bool FSSyncDB::saveDataStore(const std::string& folder, DataSync::DataSyncStore& store, int& count,
                             Poco::Event& event, const std::string& localRoot, bool newRenameLogic)
{
    // A save, once started, runs to its end.
    (void)event;
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    Poco::Logger& log = syncLog();
    log.trace("SyncServerDB saveDataStore start");
    int processed = 0;
    try
    {
        // All of the folder's changes and its status set commit together or
        // not at all; until the commit succeeded the store keeps its dirty
        // records, so a failed save loses nothing and the next one retries.
        ScopedTransaction transaction(*db);
        ObjectRowWriter writer(*db);
        // The status set is written only after all records went through. Returning from here skips
        // commit(), which is what undoes the records already written.
        if (!writeDirtyRecords(writer, store, localRoot, newRenameLogic, processed) ||
            !setStatusSet(folder, store.getSyncStatusSet().toString()))
        {
            log.error("Exception in DataStoreSave a change could not be written; the save is rolled back");
            return false;
        }
        log.trace("FSSyncDB Begin DB Commit ");
        transaction.commit();
    }
    catch (const wxSQLite3Exception& e)
    {
        log.error("Exception in DataStoreSave " + e.GetMessage());
        return false;
    }
    // Reached only once commit() has returned. Clearing any earlier would lose the changes if the
    // commit threw; count also keeps its old value on every failure path.
    store.clearDirtyRecords();
    count = processed;
    updateStats();
    log.trace("FSSyncDB saveDataStore DONE OK with " + std::to_string(processed) + " records");
    return true;
}

bool FSSyncDB::deleteDataStore(const std::string& folder, DataSync::DataSyncStore& store)
{
    // The store is neither read nor changed: the folder's rows go by name.
    (void)store;
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    wxSQLite3StatementBuffer sql;
    // The status set is dropped only after the rows are gone: if this delete fails, it stays with
    // the rows it describes.
    if (!execLogged(sql.Format("DELETE FROM OBJECT WHERE SYNCFOLDER='%q';", folder.c_str())))
        return false;
    return dropStatusSet(folder);
}

} // namespace Sync
} // namespace Varmel
