// Schema, schema versions and maintenance of the offline database.
#include "offline/FOOfflineDB.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Errors.h"
#include "database/wxSQLite3Exception.h"
#include "offline/FOOfflineSql.h"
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

// The data tables, made where missing in every file this program opens.
// REMOTEDELETE and SENDEMAIL come from the first two upgrade steps, which
// every new file runs. PARTFILES came later than version 7 without a version
// of its own: a file of version 7 without it gains it, and a program that
// does not know it leaves it alone.
const TableDef kTables[] = {
    {"OBJECT",
     "CREATE TABLE OBJECT (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, SIZE INTEGER, "
     "MODIFIED INTEGER, LOCALLINKPATH TEXT, FILECRC TEXT, FILEMOD TEXT);"},
    {"OFFLINEFOLDERS",
     "CREATE TABLE OFFLINEFOLDERS (LOCALLINKPATH TEXT PRIMARY KEY, REMOTEPATH TEXT, SYNCTYPE INTEGER, "
     "SCHEDULE TEXT, RECURSE TEXT, LASTRUN TEXT, LASTRUNTIMETAKEN TEXT, TOTALFILES BIGINT, TOTALSIZE BIGINT);"},
    {"ACTIVITY",
     "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, TYPE INTEGER, "
     "MESSAGE TEXT, FULLPATH TEXT, LOCALLINKPATH TEXT, FRIENDLY TEXT);"},
    {"PARTFILES", "CREATE TABLE PARTFILES (FULLPATH TEXT PRIMARY KEY, LOCALLINKPATH TEXT, DEVICE INTEGER, "
                  "INODE INTEGER);"},
};

const char* const kCreateVersion = "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);";

const SchemaColumns::Step kTo2[] = {
    {"OFFLINEFOLDERS", "REMOTEDELETE", "Alter table OFFLINEFOLDERS ADD REMOTEDELETE TEXT;",
     "update OFFLINEFOLDERS SET REMOTEDELETE = '0';", "OfflineDB Exception updating to version 2..."},
};
const SchemaColumns::Step kTo3[] = {
    {"OFFLINEFOLDERS", "SENDEMAIL", "Alter table OFFLINEFOLDERS ADD SENDEMAIL TEXT;",
     "update OFFLINEFOLDERS SET SENDEMAIL = '0';", "OfflineDB Exception updating to version 3..."},
};
const SchemaColumns::Step kTo4[] = {
    {"OBJECT", "FILECRC", "Alter table OBJECT ADD FILECRC TEXT;", "update OBJECT SET FILECRC = '';",
     "OfflineDB Exception updating to version 4..."},
    {"OBJECT", "FILEMOD", "Alter table OBJECT ADD FILEMOD TEXT;", "update OBJECT SET FILEMOD = '';",
     "OfflineDB Exception updating to version 4..."},
};
const SchemaColumns::Step kTo5[] = {
    {"ACTIVITY", "LOCALLINKPATH", "Alter table ACTIVITY ADD LOCALLINKPATH TEXT;",
     "update ACTIVITY SET LOCALLINKPATH = '';", "OfflineDB Exception updating to version 5..."},
};
const SchemaColumns::Step kTo6[] = {
    {"OFFLINEFOLDERS", "TOTALFILES", "Alter table OFFLINEFOLDERS ADD TOTALFILES BIGINT DEFAULT 0;",
     "update OFFLINEFOLDERS SET TOTALFILES = 0;",
     "OfflineDB Exception while adding column TOTALFILES and updating to version 6..."},
    {"OFFLINEFOLDERS", "TOTALSIZE", "Alter table OFFLINEFOLDERS ADD TOTALSIZE BIGINT DEFAULT 0;",
     "update OFFLINEFOLDERS SET TOTALSIZE = 0;",
     "OfflineDB Exception while adding column TOTALSIZE and updating to version 6..."},
};
const SchemaColumns::Step kTo7[] = {
    {"OFFLINEFOLDERS", "LASTRUNTIMETAKEN", "Alter table OFFLINEFOLDERS ADD LASTRUNTIMETAKEN TEXT;",
     "update OFFLINEFOLDERS SET LASTRUNTIMETAKEN = 'N/A';", "OfflineDB Exception updating to version 7..."},
};

struct UpgradeStep
{
    const SchemaColumns::Step* columns;
    std::size_t count;
};

// Indexed by the version a step starts from, minus one.
const UpgradeStep kUpgrades[] = {
    {kTo2, 1}, {kTo3, 1}, {kTo4, 2}, {kTo5, 1}, {kTo6, 2}, {kTo7, 1},
};

void logVersion(int version)
{
    syncLog().information("FOOfflineDB::DB Version is at " + std::to_string(version));
}

