#pragma once
// Raw SQLite helpers for the tests of encrypted database files.
#include "database/CodecHooks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>

namespace FerryTest {

inline sqlite3* openDb(const std::string& path, const std::string& key,
                       int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
{
    sqlite3* db = nullptr;
    std::string error;
    const int rc =
        Varmel::Misc::codecOpen(path.c_str(), &db, flags, key.data(), static_cast<int>(key.size()), &error);
    EXPECT_EQ(SQLITE_OK, rc) << error;
    return db;
}

inline int exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

inline void mustExec(sqlite3* db, const std::string& sql)
{
    ASSERT_EQ(SQLITE_OK, exec(db, sql)) << sql << ": " << sqlite3_errmsg(db);
}

// The first column of the first row as text; "" when there is none.
inline std::string queryText(sqlite3* db, const std::string& sql, int* rcOut = nullptr)
{
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
    {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
        {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out = text ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
        else if (rc == SQLITE_DONE)
        {
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    if (rcOut)
        *rcOut = rc;
    return out;
}

// Rows whose text spreads over many pages and is easy to look for in a file.
inline void fillRows(sqlite3* db, int rows)
{
    mustExec(db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, name TEXT, body BLOB)");
    mustExec(db, "BEGIN");
    for (int i = 1; i <= rows; ++i)
    {
        mustExec(db, "INSERT INTO t(name, body) VALUES('secret-row-" + std::to_string(i) + "', randomblob(" +
                         std::to_string(100 + i % 300) + "))");
    }
    mustExec(db, "COMMIT");
}

// A summary that changes with any row: count, id sum, and a hash of the names and bodies.
inline std::string rowSummary(sqlite3* db)
{
    int rc = SQLITE_OK;
    std::string s = queryText(db,
                              "SELECT count(*) || ':' || total(id) || ':' || "
                              "total(length(name) * id) || ':' || hex(substr(group_concat(hex(body), ''), 1, 64)) FROM "
                              "(SELECT * FROM t ORDER BY id)",
                              &rc);
    return rc == SQLITE_OK ? s : "error " + std::to_string(rc) + ": " + sqlite3_errmsg(db);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

} // namespace FerryTest
