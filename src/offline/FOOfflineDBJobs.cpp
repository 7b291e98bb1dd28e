// The offline jobs: table OFFLINEFOLDERS, one row per job keyed by its local
// folder, with the job's file statistics.
#include "offline/FOOfflineDB.h"

#include <algorithm>
#include <Poco/DateTime.h>
#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "offline/FOOfflineSql.h"
#include "store/FSSyncDBLog.h"

namespace Varmel {
namespace Sync {

namespace {

// Reads the job's settings and last run but not TOTALFILES and TOTALSIZE; those are summed by
// jobStatsOfKind.
FOOfflineJobDataPtr jobFromRow(wxSQLite3ResultSet& rs)
{
    FOOfflineJobDataPtr job(new FOOfflineJobData());
    job->localLinkPath = rs.GetStdString("LOCALLINKPATH");
    job->remotePath = rs.GetStdString("REMOTEPATH");
    job->syncType = rs.GetInt("SYNCTYPE", 0);
    job->recurse = rs.GetBool("RECURSE");
    job->schedule = rs.GetStdString("SCHEDULE");
    job->lastRun = rs.GetStdString("LASTRUN");
    job->lastRunTimeTaken = rs.GetStdString("LASTRUNTIMETAKEN");
    job->remoteDelete = rs.GetBool("REMOTEDELETE");
    job->sendEmail = rs.GetBool("SENDEMAIL");
    return job;
}

// Appends one record per row that the statement yields; the rows read before
// an error stay appended.
void appendJobs(wxSQLite3Statement& stmt, std::vector<FOOfflineJobDataPtr>& out)
{
    // out is not cleared first, and an exception passes through to the caller, which holds the
    // lock and logs it.
    wxSQLite3ResultSet rs = stmt.ExecuteQuery();
    while (rs.NextRow())
        out.push_back(jobFromRow(rs));
}

// Where a job sorts by its last run: never run, ran at a readable time, or a
// last run that is not a date (after every readable one, so that one bad row
// cannot keep the jobs behind it from running).
struct RunKey
{
    // 0 for never run, 1 for a readable time, 2 for an unreadable one; compared before the time.
    int rank;
    Poco::Timestamp::UtcTimeVal when;
};

// Examples: "" gives {0, 0}, "2024-03-05 10:00:00" gives rank 1 with its UTC ticks, and
// "yesterday" gives {2, 0}. The time matters within rank 1 alone.
RunKey runKey(const FOOfflineJobData& job)
{
    if (job.lastRun.empty())
        return {0, 0};
    Poco::DateTime when;
    if (!parseLastRun(job.lastRun, when))
        return {2, 0};
    return {1, when.utcTime()};
}

// Counts the job's items: files with their bytes, and everything else.
void countItems(wxSQLite3Database& db, const std::string& localLinkPath, Poco::Int64& files, Poco::Int64& others,
                Poco::Int64& bytes)
{
    // One pass in the engine instead of one row at a time: a job may hold
    // hundreds of thousands of items.
    wxSQLite3Statement stmt = OfflineSql::prepare(
        db,
        "select COUNT(*) AS ITEMS, SUM(CASE WHEN TYPE = 1 THEN 1 ELSE 0 END) AS FILES, "
        "SUM(CASE WHEN TYPE = 1 THEN SIZE ELSE 0 END) AS BYTES FROM OBJECT WHERE LOCALLINKPATH = ?;",
        localLinkPath);
    // An aggregate without GROUP BY yields one row even when nothing matches. For a job without
    // items both SUMs are then NULL, and the default of 0 below turns them into numbers.
    wxSQLite3ResultSet rs = stmt.ExecuteQuery();
    if (!rs.NextRow())
        return;
    files = rs.GetInt64("FILES", 0);
    // Derived by subtraction, so folders and rows with any other or a NULL TYPE all land here: 5
    // items with 3 files give 2.
    others = rs.GetInt64("ITEMS", 0) - files;
    bytes = rs.GetInt64("BYTES", 0);
}

} // namespace

// Poco's parser skips what does not fit its format and would read any text
// as some date, hence the shape check.
bool parseLastRun(const std::string& text, Poco::DateTime& when)
{
    // A "d" stands for any digit and every other character for itself. sizeof counts the closing
    // zero byte, hence the minus one: the text must have exactly 19 characters.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd";
    if (text.size() != sizeof(kShape) - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i])
            return false;
    }
    // stoi cannot throw here: the shape check has left nothing but digits, at most four at a time.
    // In "2024-03-05 07:08:09", number(5, 2) reads "03" as 3 and number(11, 2) reads "07" as 7.
    const auto number = [&text](std::size_t at, std::size_t len) { return std::stoi(text.substr(at, len)); };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // The shape still admits "2023-02-30 25:00:00", which must not reach the DateTime constructor.
    // when keeps its old value on every false return.
    if (!Poco::DateTime::isValid(year, month, day, hour, minute, second))
        return false;
    when = Poco::DateTime(year, month, day, hour, minute, second);
    return true;
}

