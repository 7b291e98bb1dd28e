#pragma once
// Shared set-up of the sync database suites: a fresh "syncclient.db" in a
// temporary folder, a plain SQLite connection on the same file to look at or
// prepare rows behind the database object's back, and sync records to store.
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/UUIDGenerator.h>

#include "core/DataSyncRecord.h"
#include "database/wxSQLite3Database.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace FerryTest {

// The database object with its connection reachable, so that a test can set
// connection options (busy time-out, foreign keys) the program never changes.
class OpenSyncDB : public Varmel::Sync::FSSyncDB
{
public:
    wxSQLite3Database& raw() { return *m_pDB; }
};

typedef std::vector<std::vector<std::string>> Rows;

// A plain connection on a database file; every value reads as text, NULL as "<null>".
class RawDB
{
public:
    explicit RawDB(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~RawDB() { sqlite3_close(m_db); }
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    void exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        {
            std::string text = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(text + " in " + sql);
        }
    }

    Rows rows(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in " + sql);
        Rows result;
        while (sqlite3_step(stmt) == SQLITE_ROW)
        {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            result.push_back(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }

    std::string value(const std::string& sql)
    {
        Rows r = rows(sql);
        return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
    }

    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        for (const auto& row : rows(sql))
            out.push_back(row.at(0));
        return out;
    }

    // Column names of a table, in order.
    std::vector<std::string> columns(const std::string& table)
    {
        std::vector<std::string> out;
        for (const auto& row : rows("PRAGMA table_info(" + table + ")"))
            out.push_back(row.at(1));
        return out;
    }

    sqlite3* handle() { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

inline Varmel::Sync::FSSyncRecordPtr makeRecord(const std::string& folder, const std::string& localPath, int type = 1,
                                                 const Poco::UUID& id = Poco::UUIDGenerator::defaultGenerator().create())
{
    const std::string name = localPath.substr(localPath.rfind('/') + 1);
    const std::string localParent = localPath.find('/') == std::string::npos ? std::string()
                                                                             : localPath.substr(0, localPath.rfind('/'));
    Varmel::DataSync::DataSyncRecord base(id, 138000000000000000LL, "server", 137000000000000000LL, "laptop", 0, 0,
                                          "");
    return Varmel::Sync::FSSyncRecordPtr(new Varmel::Sync::FSSyncRecord(
        base, type, name, "/alice/" + folder, "/alice/" + localPath, type == 1 ? 1234 : 0, 137500000000000000LL,
        "rw", "", "Alice", folder, localParent, localPath, "3054583722", "1618000000", ""));
}

class SyncDBTest : public ::testing::Test
{
protected:
    SyncDBTest() : log({"Sync"}) {}

    void SetUp() override
    {
        ASSERT_TRUE(open());
        // Tests need no durability across power loss; without it the many
        // small commits of a test do not wait for the disk.
        db.raw().ExecuteUpdate("PRAGMA synchronous = OFF;");
    }

    bool open() { return db.openDB(path(), ""); }
    std::string path() const { return dir / "syncclient.db"; }
    RawDB& raw()
    {
        if (!m_raw)
            m_raw.reset(new RawDB(path()));
        return *m_raw;
    }

    TempDir dir;
    LogCapture log;
    OpenSyncDB db;

private:
    std::unique_ptr<RawDB> m_raw;
};

} // namespace FerryTest
