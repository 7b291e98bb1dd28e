// Sync folders with their status sets, the reconciliation with the server's
// folder list, the selective-sync list and the real-time folder list.
#include "store/FSSyncDB.h"

#include <algorithm>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "store/FSSyncDBLog.h"

namespace Varmel {
namespace Sync {

namespace {

// The missing text is used only when the key is absent; a key that is present with an empty value
// returns the empty string.
std::string field(const Record& record, const char* key, const char* missing)
{
    Record::const_iterator it = record.find(key);
    return it == record.end() ? std::string(missing) : it->second;
}

// Appends one column of every row. It does not catch, so the caller needs its own try block, and
// rows added before an exception stay in the list.
void appendColumn(wxSQLite3Database& db, const char* query, const char* column, std::vector<std::string>& list)
{
    wxSQLite3ResultSet rs = db.ExecuteQuery(query);
    while (rs.NextRow())
        list.push_back(rs.GetStdString(column));
    rs.Finalize();
}

} // namespace

// Runs one statement and turns an exception into a log line and false, so a sequence of calls goes
// on after a failure. The caller must hold the lock and have checked connection(), which is used
// here without a test.
bool FSSyncDB::execLogged(const char* sql, const char* prefix)
{
    try
    {
        connection()->ExecuteUpdate(sql);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(prefix + e.GetMessage());
        return false;
    }
}

// Needs the same preparation by the caller as execLogged. False means no row or a failed query;
// only the log tells them apart.
bool FSSyncDB::hasRow(const char* sql)
{
    try
    {
        wxSQLite3ResultSet rs = connection()->ExecuteQuery(sql);
        const bool found = rs.NextRow();
        rs.Finalize();
        return found;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

// A folder without a row is not an error: the result is true and the set is empty. False means no
// connection or a failed query, and the set is empty then as well.
bool FSSyncDB::getStatusSet(const std::string& name, std::string& statusSet)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    statusSet.clear();
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        wxSQLite3StatementBuffer sql;
        wxSQLite3ResultSet rs = db->ExecuteQuery(sql.Format("select * FROM SYNCFOLDERS WHERE NAME='%q'", name.c_str()));
        if (rs.NextRow())
            statusSet = rs.GetStdString("STATUSSET");
        rs.Finalize();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        statusSet.clear();
        return false;
    }
}

// Updates the folder's row or inserts one if there is none, under a single lock so that the check
// still holds when the write runs.
bool FSSyncDB::setStatusSet(const std::string& name, const std::string& statusSet)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        wxSQLite3StatementBuffer sql;
        wxSQLite3ResultSet rs = db->ExecuteQuery(sql.Format("select * FROM SYNCFOLDERS WHERE NAME='%q'", name.c_str()));
        const bool exists = rs.NextRow();
        // The select is finished before its buffer is formatted again and the table is written.
        rs.Finalize();
        if (exists)
            sql.Format("update SYNCFOLDERS set STATUSSET='%q' where NAME='%q';", statusSet.c_str(), name.c_str());
        else
            sql.Format("insert into SYNCFOLDERS (NAME, STATUSSET) values ('%q', '%q');", name.c_str(),
                       statusSet.c_str());
        db->ExecuteUpdate(sql);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

// True means the statement ran, even if no row had that name.
bool FSSyncDB::dropStatusSet(const std::string& name)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    wxSQLite3StatementBuffer sql;
    return execLogged(sql.Format("DELETE FROM SYNCFOLDERS WHERE NAME='%q';", name.c_str()));
}

bool FSSyncDB::getSyncFolders(std::vector<std::string>& list)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        appendColumn(*db, "select * FROM SYNCFOLDERS;", "NAME", list);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

// Compares the server's folders with the stored status sets and appends those that are new or
// changed to out, each with its skip flag. The stored set is not updated here, so a folder is
// reported again on later calls until its stored set equals the server's. The second half removes
// stored folders that the server's list lacks.
bool FSSyncDB::updateSyncFolderList(const RecordList& folders, std::vector<std::pair<std::string, bool>>& out,
                                   const std::string& teamFolderAccount, std::string& message)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    Poco::Logger& log = syncLog();
    // Asked once, so that the trace messages in the loop are put together only when they will be
    // written.
    const bool trace = log.trace();
    try
    {
        wxSQLite3StatementBuffer sql;
        for (const RecordPtr& record : folders)
        {
            if (!record)
                continue;
            const std::string name = field(*record, "name", "");
            const std::string serverSet = field(*record, "statusset", "");
            const std::string skipDetect = field(*record, "skipdetect", "0");
            const std::string teamFolder = field(*record, "teamfolder", "0");
            const std::string account = field(*record, "teamfolderaccount", "");
            const bool skipFlag = skipDetect == "1";

            // A team folder of another account is left out of the comparison and reported through
            // message instead. Its name is still in the server's list, so the removal below keeps
            // its row and records.
            if (teamFolder == "1" && account != teamFolderAccount)
            {
                if (trace)
                    log.trace("Check SyncStatus: " + name + " : " +
                              " is not matching team folder account configured, sync might need restart. "
                              "Configured: " +
                              teamFolderAccount + " Server configured: " + account);
                message = "Team Folder available locally is not matching Server configured, Sync needs restart";
                continue;
            }

            wxSQLite3ResultSet rs =
                db->ExecuteQuery(sql.Format("select * FROM SYNCFOLDERS WHERE NAME='%q';", name.c_str()));
            // Kept apart from the stored text because a missing row and a row with an empty set
            // would otherwise look the same: if the server's set is empty too, the first is out of
            // date and the second is up to date.
            const bool exists = rs.NextRow();
            const std::string stored = exists ? rs.GetStdString("STATUSSET") : std::string();
            rs.Finalize();

            const std::string details = "SKIP DETECT" + std::string(exists && stored == serverSet ? " " : ": ") +
                                        skipDetect + " TEAM FOLDER: " + teamFolder +
                                        " TEAM FOLDER ACCT: " + account;
            if (!exists)
            {
                if (trace)
                    log.trace("Check SyncStatus: " + name + " : " + serverSet +
                              " is missing in local and is NOT UP TO DATE. " + details);
                out.emplace_back(name, skipFlag);
            }
            else if (stored == serverSet)
            {
                if (trace)
                    log.trace("Check SyncStatus: " + name + " : " + serverSet + " with remote: " + stored +
                              " is OK. " + details);
            }
            else
            {
                if (trace)
                    log.trace("Check SyncStatus: " + name + " : " + serverSet + " with remote: " + stored +
                              " is NOT UP TO DATE. " + details);
                out.emplace_back(name, skipFlag);
            }
        }

        // Folders the server no longer lists lose their row and their records.
        std::vector<std::string> stored;
        // Takes the lock again, which the recursive mutex allows. The names are copied into a list
        // first, so no select on SYNCFOLDERS is open while rows are deleted from it.
        if (!getSyncFolders(stored))
            return false;
        // Whatever the list does not name is deleted, so calling this method with an empty list
        // removes every stored folder and its OBJECT rows.
        for (const std::string& name : stored)
        {
            // Null records are skipped here as in the loop above; the test has to come before the
            // record is dereferenced.
            const bool listed = std::any_of(folders.begin(), folders.end(), [&name](const RecordPtr& record) {
                return record && field(*record, "name", "") == name;
            });
            if (listed)
                continue;
            db->ExecuteUpdate(sql.Format("delete FROM SYNCFOLDERS WHERE NAME='%q';", name.c_str()));
            db->ExecuteUpdate(sql.Format("delete FROM OBJECT WHERE SYNCFOLDER='%q';", name.c_str()));
            // Has to follow the OBJECT delete, so that the statistics are worked out without the
            // removed rows.
            updateStats();
        }
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        log.error(e.GetMessage());
        return false;
    }
}