// Ordering for std::sort: never-run jobs first, then the oldest run, then unreadable dates. Both
// pointers must be set. Two equal keys compare false either way round, as a strict ordering needs,
// and their relative order is left open.
bool sortByOldestDate(FOOfflineJobDataPtr a, FOOfflineJobDataPtr b)
{
    const RunKey ka = runKey(*a), kb = runKey(*b);
    if (ka.rank != kb.rank)
        return ka.rank < kb.rank;
    return ka.when < kb.when;
}

// The statistics columns get no value here; calculateFOJobRecordStatsForPath fills them later. job
// must not be null.
bool FOOfflineDB::FOAddJobRecord(FOOfflineJobData* job)
{
    return writeRow("Exception in FOAddJobRecord ", [job](wxSQLite3Database& db) {
        // SCHEDULE stands before RECURSE in this list, and the bound values follow the same order;
        // swapping one without the other would store each in the wrong column.
        return OfflineSql::prepare(db,
                                   "insert into OFFLINEFOLDERS (LOCALLINKPATH, REMOTEPATH, SYNCTYPE, SCHEDULE, "
                                   "RECURSE, LASTRUN, LASTRUNTIMETAKEN, REMOTEDELETE, SENDEMAIL) values "
                                   "(?, ?, ?, ?, ?, ?, ?, ?, ?);",
                                   job->localLinkPath, job->remotePath, job->syncType, job->schedule, job->recurse,
                                   job->lastRun, job->lastRunTimeTaken, job->remoteDelete, job->sendEmail)
            .ExecuteUpdate();
    });
}

// localLinkPath selects the row and cannot be changed this way. TOTALFILES and TOTALSIZE keep what
// the last calculation stored.
bool FOOfflineDB::FOUpdateJobRecord(FOOfflineJobData* job)
{
    // Callers read the job first; a row that vanished meanwhile is theirs to handle.
    return writeRow("Exception in FOUpdateJobRecord ", [job](wxSQLite3Database& db) {
        return OfflineSql::prepare(db,
                                   "UPDATE OFFLINEFOLDERS SET REMOTEPATH = ?, SYNCTYPE = ?, SCHEDULE = ?, "
                                   "RECURSE = ?, LASTRUN = ?, LASTRUNTIMETAKEN = ?, REMOTEDELETE = ?, "
                                   "SENDEMAIL = ? WHERE LOCALLINKPATH = ?;",
                                   job->remotePath, job->syncType, job->schedule, job->recurse, job->lastRun,
                                   job->lastRunTimeTaken, job->remoteDelete, job->sendEmail, job->localLinkPath)
            .ExecuteUpdate();
    });
}

// Of the whole record only localLinkPath is used, so a job filled with nothing else is enough.
bool FOOfflineDB::FODeleteJobRecord(FOOfflineJobData* job)
{
    return deleteJob(job->localLinkPath);
}

bool FOOfflineDB::FODeleteJobRecordForPath(std::string localLinkPath)
{
    return deleteJob(localLinkPath);
}

// Removes the job and its items under one lock. True means that both deletes ran, not that such a
// job existed. Rows in PARTFILES are not touched here.
bool FOOfflineDB::deleteJob(const std::string& localLinkPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        // The job's activity rows stay: the log outlives the job.
        wxSQLite3Database& db = connection();
        OfflineSql::prepare(db, "DELETE FROM OFFLINEFOLDERS WHERE LOCALLINKPATH = ?;", localLinkPath).ExecuteUpdate();
        OfflineSql::prepare(db, "DELETE FROM OBJECT WHERE LOCALLINKPATH = ?;", localLinkPath).ExecuteUpdate();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in FODeleteJobRecord " + e.GetMessage());
        return false;
    }
    // Runs after both deletes have succeeded; the error path above returns before it, unlike in
    // FODeleteChildren.
    vacuumAll();
    return true;
}

// Empty when there is no such job and also when the read fails. A job that is found carries the
// caller's own text as its key.
FOOfflineJobDataPtr FOOfflineDB::getFOJobRecord(const std::string& localLinkPath)
{
    FOOfflineJobDataPtr job = firstJob("select * FROM OFFLINEFOLDERS WHERE LOCALLINKPATH = ?;", localLinkPath);
    if (job)
        job->localLinkPath = localLinkPath;
    return job;
}

// If several jobs share the remote path, the first row the engine yields wins; the query sets no
// order.
FOOfflineJobDataPtr FOOfflineDB::getFOJobRecordByRemotePath(const std::string& remotePath)
{
    return firstJob("select * FROM OFFLINEFOLDERS WHERE REMOTEPATH = ?;", remotePath);
}

// sql must hold exactly one placeholder, which key fills. The key is bound and never joined into
// the text, so quotes in a path do no harm. The record is built from the row before the result set
// goes out of scope.
FOOfflineJobDataPtr FOOfflineDB::firstJob(const char* sql, const std::string& key)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), sql, key);
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        if (rs.NextRow())
            return jobFromRow(rs);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    return FOOfflineJobDataPtr();
}

