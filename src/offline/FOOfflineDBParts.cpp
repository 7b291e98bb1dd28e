// The temporary files of offline downloads under way: table PARTFILES, one
// row per temporary file, kept from before the download writes to it until
// the download has ended.
#include "offline/FOOfflineDB.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "offline/FOOfflineSql.h"
#include "store/FSSyncDBLog.h"

namespace Varmel {
namespace Sync {

// A second record for the same temporary file replaces the first, so the new job, device and inode
// take over instead of the insert failing on the key.
bool FOOfflineDB::FOAddDownloadPart(const std::string& localLinkPath, const FODownloadPart& part)
{
    // Stored by their bits: SQLite's integers are signed.
    return writeRow("Exception in FOAddDownloadPart ", [&](wxSQLite3Database& db) {
        // A value with its top bit set goes in as a negative number: 18446744073709551615 is
        // stored as -1, and getFODownloadParts casts it back to the same value.
        return OfflineSql::prepare(db,
                                   "INSERT OR REPLACE INTO PARTFILES (FULLPATH, LOCALLINKPATH, DEVICE, INODE) values "
                                   "(?, ?, ?, ?);",
                                   part.fullPath, localLinkPath, static_cast<std::int64_t>(part.device),
                                   static_cast<std::int64_t>(part.inode))
            .ExecuteUpdate();
    });
}

// The path alone selects the row, whichever job it belongs to. True also when no row was there, so
// a repeated call does no harm.
bool FOOfflineDB::FODeleteDownloadPart(const std::string& fullPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        OfflineSql::prepare(connection(), "DELETE FROM PARTFILES WHERE FULLPATH = ?;", fullPath).ExecuteUpdate();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in FODeleteDownloadPart " + e.GetMessage());
        return false;
    }
}

// Lists one job's temporary files, sorted by path so that repeated calls agree on the order. A
// failed read returns what was collected so far, which may be nothing, and the caller cannot tell
// that from a job without downloads.
std::vector<FODownloadPart> FOOfflineDB::getFODownloadParts(const std::string& localLinkPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    std::vector<FODownloadPart> parts;
    try
    {
        wxSQLite3Statement stmt = OfflineSql::prepare(
            connection(), "select FULLPATH, DEVICE, INODE FROM PARTFILES WHERE LOCALLINKPATH = ? ORDER BY FULLPATH;",
            localLinkPath);
        wxSQLite3ResultSet rs = stmt.ExecuteQuery();
        while (rs.NextRow())
        {
            FODownloadPart part;
            part.fullPath = rs.GetStdString("FULLPATH");
            // Reverses the signed cast made on storing; a NULL comes back as 0.
            part.device = static_cast<Poco::UInt64>(rs.GetInt64("DEVICE", 0));
            part.inode = static_cast<Poco::UInt64>(rs.GetInt64("INODE", 0));
            parts.push_back(part);
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in getFODownloadParts " + e.GetMessage());
    }
    return parts;
}

} // namespace Sync
} // namespace Varmel
