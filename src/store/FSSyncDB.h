#pragma once
// The sync client's state database "syncclient.db": one row per synced item,
// each sync folder's status set, the settings, the activity log, the
// selective-sync and real-time folder lists and the schema version.
//
// One object is shared by the controller, the folder scan and the sync worker;
// every operation that touches the connection holds the base's recursive lock
// for its whole run, catches the wrapper's exceptions itself, logs them on
// logger "Sync" and answers with its failure result.
#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/Types.h>
#include <Poco/UUID.h>

#include "core/RecordList.h"
#include "database/SqliteDB.h"

namespace Poco { class Event; }

class wxSQLite3Exception;
class wxSQLite3Statement;

namespace Varmel {
namespace DataSync { class DataSyncStore; }
namespace Sync {

class FSSyncRecord;
class FSActivity;
class ObjectRowWriter;
typedef boost::shared_ptr<FSSyncRecord> FSSyncRecordPtr;
typedef boost::shared_ptr<FSActivity> FSActivityPtr;

// What a folder scan compares of one OBJECT row; the texts last until the
// next row.
struct ScanRow
{
    Poco::UUID id;
    std::string_view localParent;
    std::string_view name;
    std::string_view localFullPath;
    Poco::Int64 size = 0;
    Poco::Int64 modified = 0;     // UTC time value
    std::string_view fileModTime; // the local file's time when last synced, as text
    // The same in nanoseconds since 1970, as FSSyncRecord::getLocalModNs gives it.
    Poco::Int64 fileModNs = std::numeric_limits<Poco::Int64>::min();
    std::string_view flags;
    bool deleted = false;
    int type = -1; // 1 file, 0 folder
};

class FSSyncDB : public Varmel::Misc::SqliteDB
{
public:
    FSSyncDB();
    ~FSSyncDB() override;

    // Schema and versions.
    bool initDB() override;
    int doVersionUpdates();
    int getVersionInfo(std::string& status, std::string& notes);
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    void updateStats();

    static std::string convertToStdPath(const std::string& path);
    static std::string convertFromStdPath(const std::string& path);
    static std::string convertToNativePath(const std::string& path);
    static std::string convertToLinuxPath(const std::string& path);
    static std::string convertToWin32Path(const std::string& path);

    // Object rows.
    bool FSSyncRecordAdd(FSSyncRecord* record, std::string fileId);
    bool FSSyncRecordUpdate(FSSyncRecord* record, std::string fileId);
    bool FSSyncRecordDelete(FSSyncRecord* record, bool flag);
    bool FSSyncRecordFullDelete(Poco::UUID& id);
    bool doesObjectExist(const Poco::UUID& id);
    std::string getLocalFullPathFromUUID(Poco::UUID& id);
    std::string getFileIDFromDB(const std::string& localFullPath);
    FSSyncRecordPtr getFSSyncRecord(const std::string& fullPath);
    FSSyncRecordPtr getFSSyncRecordFromLocalFullPath(const std::string& localFullPath);
    // The row of an OBJID; empty when there is none or it cannot be read.
    FSSyncRecordPtr getFSSyncRecordByID(const Poco::UUID& id);
    void getFSChildren(const std::string& localParent, std::vector<FSSyncRecordPtr>& out);
    void getFSAllChildren(const std::string& localPath, std::vector<FSSyncRecordPtr>& out);

    // Folder data stores.
    bool getDataStore(const std::string& folder, const std::string& peerName, DataSync::DataSyncStore& store);
    bool saveDataStore(const std::string& folder, DataSync::DataSyncStore& store, int& count, Poco::Event& event,
                       const std::string& localRoot, bool newRenameLogic);
    bool deleteDataStore(const std::string& folder, DataSync::DataSyncStore& store);
    // Every OBJECT row in the columns a scan compares, in the order of the
    // table, handed to each until it answers false. False when the rows could
    // not be read to their end (a row whose OBJID is no UUID included); the
    // rows handed out before stay handed out.
    bool getScanRows(const std::function<bool(const ScanRow&)>& each);
    // The OBJID of every OBJECT row, in no particular order. False (and ids
    // as they were) when the rows could not be read to their end.
    bool getRecordIds(std::vector<Poco::UUID>& ids);

    // Activity log.
    bool activityAdd(FSActivityPtr& entry);
    // Adds the entries in one transaction: all of them or, when the database
    // fails, none. False when any was not added.
    bool activityAddAll(const std::vector<FSActivityPtr>& entries);
    bool activityCollectionGet(std::vector<FSActivityPtr>& list, int code);
    bool activityCollectionForMiniDashboard(std::vector<std::string>& list);
    std::string activityCollectionGetXML(int source, int offset, int count);
    std::string activityCollectionGetXMLByLevel(int level, int offset, int count);
    long activityCollectionCountLastOneDay(int type);
    bool skippedFileCountForPath(const std::string& path, int type, int& count);
    bool activityDelete(int id);
    bool activityDeleteAll();
    bool activityDeleteAllErrors(int type);
    bool activityDeleteForPaths(const std::string& path, int type);
    bool deleteConflictEntryForPath(std::string path);

