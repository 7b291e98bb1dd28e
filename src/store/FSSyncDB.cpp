// Schema, schema versions, file totals and path converters of the sync database.
#include "store/FSSyncDB.h"

#include <algorithm>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "store/FSSyncDBLog.h"
#include "store/SchemaColumns.h"
#include "store/ScopedTransaction.h"

namespace Varmel {
namespace Sync {

namespace {

struct TableDef
{
    const char* name;
    const char* create;
};

// Tables in creation order; VERSION is stamped as soon as it is created.
const TableDef kTables[] = {
    {"OBJECT",
     "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, FULLPATH TEXT, "
     "SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, UPDATEDVERSION integer, "
     "UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, ISDELETED integer, SYNCFOLDER TEXT, "
     "LOCALPARENT TEXT, LOCALFULLPATH TEXT, FILECRC TEXT, FILEMOD TEXT, FILEID TEXT, FILEMODNS INTEGER, "
     "SENTVERSION INTEGER, SENTAT INTEGER, PLACEDAT INTEGER);"},
    {"ACTIVITY",
     "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, "
     "TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, FRIENDLY TEXT);"},
    {"SYNCFOLDERS", "CREATE TABLE SYNCFOLDERS (NAME TEXT PRIMARY KEY, STATUSSET TEXT);"},
    {"CONFIG", "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME));"},
    {"VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"},
    {"LIMITPATHS", "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY, TOTALFILES BIGINT, TOTALSIZE BIGINT);"},
    {"EXTERNALPATHS", "CREATE TABLE EXTERNALPATHS (PATH TEXT PRIMARY KEY);"},
};

const SchemaColumns::Step kToVersion2[] = {
    {"OBJECT", "FILECRC", "Alter table OBJECT ADD FILECRC TEXT;", "update OBJECT SET FILECRC = '';",
     "FSSyncDB Exception updating to version 2..."},
    {"OBJECT", "FILEMOD", "Alter table OBJECT ADD FILEMOD TEXT;", "update OBJECT SET FILEMOD = '';",
     "FSSyncDB Exception updating to version 2..."},
};
const SchemaColumns::Step kToVersion3[] = {
    {"LIMITPATHS", "TOTALFILES", "Alter table LIMITPATHS ADD TOTALFILES BIGINT DEFAULT 0;",
     "update LIMITPATHS SET TOTALFILES = 0;",
     "FSSyncDB Exception while adding column TOTALFILES and updating to version 3..."},
    {"LIMITPATHS", "TOTALSIZE", "Alter table LIMITPATHS ADD TOTALSIZE BIGINT DEFAULT 0;",
     "update LIMITPATHS SET TOTALSIZE = 0;",
     "FSSyncDB Exception while adding column TOTALSIZE and updating to version 3..."},
};
const SchemaColumns::Step kToVersion4[] = {
    {"OBJECT", "FILEID", "Alter table OBJECT ADD FILEID TEXT;", "update OBJECT SET FILEID = '';",
     "FSSyncDB Exception while adding column FILEID and updating to version 4..."},
};

const int kCurrentVersion = 4;

// Added to a file of the current version without a new version number: a
// program that does not know the column still opens the file, and rows it
// writes leave the column to the text of FILEMOD, which then tells that the
// column no longer belongs to the row. NULL is "not known".
const SchemaColumns::Step kLocalTimes[] = {
    {"OBJECT", "FILEMODNS", "Alter table OBJECT ADD FILEMODNS INTEGER;", nullptr,
     "FSSyncDB Exception while adding column FILEMODNS..."},
    // The version stamp of a row whose version is this client's own text, and
    // when the client learned that; a row rewritten for another version by a
    // program that does not know the columns no longer matches the stamp.
    {"OBJECT", "SENTVERSION", "Alter table OBJECT ADD SENTVERSION INTEGER;", nullptr,
     "FSSyncDB Exception while adding column SENTVERSION..."},
    {"OBJECT", "SENTAT", "Alter table OBJECT ADD SENTAT INTEGER;", nullptr,
     "FSSyncDB Exception while adding column SENTAT..."},
    // When the client placed the row's version in the local file; a row
    // rewritten by a program that does not know the column keeps an older
    // placement, which no later write lands moments after.
    {"OBJECT", "PLACEDAT", "Alter table OBJECT ADD PLACEDAT INTEGER;", nullptr,
     "FSSyncDB Exception while adding column PLACEDAT..."},
};

} // namespace

FSSyncDB::FSSyncDB() = default;

FSSyncDB::~FSSyncDB() = default;

bool FSSyncDB::initDB()
{
    m_activityTally = ActivityTally();
    try
    {
        wxSQLite3Database& db = *connection();
        for (const TableDef& table : kTables)
        {
            if (db.TableExists(table.name, ""))
                continue;
            db.ExecuteUpdate(table.create);
            // A new file is stamped 2 and then walks the steps, which find
            // every column already in place.
            if (std::string(table.name) == "VERSION")
                setVersionInfo(2, "OK", "");
        }
        if (doVersionUpdates() != kCurrentVersion)
            return false;
        updateStats();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

int FSSyncDB::doVersionUpdates()
{
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    syncLog().information("FSSyncDB::DB Version is at " + std::to_string(version));

    wxSQLite3Database& db = *connection();
    // A step that failed keeps the file at its version, so the next start
    // tries it again instead of moving on without the column.
    if (version == 1)
    {
        if (!SchemaColumns::addMissing(db, kToVersion2, syncLog()) || !setVersionInfo(2, "OK", "Updated"))
            return getVersionInfo(status, notes);
        version = getVersionInfo(status, notes);
    }
    if (version == 2)
    {
        if (!SchemaColumns::addMissing(db, kToVersion3, syncLog()) || !setVersionInfo(3, "OK", "Updated"))
            return getVersionInfo(status, notes);
        version = getVersionInfo(status, notes);
    }
    if (version == 3)
    {
        if (SchemaColumns::addMissing(db, kToVersion4, syncLog()))
            setVersionInfo(4, "OK", "Updated");
        version = getVersionInfo(status, notes);
    }
    // A column the records cannot be written without: a file that lacks it
    // counts as not brought up to date.
    if (version == kCurrentVersion && !SchemaColumns::addMissing(db, kLocalTimes, syncLog()))
        return -1;
    return version;
}

int FSSyncDB::getVersionInfo(std::string& status, std::string& notes)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    int version = -1;
    try
    {
        wxSQLite3ResultSet rs = connection()->ExecuteQuery("select * from VERSION;");
        if (rs.NextRow())
        {
            version = rs.GetInt("VERSIONID", 0);
            status = rs.GetStdString("STATUS");
            notes = rs.GetStdString("NOTES");
        }
        rs.Finalize();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    return version;
}

bool FSSyncDB::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    try
    {
        wxSQLite3Database& db = *connection();
        // Replaced in one transaction: a failed insert must not leave the
        // file without a version row.
        ScopedTransaction transaction(db);
        db.ExecuteUpdate("DELETE FROM VERSION;");
        wxSQLite3StatementBuffer sql;
        sql.Format("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (%d, '%q', '%q');", version,
                   status.c_str(), notes.c_str());
        db.ExecuteUpdate(sql);
        transaction.commit();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

void FSSyncDB::updateStats()
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    try
    {
        wxSQLite3Database& db = *connection();
        wxSQLite3ResultSet rs = db.ExecuteQuery(
            "SELECT SUM(size) AS SIZEDATA FROM OBJECT WHERE ISDELETED = 0 AND TYPE=1 AND FLAGS != 'SKIP';");
        if (rs.NextRow())
            totalFSSize = rs.GetInt64("SIZEDATA", 0);
        rs.Finalize();
        wxSQLite3ResultSet count = db.ExecuteQuery(
            "SELECT COUNT(*) AS NUMFILES FROM OBJECT WHERE ISDELETED = 0 AND TYPE=1 AND FLAGS != 'SKIP';");
        if (count.NextRow())
            totalFSFiles = count.GetInt64("NUMFILES", 0);
        count.Finalize();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
}

std::string FSSyncDB::convertToStdPath(const std::string& path)
{
    return path;
}

std::string FSSyncDB::convertFromStdPath(const std::string& path)
{
    return path;
}

std::string FSSyncDB::convertToNativePath(const std::string& path)
{
    return path;
}

std::string FSSyncDB::convertToLinuxPath(const std::string& path)
{
    // Asked for every record, often several times: one copy, changed in place.
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string FSSyncDB::convertToWin32Path(const std::string& path)
{
    std::string result(path);
    Poco::replaceInPlace(result, std::string("/"), std::string("\\"));
    return result;
}

} // namespace Sync
} // namespace Varmel
