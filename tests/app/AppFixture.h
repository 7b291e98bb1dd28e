#pragma once
// A controller over temporary folders: HOME points at a fresh home folder (so
// "syncclientconfig.xml" is the test's own), the data and sync folders lie
// below it, and a loopback test server holds one account. The controller is
// built quiet (no log file) with manual clocks for its time-control thread
// and its remote-management worker, a manual clock for its offline files
// manager and scripted offline jobs.
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "app/ClientConfig.h"
#include "app/FSAppRunner.h"
#include "app/ManualAppClock.h"
#include "core/ScopedEnv.h"
#include "offline/ManualOfflineClock.h"
#include "offline/OfflineDBFixture.h"
#include "offline/ScriptedOfflineJobs.h"
#include "server/TestServer.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"
#include "support/TempDir.h"

namespace FerryTest {

class AppFixture : public ::testing::Test
{
protected:
    static constexpr const char* USER = "ann";
    static constexpr const char* PASSWORD = "secret 1";

    AppFixture()
        : home(temp / "home"), homeEnv("HOME", home.c_str()), dataPath(home + "/data"), syncPath(home + "/sync"),
          resourcePath(temp / "bin")
    {
        temp.write("home/.keep", "");
        temp.write("bin/.keep", "");
        server.addAccount(USER, PASSWORD);
        services.clock = &clock;
        services.rmcClock = &rmcClock;
        services.offlineClock = &offlineClock;
        services.offlineJobs = jobs.factory();
    }

    ~AppFixture() override { offlineClock.free(); }

    // Builds the controller; the first pass of its time-control thread has run when it returns.
    Varmel::Sync::FSAppRunner& build(bool quiet = true)
    {
        runner.reset(new Varmel::Sync::FSAppRunner(resourcePath, dataPath, syncPath, "trace", quiet, services));
        EXPECT_TRUE(clock.firstPassDone());
        return *runner;
    }

    // The account record the console's first login would store.
    RecordList account(const std::string& url = std::string())
    {
        RecordList settings = runner->getSettings();
        Record& map = *settings.front();
        map["url"] = url.empty() ? server.url() : url;
        map["profile"] = USER;
        map["password"] = PASSWORD;
        map["disablesync"] = "0";
        return settings;
    }
    void storeAccount()
    {
        RecordList settings = account();
        runner->setSettings(settings);
    }

    std::string config(const std::string& name, const std::string& fallback = "")
    {
        return runner->getSyncDB()->getConfigValue("config", name, fallback);
    }
    std::string setting(const std::string& key)
    {
        RecordList settings = runner->getSettings();
        auto it = settings.front()->find(key);
        return it == settings.front()->end() ? "<absent>" : it->second;
    }

    // Stores an offline job in the controller's offline database.
    void storeJob(const std::string& local, const std::string& remote, int type, const std::string& schedule,
                  const std::string& lastRun = "")
    {
        Varmel::Sync::FOOfflineJobData job = makeJob(local, remote, type, lastRun);
        job.schedule = schedule;
        ASSERT_TRUE(runner->getOfflineDB()->FOAddJobRecord(&job));
    }

    // Account data in the sync database: a sync folder's status set, an
    // activity entry and a selective-sync path.
    void seedSyncDB()
    {
        Varmel::Sync::FSSyncDB& db = *runner->getSyncDB();
        ASSERT_TRUE(db.setStatusSet("/ann", "server,12;"));
        Varmel::Sync::FSActivityPtr entry(new Varmel::Sync::FSActivity(
            Varmel::Sync::FSActivity::LevelNormal, Varmel::Sync::FSActivity::TypeDownload, "a.txt", "/p/a.txt", "a"));
        ASSERT_TRUE(db.activityAdd(entry));
        std::vector<std::string> paths{"/ann/Docs"};
        db.addLimitPaths(paths);
        db.setConfigValue("APP", "LIMITSYNC", "1");
    }

    // Writes "syncclientconfig.xml" with the given fields.
    void writeClientConfig(const Varmel::Data::VariantRow& row)
    {
        ASSERT_TRUE(Varmel::Sync::ClientConfig(row).write(home + "/syncclientconfig.xml"));
    }

    TempDir temp;
    std::string home;
    ScopedEnv homeEnv;
    std::string dataPath;
    std::string syncPath;
    std::string resourcePath;
    TestServer server;
    ManualAppClock clock;
    // The remote-management worker's ticks: none runs until the test lets it.
    ManualAppClock rmcClock;
    ManualOfflineClock offlineClock;
    ScriptedOfflineJobs jobs;
    Varmel::Sync::AppServices services;
    std::unique_ptr<Varmel::Sync::FSAppRunner> runner;
};

} // namespace FerryTest