// Adds to the list and removes nothing; clearAllLimitPaths empties it. A database without the
// table is left alone and nothing is logged.
void FSSyncDB::addLimitPaths(std::vector<std::string>& paths)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return;
    try
    {
        if (!db->TableExists("LIMITPATHS", ""))
            return;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return;
    }
    // Each path in its own failure scope: a path already listed (given twice,
    // say) is logged and skipped, and the paths after it still go in.
    wxSQLite3StatementBuffer sql;
    for (const std::string& path : paths)
        execLogged(sql.Format("insert into LIMITPATHS (PATH) values ('%q');", path.c_str()));
}

void FSSyncDB::clearAllLimitPaths()
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (connection())
        execLogged("DELETE FROM LIMITPATHS;");
}

void FSSyncDB::getLimitPaths(std::vector<std::string>& list)
{
    appendPaths("LIMITPATHS", list);
}

// Both totals are set to 0 first, so a path that is not listed, a missing connection and a failed
// query all give 0 and 0. The path must match the stored one exactly.
void FSSyncDB::getStatsForLimitFolder(std::string path, long& totalFiles, long& totalSize)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    totalFiles = 0;
    totalSize = 0;
    wxSQLite3Database* db = connection();
    if (!db)
        return;
    try
    {
        wxSQLite3StatementBuffer sql;
        wxSQLite3ResultSet rs = db->ExecuteQuery(
            sql.Format("select TOTALFILES, TOTALSIZE from LIMITPATHS WHERE PATH = '%q';", path.c_str()));
        if (rs.NextRow())
        {
            totalFiles = static_cast<long>(rs.GetInt64("TOTALFILES", 0));
            totalSize = static_cast<long>(rs.GetInt64("TOTALSIZE", 0));
        }
        rs.Finalize();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

void FSSyncDB::clearAllExternalPaths()
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (connection())
        execLogged("DELETE FROM EXTERNALPATHS;");
}