void logVersionMismatch(int version)
{
    syncLog().error("FOOfflineDB::DB Version is at " + std::to_string(version) + "; Expected version is :" +
                    std::to_string(FOOfflineDB::CURRENT_VERSION));
}

bool knownVersion(int version)
{
    return version >= 1 && version <= FOOfflineDB::CURRENT_VERSION;
}

} // namespace

FOOfflineDB::FOOfflineDB() = default;

FOOfflineDB::~FOOfflineDB() = default;

wxSQLite3Database& FOOfflineDB::connection()
{
    if (!m_pDB)
        wxSQLite3Detail::ThrowWrapperError(wxERRMSG_NODB);
    return *m_pDB;
}

bool FOOfflineDB::initDB()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        wxSQLite3Database& db = connection();
        const bool versioned = db.TableExists("VERSION", "");
        if (versioned)
        {
            // A file written by a newer program, or one whose version is
            // lost, is left exactly as it is: creating tables or running
            // steps on it could break what that program relies on.
            std::string status, notes;
            const int version = getVersionInfo(status, notes);
            if (!knownVersion(version))
            {
                logVersion(version);
                logVersionMismatch(version);
                return false;
            }
        }

        // The missing tables and the first version row appear together, so
        // a failed start never leaves a VERSION table without its row.
        ScopedTransaction transaction(db);
        for (const TableDef& table : kTables)
        {
            if (!db.TableExists(table.name, ""))
                db.ExecuteUpdate(table.create);
        }
        if (!versioned)
        {
            db.ExecuteUpdate(kCreateVersion);
            writeVersionRow(1, "OK", "");
        }
        transaction.commit();

        return doVersionUpdates() == CURRENT_VERSION;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

int FOOfflineDB::doVersionUpdates()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    logVersion(version);
    // A step that fails leaves the file at its version, so the next start
    // tries it again instead of going on without the step's columns.
    while (version >= 1 && version < CURRENT_VERSION && runUpgradeStep(version))
    {
        const int next = getVersionInfo(status, notes);
        if (next <= version)
        {
            version = next;
            break;
        }
        version = next;
    }
    if (version != CURRENT_VERSION)
        logVersionMismatch(version);
    return version;
}

bool FOOfflineDB::runUpgradeStep(int from)
{
    const UpgradeStep& step = kUpgrades[from - 1];
    try
    {
        wxSQLite3Database& db = connection();
        // The columns and the new version row are one change: a step is
        // either done and recorded, or not done at all.
        ScopedTransaction transaction(db);
        if (!SchemaColumns::addMissing(db, step.columns, step.count, syncLog()))
            return false;
        writeVersionRow(from + 1, "OK", "Updated");
        transaction.commit();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("OfflineDB Exception updating to version " + std::to_string(from + 1) + "..." +
                        e.GetMessage());
        return false;
    }
}

int FOOfflineDB::getVersionInfo(std::string& status, std::string& notes)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    int version = -1;
    try
    {
        wxSQLite3ResultSet rs = connection().ExecuteQuery("select * from VERSION;");
        if (rs.NextRow())
        {
            version = rs.GetInt("VERSIONID", 0);
            status = rs.GetStdString("STATUS");
            notes = rs.GetStdString("NOTES");
        }
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
    }
    return version;
}

bool FOOfflineDB::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        // One transaction: a failed insert must not leave the file without
        // a version row, which would make every later start refuse it.
        ScopedTransaction transaction(connection());
        writeVersionRow(version, status, notes);
        transaction.commit();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

void FOOfflineDB::writeVersionRow(int version, const std::string& status, const std::string& notes)
{
    wxSQLite3Database& db = connection();
    db.ExecuteUpdate("DELETE FROM VERSION;");
    OfflineSql::prepare(db, "INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (?, ?, ?);", version, status,
                        notes)
        .ExecuteUpdate();
}

bool FOOfflineDB::writeRow(const char* failure, const std::function<int(wxSQLite3Database&)>& write)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    int num = 0;
    try
    {
        num = write(connection());
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(failure + e.GetMessage());
        return false;
    }
    poco_assert(num > 0);
    return true;
}

bool FOOfflineDB::vacuumAll()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        connection().ExecuteUpdate("VACUUM;");
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("vacuumAll : " + e.GetMessage());
        return false;
    }
}

std::string relativePath(const std::string& base, const std::string& path)
{
    const std::string::size_type at = path.find(base);
    if (at == std::string::npos)
        return path;
    const std::string::size_type rest = at + base.size() + 1;
    return rest < path.size() ? path.substr(rest) : std::string();
}

} // namespace Sync
} // namespace Varmel
