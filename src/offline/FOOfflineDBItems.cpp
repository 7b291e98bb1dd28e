// The items that offline jobs mirror: table OBJECT, one row per local path.
#include "offline/FOOfflineDB.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "offline/FOOfflineSql.h"
#include "store/FSSyncDBLog.h"

namespace Varmel {
namespace Sync {

namespace {

// Leading sign and digits; an empty or non-numeric text gives 0.
int typeFromText(const std::string& text)
{
    // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would turn a good number into 0.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Where long is wider than int, "3000000000" fits the long and fails the INT_MAX test; where
    // it is not, strtol clamps and reports ERANGE. Both end as 0, which is KindFolder.
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<int>(value);
}

// Reads the row that rs stands on and does not advance it. Columns are fetched by name, so "select
// *" works in any column order. A NULL SIZE or MODIFIED becomes 0, and a TYPE that is not a number
// becomes 0 as well, not KindUnset.
FOOfflineEntryPtr entryFromRow(wxSQLite3ResultSet& rs)
{
    return FOOfflineEntryPtr(new FOOfflineEntry(
        rs.GetStdString("FULLPATH"), typeFromText(rs.GetStdString("TYPE")), rs.GetStdString("NAME"),
        rs.GetStdString("PARENT"), rs.GetInt64("SIZE", 0), rs.GetInt64("MODIFIED", 0),
        rs.GetStdString("LOCALLINKPATH"), rs.GetStdString("FILECRC"), rs.GetStdString("FILEMOD")));
}

} // namespace

// A plain insert: it does not replace an existing row as FOAddDownloadPart does. entry is
// dereferenced unchecked, so it must not be null.
bool FOOfflineDB::FOAddRecord(FOOfflineEntry* entry)
{
    return writeRow("Exception in FOAddRecord ", [entry](wxSQLite3Database& db) {
        // The lambda hands writeRow the row count from ExecuteUpdate. Values bind by position, so
        // the arguments must keep the order of the column list.
        return OfflineSql::prepare(db,
                                   "insert into OBJECT (FULLPATH, TYPE, NAME, PARENT, SIZE, MODIFIED, LOCALLINKPATH, "
                                   "FILECRC, FILEMOD) values (?, ?, ?, ?, ?, ?, ?, ?, ?);",
                                   entry->fullPath, entry->type, entry->name, entry->parent, entry->size,
                                   entry->modified, entry->localLinkPath, entry->fileCRC, entry->fileMod)
            .ExecuteUpdate();
    });
}

// fullPath picks the row and is not itself changed; an item that moves to another path needs a
// delete and an add.
bool FOOfflineDB::FOUpdateRecord(FOOfflineEntry* entry)
{
    // Callers read the item first and add it when it is not there.
    return writeRow("Exception in WS::WSObjectUpdate ", [entry](wxSQLite3Database& db) {
        // The key is bound last because its placeholder stands in the WHERE clause, after the
        // eight SET values.
        return OfflineSql::prepare(db,
                                   "UPDATE OBJECT SET TYPE = ?, NAME = ?, PARENT = ?, SIZE = ?, MODIFIED = ?, "
                                   "LOCALLINKPATH = ?, FILECRC = ?, FILEMOD = ? WHERE FULLPATH = ?;",
                                   entry->type, entry->name, entry->parent, entry->size, entry->modified,
                                   entry->localLinkPath, entry->fileCRC, entry->fileMod, entry->fullPath)
            .ExecuteUpdate();
    });
}

// True means that the statement ran, not that a row was there: an unknown path gives true as well.
// Rows below a folder stay; FODeleteChildren removes those.
bool FOOfflineDB::FODeleteRecord(FOOfflineEntry* entry)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        OfflineSql::prepare(connection(), "DELETE FROM OBJECT WHERE FULLPATH = ?;", entry->fullPath).ExecuteUpdate();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in WS::FODeleteRecord " + e.GetMessage());
        return false;
    }
}

// Empties a job of its items but keeps its row in OFFLINEFOLDERS, whereas deleteJob removes both.
// A failure is logged and the caller gets no sign of it.
void FOOfflineDB::FODeleteRecordsForJobRecord(const std::string& localLinkPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        OfflineSql::prepare(connection(), "DELETE FROM OBJECT WHERE LOCALLINKPATH = ?;", localLinkPath).ExecuteUpdate();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in FODeleteRecordsForJobRecord " + e.GetMessage());
    }
}

// The folder's own row stays, because its PARENT is the folder above. Pass the path without an
// ending "/", as PARENT stores it: "/a/" would give the range "/a//" to "/a/0", and "/a/b" lies
// outside it. An empty folder gives "/" to "0", which takes in every parent that begins with "/".
void FOOfflineDB::FODeleteChildren(const std::string& folder)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        // The folder's subtree in byte order: every parent that begins with
        // folder + "/" sorts at or after that text and before folder + "0"
        // ("0" follows "/"). Unlike a LIKE pattern this is byte-exact: letter
        // case counts, "%" and "_" are plain characters, and a sibling such
        // as "Reports 2019" beside "Reports" lies outside.
        OfflineSql::prepare(connection(), "DELETE FROM OBJECT WHERE PARENT = ? OR (PARENT >= ? AND PARENT < ?);",
                            folder, folder + "/", folder + "0")
            .ExecuteUpdate();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in FODeleteChildren " + e.GetMessage());
    }
    // Reached after a logged failure too, since the handler does not return, and still under the
    // lock.
    vacuumAll();
}

// Direct children only, added behind whatever out already holds and in no promised order. After an
// error the rows read so far remain, so a short or empty result can also mean a failed read.
void FOOfflineDB::getFOChildren(const std::string& folder, std::vector<FOOfflineEntryPtr>& out)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), "select * FROM OBJECT WHERE PARENT = ?;", folder);
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        while (rs.NextRow())
            out.push_back(entryFromRow(rs));
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// Loads the items of all jobs with one query and indexes them twice: by full path, and as names
// under their parent, so that a caller can walk the tree without a query per folder. An error
// leaves both maps partly filled.
void FOOfflineDB::getFOCachedFullPathList(std::map<std::string, FOOfflineEntryPtr>& byPath,
                                          std::multimap<std::string, std::string>& namesByParent)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), "select * FROM OBJECT;");
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        while (rs.NextRow())
        {
            FOOfflineEntryPtr entry = entryFromRow(rs);
            // A path the caller already holds keeps its entry.
            byPath.insert(std::make_pair(entry->fullPath, entry));
            // A multimap takes every pair, so a second call with the same maps leaves byPath as it
            // was but lists each name twice.
            namesByParent.insert(std::make_pair(entry->parent, entry->name));
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

// An empty pointer stands for both "no such item" and "the read failed"; only the log tells them
// apart.
FOOfflineEntryPtr FOOfflineDB::getFORecord(const std::string& fullPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(connection(), "select * FROM OBJECT WHERE FULLPATH = ?;", fullPath);
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        if (rs.NextRow())
        {
            FOOfflineEntryPtr entry = entryFromRow(rs);
            // The entry carries the path as the caller wrote it, whatever text the column gave
            // back.
            entry->fullPath = fullPath;
            return entry;
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    return FOOfflineEntryPtr();
}

} // namespace Sync
} // namespace Varmel