// Reads the one column instead of building a whole job. An empty string means no job for that path
// or a failed read.
std::string FOOfflineDB::getLocalLinkPath(const std::string& remotePath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(
            connection(), "select LOCALLINKPATH FROM OFFLINEFOLDERS WHERE REMOTEPATH = ?;", remotePath);
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        if (rs.NextRow())
            return rs.GetStdString("LOCALLINKPATH");
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    return std::string();
}

// Appends in no promised order; use the sorted variant when the order of the runs matters.
void FOOfflineDB::getAllFOJobRecord(std::vector<FOOfflineJobDataPtr>& out)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), "select * FROM OFFLINEFOLDERS;");
        appendJobs(stmt, out);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// The sort covers the whole vector, so entries the caller passed in are mixed with the new ones.
// If reading fails midway, the sort is skipped and the rows read so far stay unsorted.
void FOOfflineDB::getAllFOJobRecordSortedByOldestLastRun(std::vector<FOOfflineJobDataPtr>& out)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), "select * FROM OFFLINEFOLDERS;");
        appendJobs(stmt, out);
        // Sorted here and not by ORDER BY: in text order a bad LASTRUN such as "-" would come
        // before every real date, while sortByOldestDate puts it last.
        std::sort(out.begin(), out.end(), sortByOldestDate);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// Stores a snapshot that jobStatsOfKind later adds up; it goes stale as items change until this
// runs again. The lock spans the count and the update, so no other method that takes it can change
// the items in between. For an unknown job the update matches no row.
void FOOfflineDB::calculateFOJobRecordStatsForPath(std::string localLinkPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        Poco::Int64 files = 0, others = 0, bytes = 0;
        wxSQLite3Database& db = connection();
        countItems(db, localLinkPath, files, others, bytes);
        OfflineSql::prepare(db, "update OFFLINEFOLDERS SET TOTALFILES = ?, TOTALSIZE = ? WHERE LOCALLINKPATH = ?;",
                            files, bytes, localLinkPath)
            .ExecuteUpdate();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// Counts the items afresh from OBJECT, so the result can differ from the stored TOTALFILES and
// TOTALSIZE.
void FOOfflineDB::getFOJobRecordStats(const std::string& localLinkPath, int& files, int& others, Poco::Int64& bytes)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    // Cleared before the try, so that a failed read yields zeros and not the caller's old values.
    files = 0;
    others = 0;
    bytes = 0;
    try
    {
        // countItems fills 64-bit counts; these locals take them before they are narrowed to the
        // caller's ints.
        Poco::Int64 fileCount = 0, otherCount = 0;
        countItems(connection(), localLinkPath, fileCount, otherCount, bytes);
        files = static_cast<int>(fileCount);
        others = static_cast<int>(otherCount);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// The filters here and in getAllBackupFOJobRecordStats do not overlap, so no job is counted in
// both; one with a SYNCTYPE other than 0, 1 or 2 is counted in neither.
void FOOfflineDB::getAllOfflineFOJobRecordStats(int& files, Poco::Int64& bytes)
{
    jobStatsOfKind("select * FROM OFFLINEFOLDERS where SYNCTYPE=0 OR SYNCTYPE=2;", files, bytes);
}

void FOOfflineDB::getAllBackupFOJobRecordStats(int& files, Poco::Int64& bytes)
{
    jobStatsOfKind("select * FROM OFFLINEFOLDERS where SYNCTYPE=1;", files, bytes);
}

// Adds up stored statistics without touching OBJECT, so the sums are as fresh as each job's last
// calculation. Jobs with 10 files of 500 bytes, no statistics, and 3 files of 20 bytes give 13 and
// 520. After a read error the sums cover the rows seen so far.
void FOOfflineDB::jobStatsOfKind(const char* sql, int& files, Poco::Int64& bytes)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    files = 0;
    bytes = 0;
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), sql);
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        // A job never measured (NULL statistics) counts as nothing.
        while (rs.NextRow())
        {
            files += rs.GetInt("TOTALFILES", 0);
            bytes += rs.GetInt64("TOTALSIZE", 0);
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// Goes further than deleteJob, since the activity log is emptied too. PARTFILES is not in the
// list.
void FOOfflineDB::deleteAllJobRecords()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    // Each table on its own: a failing one must not keep the others full.
    for (const char* sql : {"DELETE FROM OBJECT;", "DELETE FROM OFFLINEFOLDERS;", "DELETE FROM ACTIVITY;"})
    {
        try
        {
            // The connection is fetched inside the try, so an SQLite exception from there is
            // logged too and the loop goes on to the next table.
            connection().ExecuteUpdate(sql);
        }
        catch (const wxSQLite3Exception& e)
        {
            syncLog().error("Exception in deleteAllJobRecords " + e.GetMessage());
        }
    }
    // Runs whichever of the deletes failed.
    vacuumAll();
}

} // namespace Sync
} // namespace Varmel
