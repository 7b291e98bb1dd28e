/*
 * Covers the key and value settings of the sync database, the reset of its data, the quick check
 * and the behaviour once it is closed. The reset tests first put something in each table concerned
 * with fillEveryTable, then count what is left over the raw connection, since an empty table would
 * pass unnoticed.
 */
#include "store/FSSyncDBFixture.h"

using namespace FerryTest;

namespace {

class FSSyncDBConfig : public SyncDBTest
{
protected:
    std::string count(const std::string& table) { return raw().value("select count(*) from " + table); }

    // The record has to be added before updateStats for the file total to include it. The ignored
    // file count is kept twice, 4 under false and 3 under true, so a test can tell which one a
    // reset clears.
    void fillEveryTable()
    {
        db.setConfigValue("config", "account", "alice");
        ASSERT_TRUE(db.setStatusSet("Docs", "p,1;"));
        ASSERT_TRUE(db.FSSyncRecordAdd(makeRecord("Docs", "Docs/a").get(), ""));
        raw().exec("INSERT INTO ACTIVITY (DATE, TYPE) VALUES ('2021-01-01 00:00:00', 1);");
        std::vector<std::string> paths{"/alice/Docs"};
        db.addLimitPaths(paths);
        db.updateExternalPaths(paths);
        db.updateStats();
        db.setIgnoredFileCount(4, false);
        db.setIgnoredFileCount(3, true);
        db.setTotalIgnoredFilesSize(900);
    }
};

} // namespace

TEST_F(FSSyncDBConfig, ValuesAreStoredPerKeyAndName)
{
    EXPECT_EQ(db.getConfigValue("config", "server", "default"), "default");
    EXPECT_FALSE(db.doesConfigExist("config", "server"));

    // Key and name together identify a value: the second call replaces the first, while the same
    // name under "APP" is a separate row, which makes 2 rows.
    db.setConfigValue("config", "server", "first");
    db.setConfigValue("config", "server", "it's \xC3\xA9");
    db.setConfigValue("APP", "server", "other");
    EXPECT_TRUE(db.doesConfigExist("config", "server"));
    EXPECT_EQ(db.getConfigValue("config", "server", "default"), "it's \xC3\xA9");
    EXPECT_EQ(db.getConfigValue("APP", "server", "default"), "other");
    EXPECT_EQ(count("CONFIG"), "2");

    // A stored NULL counts as present and reads as empty text; the default is for a missing row.
    raw().exec("INSERT INTO CONFIG VALUES ('config', 'nothing', NULL);");
    EXPECT_EQ(db.getConfigValue("config", "nothing", "default"), "");

    db.resetConfigData();
    EXPECT_EQ(count("CONFIG"), "0");
}

TEST_F(FSSyncDBConfig, ResetKeepsSettingsLimitPathsAndTheRealTimeCounter)
{
    fillEveryTable();
    ASSERT_EQ(db.getTotalFSFiles(), 1);
    // The argument decides whether the settings survive: true keeps the CONFIG row, and the call
    // with false further down removes it. Limit paths stay in both cases.
    db.resetSyncData(true);
    for (const char* table : {"ACTIVITY", "OBJECT", "SYNCFOLDERS", "EXTERNALPATHS"})
        EXPECT_EQ(count(table), "0") << table;
    EXPECT_EQ(count("CONFIG"), "1");
    EXPECT_EQ(count("LIMITPATHS"), "1");
    EXPECT_EQ(count("VERSION"), "1");
    EXPECT_EQ(db.getTotalFSFiles(), 0);
    EXPECT_EQ(db.getTotalFSSize(), 0);
    EXPECT_EQ(db.getIgnoredFileCount(false), 0u);
    EXPECT_EQ(db.getTotalIgnoredFilesSize(), 0u);
    EXPECT_EQ(db.getIgnoredFileCount(true), 3u);

    db.resetSyncData(false);
    EXPECT_EQ(count("CONFIG"), "0");
    EXPECT_EQ(count("LIMITPATHS"), "1");
}

TEST_F(FSSyncDBConfig, ResetGoesOnPastAMissingTable)
{
    fillEveryTable();
    raw().exec("DROP TABLE OBJECT;");
    // Clears what earlier calls logged, so the single line expected next comes from the reset
    // meeting the dropped table.
    log.clear();
    db.resetSyncData(false);
    EXPECT_EQ(log.lines().size(), 1u);
    for (const char* table : {"ACTIVITY", "SYNCFOLDERS", "EXTERNALPATHS", "CONFIG"})
        EXPECT_EQ(count(table), "0") << table;
}

TEST_F(FSSyncDBConfig, QuickCheckPassesASoundFile)
{
    EXPECT_TRUE(db.doQuickCheck());
    EXPECT_TRUE(log.contains("DB Quick Check Result: ok"));
    db.closeDB();
    EXPECT_FALSE(db.doQuickCheck());
}

TEST_F(FSSyncDBConfig, ClosedDatabaseGivesDefaults)
{
    db.closeDB();
    EXPECT_EQ(db.getConfigValue("config", "server", "default"), "default");
    EXPECT_FALSE(db.doesConfigExist("config", "server"));
    // Neither this call nor the reset returns anything to check; the test requires just that they
    // do not throw on a closed database.
    db.setConfigValue("config", "server", "x");
    db.resetSyncData(true);
}
