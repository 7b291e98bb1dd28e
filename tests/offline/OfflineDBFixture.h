#pragma once
// Shared set-up of the offline database suites: a fresh "offline.db" in a
// temporary folder, opened without a key, and a plain SQLite connection on
// the same file (RawDB of the sync database suites) to prepare or inspect
// rows behind the store's back.
#include <string>

#include <gtest/gtest.h>

#include "offline/FOOfflineDB.h"
#include "store/FSSyncDBFixture.h"

namespace FerryTest {

// The store with its connection reachable, for connection options the
// program never changes.
class OpenOfflineDB : public Varmel::Sync::FOOfflineDB
{
public:
    wxSQLite3Database& raw() { return *m_pDB; }
};

inline Varmel::Sync::FOOfflineJobData makeJob(const std::string& local, const std::string& remote, int syncType,
                                              const std::string& lastRun = "")
{
    Varmel::Sync::FOOfflineJobData job;
    job.localLinkPath = local;
    job.remotePath = remote;
    job.syncType = syncType;
    job.recurse = true;
    job.schedule = "1h";
    job.lastRun = lastRun;
    job.lastRunTimeTaken = lastRun.empty() ? "" : "2 secs";
    return job;
}

// A file (type 1) or folder (type 0) below parent, owned by the job at job.
inline Varmel::Sync::FOOfflineEntry makeItem(const std::string& parent, const std::string& name, int type,
                                             Poco::Int64 size = 0, const std::string& job = "/home/u/Docs")
{
    return Varmel::Sync::FOOfflineEntry(parent + "/" + name, type, name, parent, size, 137500000000000000LL, job,
                                        type == 1 ? "3054583722" : "", "2021-06-01 10:00:00");
}

class OfflineDBTest : public ::testing::Test
{
protected:
    OfflineDBTest() : log({"Sync"}) {}

    void SetUp() override
    {
        ASSERT_TRUE(db.openDB(path(), ""));
        // Tests need no durability across power loss.
        db.raw().ExecuteUpdate("PRAGMA synchronous = OFF;");
    }

    std::string path() const { return dir / "offline.db"; }
    RawDB& raw()
    {
        if (!m_raw)
            m_raw.reset(new RawDB(path()));
        return *m_raw;
    }
    std::string count(const std::string& table, const std::string& where = "1")
    {
        return raw().value("select COUNT(*) from " + table + " where " + where);
    }

    TempDir dir;
    LogCapture log;
    OpenOfflineDB db;

private:
    std::unique_ptr<RawDB> m_raw;
};

} // namespace FerryTest
