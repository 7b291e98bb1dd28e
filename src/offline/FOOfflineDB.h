#pragma once
// The offline folders' database "offline.db": the jobs (OFFLINEFOLDERS), the
// items each job mirrors (OBJECT), the offline runs' activity log (ACTIVITY),
// the temporary files of the downloads under way (PARTFILES) and the schema
// version (VERSION).
//
// It is opened without a key and shared by the controller, the offline files
// manager and every job run. Each operation holds the base's recursive lock
// for its whole run, catches the wrapper's exceptions itself, logs them on
// logger "Sync" and answers with its failure result. Every value reaches SQL
// as a bound parameter, so names with quotes, "%", "_" or NUL are stored and
// matched exactly.
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/DateTime.h>
#include <Poco/Types.h>

#include "database/SqliteDB.h"
#include "worker/FOOfflineEntry.h"
#include "offline/FOOfflineJobData.h"

class wxSQLite3Database;

namespace Varmel {
namespace Sync {

class FSActivity;
typedef boost::shared_ptr<FSActivity> FSActivityPtr;

// The temporary file of one download under way, as the download made it:
// its path and the identity of the file it created there.
struct FODownloadPart
{
    std::string fullPath;
    Poco::UInt64 device = 0;
    Poco::UInt64 inode = 0;
};

class FOOfflineDB : public Varmel::Misc::SqliteDB
{
public:
    // The schema version this program writes and reads.
    static const int CURRENT_VERSION = 7;
    // Adding an entry that leaves more rows than this trims the oldest.
    static const int ACTIVITY_LIMIT = 2000;

    FOOfflineDB();
    ~FOOfflineDB() override;

    // Schema, versions and maintenance. initDB refuses a file whose version
    // this program does not know (newer, or no version row) without changing it.
    bool initDB() override;
    int doVersionUpdates();
    int getVersionInfo(std::string& status, std::string& notes);
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    bool vacuumAll();

    // Jobs.
    bool FOAddJobRecord(FOOfflineJobData* job);
    bool FOUpdateJobRecord(FOOfflineJobData* job);
    bool FODeleteJobRecord(FOOfflineJobData* job);
    bool FODeleteJobRecordForPath(std::string localLinkPath);
    FOOfflineJobDataPtr getFOJobRecord(const std::string& localLinkPath);
    FOOfflineJobDataPtr getFOJobRecordByRemotePath(const std::string& remotePath);
    std::string getLocalLinkPath(const std::string& remotePath);
    void getAllFOJobRecord(std::vector<FOOfflineJobDataPtr>& out);
    void getAllFOJobRecordSortedByOldestLastRun(std::vector<FOOfflineJobDataPtr>& out);
    void calculateFOJobRecordStatsForPath(std::string localLinkPath);
    void getAllOfflineFOJobRecordStats(int& files, Poco::Int64& bytes);
    void getAllBackupFOJobRecordStats(int& files, Poco::Int64& bytes);
    void getFOJobRecordStats(const std::string& localLinkPath, int& files, int& others, Poco::Int64& bytes);
    void deleteAllJobRecords();

    // Items.
    bool FOAddRecord(FOOfflineEntry* entry);
    bool FOUpdateRecord(FOOfflineEntry* entry);
    bool FODeleteRecord(FOOfflineEntry* entry);
    void FODeleteRecordsForJobRecord(const std::string& localLinkPath);
    void FODeleteChildren(const std::string& folder);
    void getFOChildren(const std::string& folder, std::vector<FOOfflineEntryPtr>& out);
    void getFOCachedFullPathList(std::map<std::string, FOOfflineEntryPtr>& byPath,
                                 std::multimap<std::string, std::string>& namesByParent);
    FOOfflineEntryPtr getFORecord(const std::string& fullPath);

    // Temporary files of downloads: recorded before the download writes to
    // one, forgotten when it ends. What a download cut short (the program
    // killed, say) left behind is what the job's next run finds here; any
    // other file, whatever its name, is the user's.
    bool FOAddDownloadPart(const std::string& localLinkPath, const FODownloadPart& part);
    bool FODeleteDownloadPart(const std::string& fullPath);
    std::vector<FODownloadPart> getFODownloadParts(const std::string& localLinkPath);

    // Activity log.
    bool activityAdd_WithLocalLinkPath(FSActivityPtr& entry, std::string localLinkPath);
    bool activityAdd(FSActivityPtr& entry);
    bool activityCollectionGet(std::vector<FSActivityPtr>& out, const std::string& base, int type);
    bool skippedFileCountForPath(const std::string& localLinkPath, int type, int& count);
    void getFOJobIgnoredStats_NWFolders(std::string localLinkPath, int& count);
    void getFOJobIgnoredStats_BackupFolders(std::string localLinkPath, int& count);
    int getAllErrorCountForNWFolders();
    int getAllErrorCountForBackupFolders();
    int getAllErrorCountForAdvOfflineFolders();
    int activityCollectionCountLastOneDay(int type);
    void deleteConflictEntryForPath(std::string fullPath);
    bool activityDeleteAllErrors_ForPath(int type, const std::string& localLinkPath);
    bool activityDeleteAllErrors(int type);
    bool activityDeleteAllForPath(const std::string& localLinkPath);
    bool activityDeleteForPaths(const std::string& fullPath, int type);
    bool activityDelete(int itemId);
    bool activityDeleteAll();

private:
    // The open connection; a closed store throws the wrapper's "no database" error.
    wxSQLite3Database& connection();
    // Runs one upgrade step in its own transaction; false (logged) when it failed.
    bool runUpgradeStep(int from);
    void writeVersionRow(int version, const std::string& status, const std::string& notes);
    // Runs one insert or update under the lock. An SQL error is logged after
    // `failure` and gives false; a statement that changed no row breaks the
    // caller's precondition and fails the assertion "num > 0".
    bool writeRow(const char* failure, const std::function<int(wxSQLite3Database&)>& write);
    bool deleteJob(const std::string& localLinkPath);
    // The job of the first row the query yields for the key; empty when none.
    FOOfflineJobDataPtr firstJob(const char* sql, const std::string& key);
    void jobStatsOfKind(const char* sql, int& files, Poco::Int64& bytes);
    void ignoredCount(int type, const std::string& localLinkPath, int& count);
    int errorCountOfKind(const char* jobsOfKind);
    bool addActivity(FSActivityPtr& entry, const std::string* localLinkPath);
    void trimActivity();
    // Runs one delete whose failure is logged and ignored; false only without a connection.
    bool activityDeleteWith(const std::function<void(wxSQLite3Database&)>& remove);
};

// Orders jobs for the scheduler: never-run jobs first, then by last run, oldest
// first; a last run that is not a date sorts after every readable one.
bool sortByOldestDate(FOOfflineJobDataPtr a, FOOfflineJobDataPtr b);

// Reads a last-run text, UTC "YYYY-MM-DD HH:MM:SS", strictly: false for any
// other shape or for a date or time out of range.
bool parseLastRun(const std::string& text, Poco::DateTime& when);

// What follows the first occurrence of base in path, less the separator; the
// whole path when base does not occur; empty when nothing follows the base.
std::string relativePath(const std::string& base, const std::string& path);

} // namespace Sync
} // namespace Varmel
