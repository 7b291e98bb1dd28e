#include "database/SqliteDB.h"

#include "database/wxSQLite3Errors.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

namespace Varmel {
namespace Misc {

namespace {

Poco::Logger& logger()
{
    return Poco::Logger::get("UserManager");
}

} // namespace

SqliteDB::SqliteDB() = default;

SqliteDB::~SqliteDB() = default;

bool SqliteDB::openDB(const std::string& path, const std::string& key)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (m_pDB)
        m_pDB->Close();
    m_pDB.reset(new wxSQLite3Database());
    m_pDB->Open(path, key);
    return initDB();
}

void SqliteDB::closeDB()
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (m_pDB)
    {
        m_pDB->Close();
        m_pDB.reset();
    }
}

bool SqliteDB::reKey(const std::string& newKey)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    if (!m_pDB)
        return false;
    const bool wasOpen = m_pDB->IsOpen();
    try
    {
        m_pDB->ReKey(newKey);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        logger().error(e.GetMessage());
        // A connection that closed on the way had already taken the file over
        // to the new key: from now on it opens with that key only.
        return wasOpen && !m_pDB->IsOpen();
    }
}

bool SqliteDB::doQuickCheck()
{
    // Normally run before the database is shared; the lock costs nothing then
    // and keeps a later caller from racing a reopen.
    Poco::ScopedLock<Poco::Mutex> lock(m_dbMutex);
    try
    {
        if (!m_pDB)
            wxSQLite3Detail::ThrowWrapperError(wxERRMSG_NODB);
        wxSQLite3StatementBuffer sql;
        sql.Format("PRAGMA quick_check;");
        wxSQLite3ResultSet result = m_pDB->ExecuteQuery(sql);
        std::string outcome;
        // The column is named after the pragma, so it is read by position.
        while (result.NextRow())
            outcome = result.GetStdString(0);
        result.Finalize();
        logger().trace("DB Quick Check Result: " + outcome);
        return outcome == "ok";
    }
    catch (const wxSQLite3Exception& e)
    {
        logger().error(e.GetMessage());
        return false;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace Misc
} // namespace Varmel
