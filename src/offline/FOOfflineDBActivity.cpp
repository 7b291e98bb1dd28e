// The offline runs' activity log: table ACTIVITY, trimmed to the newest rows,
// each tagged with the local folder of the job that wrote it.
#include "offline/FOOfflineDB.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>
#include <Poco/Timespan.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "offline/FOOfflineSql.h"
#include "store/CloudPath.h"
#include "store/FSActivity.h"
#include "store/FSSyncDBLog.h"

namespace Varmel {
namespace Sync {

namespace {

// Rows removed at most by one trim: the oldest ones up to the 201st oldest.
const int kTrimBatch = 200;

// Sortable UTC text: text order is time order.
std::string sortableUTC(const Poco::DateTime& when)
{
    // Whole seconds in fixed-width fields, largest unit first: "YYYY-MM-DD HH:MM:SS". Rows added
    // within one second therefore share a DATE, which matters to the trim below.
    return Poco::DateTimeFormatter::format(when, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// Negative values name a group of types and yield a fixed query; nullptr tells the caller to treat
// the value as one single type. Each query gives the newest rows first, 2000 at most.
const char* groupQuery(int group)
{
    switch (group)
    {
    case -1: // all but errors and upload errors
        return "select * from ACTIVITY WHERE (TYPE != 5 AND TYPE != 6) ORDER BY DATE DESC LIMIT 0,2000;";
    case -2: // conflicts and errors
        return "select * from ACTIVITY WHERE (TYPE = 3 OR TYPE = 5) ORDER BY DATE DESC LIMIT 0,2000;";
    case -3: // all but ignored items and warnings
        return "select * from ACTIVITY WHERE (TYPE NOT IN (7, 8, 9, 10)) ORDER BY DATE DESC LIMIT 0,2000;";
    case -4: // ignored items and warnings
        return "select * from ACTIVITY WHERE (TYPE IN (7, 8, 9, 10)) ORDER BY DATE DESC LIMIT 0,2000;";
    default:
        return nullptr;
    }
}

} // namespace

// The owner is passed by pointer so that an empty folder text, stored as text, stays distinct from
// no owner, stored as NULL.
bool FOOfflineDB::activityAdd_WithLocalLinkPath(FSActivityPtr& entry, std::string localLinkPath)
{
    return addActivity(entry, &localLinkPath);
}

bool FOOfflineDB::activityAdd(FSActivityPtr& entry)
{
    return addActivity(entry, nullptr);
}

// Inserts the row, gives the entry its new id and then trims the table, all under one lock, so no
// other user of this object can insert between the insert and the reading of its id.
bool FOOfflineDB::addActivity(FSActivityPtr& entry, const std::string* localLinkPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    // Tested before connection() is called, so a closed store gives a quiet false instead of a
    // logged exception.
    if (!m_pDB || !entry)
        return false;
    try
    {
        wxSQLite3Database& db = connection();
        if (!db.TableExists("ACTIVITY", ""))
            return false;
        // The empty string only holds the place of the sixth parameter, LOCALLINKPATH, until the
        // bind below replaces it. SQLite counts parameters from 1, so a change to the column order
        // must change that index too.
        wxSQLite3Statement insert = OfflineSql::prepare(
            db,
            "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, LOCALLINKPATH, FRIENDLY) values "
            "(?, ?, ?, ?, ?, ?, ?);",
            sortableUTC(entry->when), static_cast<int>(entry->level), static_cast<int>(entry->type), entry->message,
            CloudPath::convertToStdPath(entry->fullPath), std::string(), entry->friendly);
        // Entries added without a job carry no owner at all.
        if (localLinkPath)
            insert.Bind(6, *localLinkPath);
        else
            insert.BindNull(6);
        const int changed = insert.ExecuteUpdate();
        // ITEMID is the table's INTEGER PRIMARY KEY, so SQLite's last row id is the id of the new
        // entry.
        entry->itemId = static_cast<int>(db.GetLastRowId());
        // An SQL error while trimming reaches the catch below: the caller gets false although the
        // row was inserted and itemId is set.
        trimActivity();
        return changed == 1;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

void FOOfflineDB::trimActivity()
{
    // Rows dated exactly the second of the 201st oldest row stay, so fewer
    // than 200 may go (none when those 201 rows share one second).
    wxSQLite3Database& db = connection();
    if (db.ExecuteScalar("select COUNT(*) FROM ACTIVITY;") <= ACTIVITY_LIMIT)
        return;
    // The first LIMIT value is an offset: skipping 200 rows yields the 201st oldest. With 2001
    // rows of distinct seconds, the delete removes the 200 before it and keeps 1801, so the next
    // trim comes 200 inserts later.
    wxSQLite3Statement oldest = OfflineSql::prepare(db, "select DATE from ACTIVITY ORDER BY DATE ASC LIMIT ?, 1;",
                                                    kTrimBatch);
    wxSQLite3ResultSet rs = oldest.ExecuteQuery();
    if (!rs.NextRow())
        return;
    const std::string boundary = rs.GetStdString("DATE");
    // The date has been copied into its own string, so the read can be closed before rows are
    // deleted from the same table.
    rs.Finalize();
    OfflineSql::prepare(db, "delete from ACTIVITY where DATE < ?;", boundary).ExecuteUpdate();
}

// Appends to out without clearing it. If reading fails midway, the rows already appended stay
// there although the result is false.
bool FOOfflineDB::activityCollectionGet(std::vector<FSActivityPtr>& out, const std::string& base, int type)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (!m_pDB)
        return false;
    try
    {
        const char* group = groupQuery(type);
        wxSQLite3Statement stmt =
            group ? OfflineSql::prepare(connection(), group)
                  : OfflineSql::prepare(connection(),
                                        "select * from ACTIVITY WHERE TYPE = ? ORDER BY DATE DESC LIMIT 0,2000;", type);
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        while (rs.NextRow())
        {
            // The stored path is turned into native form before the base is cut off, so base must
            // be native too. Base "/home/u/Docs" and path "/home/u/Docs/a/b.txt" give "a/b.txt"; a
            // path without the base stays whole.
            const std::string path = relativePath(base, CloudPath::convertToNativePath(rs.GetStdString("FULLPATH")));
            out.push_back(FSActivityPtr(new FSActivity(
                rs.GetInt("ITEMID", 0), static_cast<FSActivity::Level>(rs.GetInt("LEVEL", 0)),
                static_cast<FSActivity::Type>(rs.GetInt("TYPE", 0)), rs.GetStdString("MESSAGE"), path,
                rs.GetStdString("DATE"), rs.GetStdString("FRIENDLY"))));
        }
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

// Counts rows, not files: one file skipped on three runs counts three times. An empty folder text
// is matched literally here and does not mean all jobs.
bool FOOfflineDB::skippedFileCountForPath(const std::string& localLinkPath, int type, int& count)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    count = 0;
    if (!m_pDB)
        return false;
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(
            connection(), "select COUNT(*) from ACTIVITY WHERE TYPE = ? AND LOCALLINKPATH = ?;", type, localLinkPath);
        count = OfflineSql::firstInt(stmt);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        count = 0;
        return false;
    }
}

void FOOfflineDB::getFOJobIgnoredStats_NWFolders(std::string localLinkPath, int& count)
{
    ignoredCount(FSActivity::TypeSkippedNetworkFolder, localLinkPath, count);
}

void FOOfflineDB::getFOJobIgnoredStats_BackupFolders(std::string localLinkPath, int& count)
{
    ignoredCount(FSActivity::TypeSkippedBackup, localLinkPath, count);
}

// Has no separate test for a closed store: connection() throws inside the try, which is logged and
// leaves count at 0. The caller cannot tell a failure from a true zero.
void FOOfflineDB::ignoredCount(int type, const std::string& localLinkPath, int& count)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    count = 0;
    try
    {
        // A file ignored on every run counts once. An empty folder text
        // counts over every job.
        wxSQLite3Statement stmt =
            localLinkPath.empty()
                ? OfflineSql::prepare(connection(), "select COUNT(DISTINCT FULLPATH) FROM ACTIVITY WHERE TYPE = ?;",
                                      type)
                : OfflineSql::prepare(
                      connection(),
                      "select COUNT(DISTINCT FULLPATH) FROM ACTIVITY WHERE TYPE = ? AND LOCALLINKPATH = ?;", type,
                      localLinkPath);
        // One file skipped on three runs gives 1. With an empty folder text, a path that two jobs
        // skipped also gives 1, so this total can be lower than the sum over the jobs.
        count = OfflineSql::firstInt(stmt);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        count = 0;
    }
}

int FOOfflineDB::getAllErrorCountForNWFolders()
{
    return errorCountOfKind("SYNCTYPE = 0");
}

int FOOfflineDB::getAllErrorCountForBackupFolders()
{
    return errorCountOfKind("SYNCTYPE = 1");
}

int FOOfflineDB::getAllErrorCountForAdvOfflineFolders()
{
    return errorCountOfKind("SYNCTYPE IN (0, 1, 2)");
}

// jobsOfKind is pasted into the SQL as a condition, not bound, so it must stay constant text, as
// in the three callers above. Rows without an owner, or whose job is no longer in OFFLINEFOLDERS,
// are not counted.
int FOOfflineDB::errorCountOfKind(const char* jobsOfKind)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (!m_pDB)
        return 0;
    try
    {
        // Conflicts and errors of the jobs of one kind; each job is one
        // local folder, so counting the rows of all of them at once is the
        // sum of their counts.
        const std::string sql = std::string("select COUNT(*) from ACTIVITY WHERE (TYPE = 3 OR TYPE = 5) AND "
                                            "LOCALLINKPATH IN (select LOCALLINKPATH from OFFLINEFOLDERS WHERE ") +
                                jobsOfKind + ");";
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), sql.c_str());
        return OfflineSql::firstInt(stmt);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return 0;
    }
}

int FOOfflineDB::activityCollectionCountLastOneDay(int type)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (!m_pDB)
        return 0;
    try
    {
        // DATE is stored in UTC, so the window is taken in UTC as well.
        const Poco::DateTime upper;
        // Poco's Timespan takes days first, so this is exactly one day back. BETWEEN includes both
        // ends, and the comparison of texts works because both bounds use the format in which DATE
        // is stored.
        const Poco::DateTime lower = upper - Poco::Timespan(1, 0, 0, 0, 0);
        wxSQLite3Statement stmt =
            OfflineSql::prepare(connection(), "select COUNT(*) from ACTIVITY WHERE TYPE = ? AND DATE BETWEEN ? AND ?;",
                                type, sortableUTC(lower), sortableUTC(upper));
        return OfflineSql::firstInt(stmt);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return 0;
    }
}