// The table is checked first, so that a database without it answers false and logs no error.
bool FSSyncDB::doesExternalPathExist(const std::string& path)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        if (!db->TableExists("EXTERNALPATHS", ""))
            return false;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
    wxSQLite3StatementBuffer sql;
    return hasRow(sql.Format("select * FROM EXTERNALPATHS WHERE PATH='%q';", path.c_str()));
}

void FSSyncDB::getExternalPaths(std::vector<std::string>& list)
{
    appendPaths("EXTERNALPATHS", list);
}

// The table name is joined into the SQL without escaping, so it must be a fixed name from the
// code, as in the two callers. Paths are appended; a missing table adds none.
void FSSyncDB::appendPaths(const std::string& table, std::vector<std::string>& list)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return;
    try
    {
        if (db->TableExists(table, ""))
            appendColumn(*db, ("select * FROM " + table + ";").c_str(), "PATH", list);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// Makes the table match the given list. With A and B stored and B and C given, C is inserted and A
// is deleted. An empty list therefore removes every row.
void FSSyncDB::updateExternalPaths(std::vector<std::string>& paths)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return;
    wxSQLite3StatementBuffer sql;
    try
    {
        if (!db->TableExists("EXTERNALPATHS", ""))
            return;
        for (const std::string& path : paths)
        {
            // Checked for each path just before its insert, so a path given twice is found the
            // second time and not inserted again.
            if (!doesExternalPathExist(path))
                db->ExecuteUpdate(sql.Format("insert into EXTERNALPATHS (PATH) values ('%q');", path.c_str()));
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        // Stops before the removal step, so after a failed insert the old paths stay in place.
        return;
    }
    std::vector<std::string> stored;
    // Reads the whole list before the first delete, so no select is open on the table while rows
    // are removed.
    getExternalPaths(stored);
    for (const std::string& path : stored)
    {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            execLogged(sql.Format("DELETE FROM EXTERNALPATHS WHERE PATH='%q';", path.c_str()));
    }
}

// Counts the objects whose PARENT begins with the prefix, which takes in all deeper levels, and
// leaves out deleted and skipped ones. The folder's own row counts only if its parent begins with
// the prefix too.
void FSSyncDB::calculateStatsForSyncFolder(const std::string& prefix, int& files, int& folders, long& size)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    files = 0;
    folders = 0;
    size = 0;
    wxSQLite3Database* db = connection();
    if (!db)
        return;
    try
    {
        wxSQLite3StatementBuffer sql;
        wxSQLite3ResultSet rs = db->ExecuteQuery(sql.Format(
            "select * FROM OBJECT WHERE PARENT LIKE '%q%%' AND ISDELETED = 0 AND FLAGS != 'SKIP';", prefix.c_str()));
        while (rs.NextRow())
        {
            // Type 1 is a file and adds its size; any other type, including a NULL read as 0,
            // counts as a folder and adds none.
            if (rs.GetInt("TYPE", 0) == 1)
            {
                ++files;
                size += static_cast<long>(rs.GetInt64("SIZE", 0));
            }
            else
                ++folders;
        }
        rs.Finalize();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

} // namespace Sync
} // namespace Varmel