    // Sync folders, selective-sync and real-time folder lists.
    bool getStatusSet(const std::string& name, std::string& statusSet);
    bool setStatusSet(const std::string& name, const std::string& statusSet);
    bool dropStatusSet(const std::string& name);
    bool getSyncFolders(std::vector<std::string>& list);
    bool updateSyncFolderList(const RecordList& folders, std::vector<std::pair<std::string, bool>>& out,
                              const std::string& teamFolderAccount, std::string& message);
    void addLimitPaths(std::vector<std::string>& paths);
    void clearAllLimitPaths();
    void getLimitPaths(std::vector<std::string>& list);
    void getStatsForLimitFolder(std::string path, long& totalFiles, long& totalSize);
    void clearAllExternalPaths();
    bool doesExternalPathExist(const std::string& path);
    void getExternalPaths(std::vector<std::string>& list);
    void updateExternalPaths(std::vector<std::string>& paths);
    void calculateStatsForSyncFolder(const std::string& prefix, int& files, int& folders, long& size);

    // Settings, counters and maintenance.
    std::string getConfigValue(const std::string& key, const std::string& name, const std::string& defaultValue);
    bool doesConfigExist(const std::string& key, const std::string& name);
    void setConfigValue(const std::string& key, const std::string& name, const std::string& value);
    // Every row of a key, as (name, value).
    std::vector<std::pair<std::string, std::string>> getConfigValues(const std::string& key);
    void deleteConfigValue(const std::string& key, const std::string& name);
    void resetConfigData();
    // Folders of the sync folder (local paths below the sync root) that were
    // found to be links since they were last synced as folders; see the
    // worker's WaitingChanges. Kept with the settings, so that a restart
    // does not forget them.
    void getLinkedFolders(std::vector<std::string>& localPaths);
    // True when the folder was not marked yet.
    bool markLinkedFolder(const std::string& localPath);
    void unmarkLinkedFolder(const std::string& localPath);
    void resetSyncData(bool keepSettings);
    // Reads the check's result by position: the engine names its column
    // after the pragma, not "integrity_check".
    bool doQuickCheck();

    Poco::Int64 getTotalFSFiles() const { return totalFSFiles.load(); }
    Poco::Int64 getTotalFSSize() const { return totalFSSize.load(); }
    void setIgnoredFileCount(unsigned long count, bool realTime);
    unsigned long getIgnoredFileCount(bool realTime) const;
    void setTotalIgnoredFilesSize(unsigned long size) { totalIgnoredFilesSize.store(size); }
    unsigned long getTotalIgnoredFilesSize() const { return totalIgnoredFilesSize.load(); }

private:
    // The base's connection (empty before openDB and after closeDB) and lock.
    wxSQLite3Database* connection() const { return m_pDB.get(); }
    Poco::Mutex& mutex() { return m_dbMutex; }

    // Runs a statement in its own failure scope: a database error is logged
    // (after `prefix`) and answered with false.
    bool execLogged(const char* sql, const char* prefix = "");
    // True when the query yields a row; a failure is logged and gives false.
    bool hasRow(const char* sql);
    // Appends the PATH column of a table, when the table exists.
    void appendPaths(const std::string& table, std::vector<std::string>& list);
    std::string firstText(const char* sql, const char* column, const char* prefix);
    FSSyncRecordPtr firstRecord(const char* sql);
    bool appendRecords(const char* sql, std::vector<FSSyncRecordPtr>& out);
    // Row writes that log their failure and answer false.
    bool addRow(ObjectRowWriter& writer, FSSyncRecord& record, const std::string& fileId);
    bool updateRow(ObjectRowWriter& writer, FSSyncRecord& record, const std::string& fileId);
    bool tombstoneRow(ObjectRowWriter& writer, FSSyncRecord& record);
    bool writeDirtyRecords(ObjectRowWriter& writer, DataSync::DataSyncStore& store, const std::string& localRoot,
                           bool newRenameLogic, int& processed);
    std::string activityXML(const char* filter, int offset, int count, bool byLevel);
    // One entry's insert and trim, inside the caller's lock.
    static wxSQLite3Statement prepareActivityInsert(wxSQLite3Database& db);
    bool insertActivity(wxSQLite3Database& db, wxSQLite3Statement& insert, FSActivity& entry);
    // A failed activity write: the tally starts afresh; logged unless the
    // table is missing. Always false.
    bool activityFailed(wxSQLite3Database& db, const wxSQLite3Exception& e);
    // Trims the activity log's bounded kinds when they are over the limit.
    void trimActivities(wxSQLite3Database& db, const std::string& addedDate, bool addedBounded);

    // What the activity log's trim needs to know without counting the table
    // on every entry: the bounded kinds as counted once and kept up to date
    // since (-1: to be counted), and whether the last trim removed nothing,
    // which stays so while entries no older than its boundary come. Every
    // deletion from the log, and opening the file, starts it afresh.
    struct ActivityTally
    {
        int bounded = -1;
        bool idle = false;
        std::string idleBoundary;
    };
    ActivityTally m_activityTally;

    // Written and read by several threads outside the database lock.
    std::atomic<Poco::Int64> totalFSSize{0};
    std::atomic<Poco::Int64> totalFSFiles{0};
    std::atomic<Poco::UInt64> ignoredFileCount{0};
    std::atomic<Poco::UInt64> totalIgnoredFilesSize{0};
    std::atomic<Poco::UInt64> realtimeIgnoredFileCount{0};
};

} // namespace Sync
} // namespace Varmel