// The path is compared as given, without the conversion that addActivity applies, so the caller
// must pass it in the stored form.
void FOOfflineDB::deleteConflictEntryForPath(std::string fullPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (!m_pDB)
        return;
    try
    {
        wxSQLite3Database& db = connection();
        if (!db.TableExists("ACTIVITY", ""))
            return;
        OfflineSql::prepare(db, "delete from ACTIVITY where FULLPATH = ? and TYPE = ?;", fullPath,
                            static_cast<int>(FSActivity::TypeConflict))
            .ExecuteUpdate();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

bool FOOfflineDB::activityDeleteAllErrors_ForPath(int type, const std::string& localLinkPath)
{
    return activityDeleteWith([&](wxSQLite3Database& db) {
        OfflineSql::prepare(db, "delete from ACTIVITY where TYPE = ? AND LOCALLINKPATH = ?;", type, localLinkPath)
            .ExecuteUpdate();
    });
}

// Whatever the name suggests, type decides what goes: the rows of that one type, for every job and
// for entries without an owner.
bool FOOfflineDB::activityDeleteAllErrors(int type)
{
    return activityDeleteWith([&](wxSQLite3Database& db) {
        OfflineSql::prepare(db, "delete from ACTIVITY where TYPE = ?;", type).ExecuteUpdate();
    });
}

// Entries added without a job have NULL as owner, which "=" does not match, so no folder text
// removes them here.
bool FOOfflineDB::activityDeleteAllForPath(const std::string& localLinkPath)
{
    return activityDeleteWith([&](wxSQLite3Database& db) {
        OfflineSql::prepare(db, "delete from ACTIVITY where LOCALLINKPATH = ?;", localLinkPath).ExecuteUpdate();
    });
}

bool FOOfflineDB::activityDeleteForPaths(const std::string& fullPath, int type)
{
    return activityDeleteWith([&](wxSQLite3Database& db) {
        // Converted as on insert; otherwise a native path could miss the row that was stored for
        // it.
        OfflineSql::prepare(db, "delete from ACTIVITY where (TYPE = ? AND FULLPATH = ?);", type,
                            CloudPath::convertToStdPath(fullPath))
            .ExecuteUpdate();
    });
}

bool FOOfflineDB::activityDelete(int itemId)
{
    return activityDeleteWith([&](wxSQLite3Database& db) {
        OfflineSql::prepare(db, "delete from ACTIVITY where ITEMID = ?;", itemId).ExecuteUpdate();
    });
}

// The rows go but the table stays. ITEMID is AUTOINCREMENT, so later entries do not reuse the ids
// of deleted ones.
bool FOOfflineDB::activityDeleteAll()
{
    return activityDeleteWith([](wxSQLite3Database& db) { db.ExecuteUpdate("delete from ACTIVITY;"); });
}

// Gives the deletes above one lock, one closed-store test and one error handler. True does not
// prove that rows went: a statement that matched nothing and one that failed with an SQL error
// both end in true.
bool FOOfflineDB::activityDeleteWith(const std::function<void(wxSQLite3Database&)>& remove)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (!m_pDB)
        return false;
    try
    {
        remove(connection());
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    return true;
}

} // namespace Sync
} // namespace Varmel
