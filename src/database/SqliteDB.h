#pragma once
#include <boost/shared_ptr.hpp>
#include <Poco/Mutex.h>
#include <string>

#include "database/SQLLogCallback.h"
#include "database/wxSQLite3Database.h"

namespace Varmel {
namespace Misc {

// Base of the client's SQLite databases: one connection, the recursive lock
// that serialises every use of it, and open, close, re-key and quick check.
// A derived class supplies its schema in initDB and runs every statement on
// m_pDB while it holds m_dbMutex.
class SqliteDB
{
public:
    SqliteDB();
    virtual ~SqliteDB();
    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    // Opens (or creates) the file on a fresh connection and runs initDB.
    // Throws wxSQLite3Exception when the file cannot be opened.
    bool openDB(const std::string& path, const std::string& key);
    void closeDB();
    // True when the file is under the new key afterwards. When the file went
    // over to the new key but could not be opened again, the connection is
    // closed (the failure is logged) and the answer is still true.
    bool reKey(const std::string& newKey);
    // Runs SQLite's quick check; true when the file passed.
    bool doQuickCheck();

protected:
    // Creates missing tables and migrates the schema; called by openDB with
    // the lock held. True when the schema is in the expected state.
    virtual bool initDB() = 0;

    boost::shared_ptr<wxSQLite3Database> m_pDB;
    SQLLogCallback m_sqlLogCallback;
    // Poco::Mutex is recursive: initDB calls locked operations of the derived class.
    Poco::Mutex m_dbMutex;
};

} // namespace Misc
} // namespace Varmel
