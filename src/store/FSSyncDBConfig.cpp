// The settings table, the in-memory counters, the resets and the quick check.
#include "store/FSSyncDB.h"

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "store/FSSyncDBLog.h"

namespace Varmel {
namespace Sync {

// The default comes back for a missing row, a missing connection and a failed query alike. A row
// that exists wins over the default even if its value is empty.
std::string FSSyncDB::getConfigValue(const std::string& key, const std::string& name,
                                     const std::string& defaultValue)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return defaultValue;
    try
    {
        std::string value = defaultValue;
        wxSQLite3StatementBuffer sql;
        wxSQLite3ResultSet rs = db->ExecuteQuery(
            sql.Format("select * from CONFIG where KEY='%q' and NAME='%q';", key.c_str(), name.c_str()));
        if (rs.NextRow())
            value = rs.GetStdString("VALUE");
        rs.Finalize();
        return value;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return defaultValue;
    }
}

// False also covers a query that failed, since hasRow logs the error and reports no row.
bool FSSyncDB::doesConfigExist(const std::string& key, const std::string& name)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    wxSQLite3StatementBuffer sql;
    return hasRow(sql.Format("select * from CONFIG where KEY='%q' and NAME='%q';", key.c_str(), name.c_str()));
}

// Looks for the row first and then updates or inserts it. The lock spans both steps, so no other
// thread using this object can add the same row in between. doesConfigExist locks the mutex again,
// which works because Poco::Mutex is recursive.
void FSSyncDB::setConfigValue(const std::string& key, const std::string& name, const std::string& value)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return;
    wxSQLite3StatementBuffer sql;
    // In these statements %q doubles single quotes, so a value such as it's is stored as given and
    // does not end the SQL string early.
    if (doesConfigExist(key, name))
        sql.Format("update CONFIG set VALUE='%q' where KEY='%q' and NAME='%q';", value.c_str(), key.c_str(),
                   name.c_str());
    else
        sql.Format("insert into CONFIG (KEY, NAME, VALUE) values ('%q', '%q', '%q');", key.c_str(), name.c_str(),
                   value.c_str());
    execLogged(sql);
}

// Returns the name and value pairs of one key in no set order. An empty result can mean no rows,
// no connection or a failure; rows read before a failure are still returned.
std::vector<std::pair<std::string, std::string>> FSSyncDB::getConfigValues(const std::string& key)
{
    std::vector<std::pair<std::string, std::string>> rows;
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return rows;
    try
    {
        wxSQLite3StatementBuffer sql;
        wxSQLite3ResultSet rs =
            db->ExecuteQuery(sql.Format("select NAME, VALUE from CONFIG where KEY='%q';", key.c_str()));
        while (rs.NextRow())
            rows.emplace_back(rs.GetStdString("NAME"), rs.GetStdString("VALUE"));
        rs.Finalize();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    return rows;
}

void FSSyncDB::deleteConfigValue(const std::string& key, const std::string& name)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return;
    wxSQLite3StatementBuffer sql;
    execLogged(sql.Format("delete from CONFIG where KEY='%q' and NAME='%q';", key.c_str(), name.c_str()));
}

namespace {

// Linked folders have no table of their own. Each one is a CONFIG row under this key with the
// local path as NAME, so anything that empties CONFIG forgets them too.
const char* const LINKED_FOLDERS = "linkedfolder";

} // namespace

// Appends to the list without clearing it. Only the names matter: the row's presence marks the
// folder, not its value.
void FSSyncDB::getLinkedFolders(std::vector<std::string>& localPaths)
{
    for (const auto& row : getConfigValues(LINKED_FOLDERS))
        localPaths.push_back(row.first);
}

// Returns true only for a folder that was not marked before. The check and the write share one
// lock, so of two threads marking the same path only one gets true.
bool FSSyncDB::markLinkedFolder(const std::string& localPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection() || doesConfigExist(LINKED_FOLDERS, localPath))
        return false;
    setConfigValue(LINKED_FOLDERS, localPath, "1");
    return true;
}

void FSSyncDB::unmarkLinkedFolder(const std::string& localPath)
{
    deleteConfigValue(LINKED_FOLDERS, localPath);
}

void FSSyncDB::resetConfigData()
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (connection())
        execLogged("delete from CONFIG;");
}

// Empties the log, the objects and the folder and external path lists, and sets the matching
// counters to zero. Each delete has its own failure scope, so one that fails is logged and the
// others still run. With keepSettings the CONFIG table stays, linked folders included.
void FSSyncDB::resetSyncData(bool keepSettings)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return;
    totalFSFiles = 0;
    totalFSSize = 0;
    ignoredFileCount = 0;
    totalIgnoredFilesSize = 0;
    m_activityTally = ActivityTally();
    execLogged("delete from ACTIVITY;");
    execLogged("delete from OBJECT;");
    execLogged("delete from SYNCFOLDERS;");
    execLogged("delete from EXTERNALPATHS;");
    if (!keepSettings)
        execLogged("delete from CONFIG;");
}

// Returns true only if SQLite reports "ok", which it gives as a single row when it finds no
// problem. Otherwise the rows describe problems, and the last one read is traced.
bool FSSyncDB::doQuickCheck()
{
    // Runs before the database is shared, so it takes no lock.
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        std::string result;
        wxSQLite3ResultSet rs = db->ExecuteQuery("PRAGMA quick_check;");
        // The engine names the column after the pragma ("quick_check" in
        // current versions), so it is read by position.
        while (rs.NextRow())
            result = rs.GetStdString(0);
        rs.Finalize();
        syncLog().trace("DB Quick Check Result: " + result);
        return result == "ok";
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
    catch (...)
    {
        return false;
    }
}

void FSSyncDB::setIgnoredFileCount(unsigned long count, bool realTime)
{
    (realTime ? realtimeIgnoredFileCount : ignoredFileCount).store(count);
}

// The counters are read and written through load and store, so neither this method nor
// setIgnoredFileCount takes the database lock.
unsigned long FSSyncDB::getIgnoredFileCount(bool realTime) const
{
    return static_cast<unsigned long>((realTime ? realtimeIgnoredFileCount : ignoredFileCount).load());
}

} // namespace Sync
} // namespace Varmel
