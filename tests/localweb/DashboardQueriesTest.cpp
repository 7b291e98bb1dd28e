// The controller's status texts, counts and dashboard document, read from
// the fake controller's state and its two databases.
#include <gtest/gtest.h>
#include <Poco/UUIDGenerator.h>
#include "core/DataSyncRecord.h"
#include "localweb/DashboardQueries.h"
#include "localweb/FakeController.h"
#include "store/FSActivity.h"
#include "store/FSSyncRecord.h"

using namespace FerryTest;
using Varmel::Sync::FSActivity;

namespace {

// Runs the queries against a fake controller whose state and databases each test fills directly.
// The helpers add rows; the tests then read single counts or the whole dashboard document.
class DashboardQueriesTest : public ::testing::Test
{
protected:
    DashboardQueriesTest() : queries(controller, controller.syncDB, controller.offlineDB)
    {
        controller.setSetting("profile", "ann");
    }

    // Adds entries with the paths /p0, /p1 and so on, so that repeats within one call differ. Each
    // call starts again at /p0, so entries of different types may share a path.
    void syncActivity(FSActivity::Type type, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            Varmel::Sync::FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, type, "m", "/p" + std::to_string(i), ""));
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_TRUE(controller.syncDB.activityAdd(entry));
        }
    }
    // The job argument is the local path of a job made with job(). It ties the entry to that job,
    // and the job's type decides whether it counts under network folders or backups.
    void offlineActivity(FSActivity::Type type, const std::string& job, const std::string& path)
    {
        Varmel::Sync::FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, type, "m", path, ""));
        ASSERT_TRUE(controller.offlineDB.activityAdd_WithLocalLinkPath(entry, job));
    }
    // The dashboard counts syncType 0 and 2 as network folders and 1 as backup.
    void job(const std::string& local, int syncType)
    {
        Varmel::Sync::FOOfflineJobData data;
        data.localLinkPath = local;
        data.remotePath = "/EXTERNAL" + local;
        data.syncType = syncType;
        data.recurse = true;
        ASSERT_TRUE(controller.offlineDB.FOAddJobRecord(&data));
    }
    void item(const std::string& job, const std::string& name, Poco::Int64 size)
    {
        Varmel::Sync::FOOfflineEntry entry(job + "/" + name, 1, name, job, size, 0, job, "", "");
        ASSERT_TRUE(controller.offlineDB.FOAddRecord(&entry));
        // Recalculates the job's statistics once the entry is stored, so that its size is
        // included.
        controller.offlineDB.calculateFOJobRecordStatsForPath(job);
    }
    // Only adds the record; a test that reads sizes must call updateStats on the sync database
    // afterwards.
    void syncFile(const std::string& local, Poco::Int64 size)
    {
        Varmel::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().create(), 1, "server", 1,
                                              "laptop", 0, 0, "");
        Varmel::Sync::FSSyncRecord record(base, 1, local, "/ann", "/ann/" + local, size, 0, "", "", "", "My Files",
                                          "My Files", "My Files/" + local, "", "", "");
        ASSERT_TRUE(controller.syncDB.FSSyncRecordAdd(&record, ""));
    }

    // The text of one element of the dashboard; "<absent>" without it.
    static std::string value(const std::string& doc, const std::string& name)
    {
        const std::string open = "<" + name + ">";
        const std::size_t start = doc.find(open);
        // Sets a missing element apart from an empty one, which gives "".
        if (start == std::string::npos)
            return "<absent>";
        const std::size_t from = start + open.size();
        // Reads up to the first closing tag. Without one, find gives npos and the rest of the
        // document is returned.
        return doc.substr(from, doc.find("</" + name + ">", from) - from);
    }
    std::string dashboard() { return queries.UpdateStatsForMainDash(); }

    // Must be declared before queries, which is constructed from this object and its databases;
    // members are built in order of declaration.
    FakeController controller;
    Varmel::Sync::DashboardQueries queries;
};

} // namespace

TEST_F(DashboardQueriesTest, SyncStatusTexts)
{
    const struct
    {
        const char* name;
        bool worker;
        const char* status;
        bool manager;
        bool offlineRuns;
        // The offline text shows only when the worker runs and is idle; a busy worker's own status
        // comes first. Without a worker the answer is "Idle", whatever the other fields say.
        const char* text;
        // Reports both sides at once, so a busy worker does not hide a running offline job.
        // Without a worker both sides read Idle, even with an offline job active.
        const char* forUI;
    } cases[] = {
        {"no worker", false, "Checking Server...", true, true, "Idle", "Cloud:Idle:Other:Idle"},
        {"worker busy", true, "Checking Server...", false, false, "Checking Server...",
         "Cloud:Checking Server...:Other:Idle"},
        {"worker idle, offline job runs", true, "Idle", true, true, "Syncing Offline Files",
         "Cloud:Idle:Other:Syncing"},
        {"worker busy, offline job runs", true, "Sending Files...", true, true, "Sending Files...",
         "Cloud:Sending Files...:Other:Syncing"},
        {"worker idle, manager idle", true, "Idle", true, false, "Idle", "Cloud:Idle:Other:Idle"},
    };
    for (const auto& c : cases)
    {
        controller.setWorker(c.worker, c.status);
        controller.offlineManager = c.manager;
        controller.offlineActive = c.offlineRuns;
        EXPECT_EQ(c.text, queries.getSyncStatus()) << c.name;
        EXPECT_EQ(c.forUI, queries.getSyncStatusForUI()) << c.name;
    }
}

TEST_F(DashboardQueriesTest, ErrorConflictAndIgnoredCounts)
{
    syncActivity(FSActivity::TypeConflict, 2);
    syncActivity(FSActivity::TypeSyncError);
    syncActivity(FSActivity::TypeUploadError);
    syncActivity(FSActivity::TypeSkippedLocal, 2);
    syncActivity(FSActivity::TypeDownload, 3);
    job("/home/u/Net", 0);
    job("/home/u/Backup", 1);
    offlineActivity(FSActivity::TypeConflict, "/home/u/Net", "/home/u/Net/a");
    offlineActivity(FSActivity::TypeSyncError, "/home/u/Net", "/home/u/Net/b");
    offlineActivity(FSActivity::TypeSyncError, "/home/u/Backup", "/home/u/Backup/c");
    offlineActivity(FSActivity::TypeUploadError, "/home/u/Backup", "/home/u/Backup/d");
    // The same entry is added twice on purpose: nwignored below must count it once.
    offlineActivity(FSActivity::TypeSkippedNetworkFolder, "/home/u/Net", "/home/u/Net/e");
    offlineActivity(FSActivity::TypeSkippedNetworkFolder, "/home/u/Net", "/home/u/Net/e");
    offlineActivity(FSActivity::TypeSkippedBackup, "/home/u/Backup", "/home/u/Backup/f");

    // Two conflicts, one sync error and one upload error make 4; skipped files and downloads are
    // not errors.
    EXPECT_EQ(4, queries.getErrorCountForMainDash("rt"));
    // The 4 above plus 3 from the offline jobs.
    EXPECT_EQ(7, queries.getErrorCountForMainDash("all"));
    // "offline" is not a selector that counts anything: it gives 0 although offline errors exist.
    EXPECT_EQ(0, queries.getErrorCountForMainDash("offline"));
    // Two conflicts from the sync database and one from the offline database.
    EXPECT_EQ(3, queries.getConflictFilesCountForMainDash());
    // Ignored files count only while the worker runs.
    EXPECT_EQ(0, queries.getRealtimeIgnoredFiles());
    // A worker alone is not enough: the third argument must be true as well before the two skipped
    // files are counted.
    controller.setWorker(true, "Idle", false);
    EXPECT_EQ(0, queries.getRealtimeIgnoredFiles());
    controller.setWorker(true, "Idle", true);
    EXPECT_EQ(2, queries.getRealtimeIgnoredFiles());

    const std::string doc = dashboard();
    EXPECT_EQ("7", value(doc, "totalerrors"));
    EXPECT_EQ("4", value(doc, "errorsinrealtime"));
    // The conflict on a and the sync error on b.
    EXPECT_EQ("2", value(doc, "errorsinnwfolders"));
    // Backup has a sync error and an upload error, but only one of the two is counted.
    EXPECT_EQ("1", value(doc, "errorsinbackupfolders"));
    // The sum of the two figures above, 2 + 1; with the 4 realtime errors it makes the total of 7.
    EXPECT_EQ("3", value(doc, "errorsinadvoffline"));
    EXPECT_EQ("2", value(doc, "realtimeignored"));
    EXPECT_EQ("1", value(doc, "nwignored"));
    EXPECT_EQ("1", value(doc, "backupignored"));
    EXPECT_EQ("1", value(doc, "conflictpresent"));
}

TEST_F(DashboardQueriesTest, DocumentOfAFreshClient)
{
    // Compares the whole document, which pins the order of the elements and the wording of the
    // defaults. There is no quota element, since no server status has been set.
    EXPECT_EQ("<resp><stats><totalerrors>0</totalerrors><errorsinrealtime>0</errorsinrealtime>"
              "<errorsinnwfolders>0</errorsinnwfolders><errorsinbackupfolders>0</errorsinbackupfolders>"
              "<errorsinadvoffline>0</errorsinadvoffline><realtimeignored>0</realtimeignored>"
              "<nwignored>0</nwignored><backupignored>0</backupignored><ignored>ann</ignored>"
              "<realtimestats>0 B, 0 files</realtimestats><backupstats>0 B, 0 files</backupstats>"
              "<scheduledstats>0 B, 0 files</scheduledstats><homemainstatus>Sync is On</homemainstatus>"
              "<syncenabled>1</syncenabled><totalnwbksize></totalnwbksize><showtacmessage>0</showtacmessage>"
              "<conflictpresent>0</conflictpresent><tacenabled>0</tacenabled><homesubstatus></homesubstatus>"
              "<realtimesyncstatslabel>Syncing Everything</realtimesyncstatslabel>"
              "<networkfolderslabel>0 folders selected</networkfolderslabel>"
              "<backupfolderslabel>0 folders selected</backupfolderslabel>"
              "<shownetworkfolderdetails>1</shownetworkfolderdetails><bwstats>0</bwstats></stats></resp>",
              dashboard());
}

TEST_F(DashboardQueriesTest, QuotaFromTheServerStatus)
{
    const struct
    {
        const char* name;
        Record status;
        const char* disableMyFiles;
        // "--" stands in when the figures cannot be shown: My Files is disabled, or the size limit
        // is not in the status. A limit of "0 B" means unlimited.
        const char* quota;
        const char* details;
    } cases[] = {
        {"limited", {{"storageusage", "1 GB"}, {"sizelimit", "10 GB"}}, "0", "Using 1 GB of 10 GB available", "1"},
        {"unlimited", {{"storageusage", "1 GB"}, {"sizelimit", "0 B"}}, "0", "Using 1 GB of Unlimited Storage", "1"},
        {"My Files disabled", {{"storageusage", "1 GB"}, {"sizelimit", "10 GB"}}, "1", "--", "1"},
        {"no limit known", {{"storageusage", "1 GB"}}, "0", "--", "1"},
        {"hosted", {{"cloudmode", "HOSTED_CLOUD"}}, "0", "--", "0"},
    };
    for (const auto& c : cases)
    {
        controller.setServerStatus(RecordList{RecordPtr(new Record(c.status))});
        controller.setSetting("disablemyfiles", c.disableMyFiles);
        const std::string doc = dashboard();
        EXPECT_EQ(c.quota, value(doc, "quota")) << c.name;
        EXPECT_EQ(c.details, value(doc, "shownetworkfolderdetails")) << c.name;
        // The quota element must come directly after ignored, whatever its value.
        EXPECT_NE(std::string::npos, doc.find("<ignored>ann</ignored><quota>")) << c.name;
    }
    // With an empty status list the element is left out altogether, not filled with "--".
    controller.setServerStatus(RecordList());
    EXPECT_EQ("<absent>", value(dashboard(), "quota"));
}

TEST_F(DashboardQueriesTest, StatisticsOfSyncAndOfflineFolders)
{
    controller.setWorker(true, "Idle", true);
    syncFile("a.bin", 1234);
    syncFile("b.bin", 1234);
    // Brings the statistics up to date with the two files just added; the dashboard reads them
    // below.
    controller.syncDB.updateStats();
    job("/home/u/Net", 0);
    job("/home/u/Down", 2);
    job("/home/u/Backup", 1);
    item("/home/u/Net", "n1", 1024);
    item("/home/u/Down", "d1", 1024);
    item("/home/u/Backup", "b1", 100);

    std::string doc = dashboard();
    // 2 * 1234 = 2468 bytes, about 2.4 KB, shown in whole units.
    EXPECT_EQ("2 KB, 2 files", value(doc, "realtimestats"));
    // Without an offline files manager the offline figures stay at zero.
    EXPECT_EQ("0 B, 0 files", value(doc, "scheduledstats"));
    EXPECT_EQ("", value(doc, "totalnwbksize"));

    controller.offlineManager = true;
    // The document is a snapshot in a string, so it must be fetched again after each change of
    // state.
    doc = dashboard();
    // Types 0 and 2 add up to 1024 + 1024 = 2048 bytes in two files; the backup has its own
    // figure.
    EXPECT_EQ("2 KB, 2 files", value(doc, "scheduledstats"));
    EXPECT_EQ("100 B, 1 files", value(doc, "backupstats"));
    EXPECT_EQ("2 KB", value(doc, "totalnwbksize"));
    EXPECT_EQ("2 folders selected", value(doc, "networkfolderslabel"));
    EXPECT_EQ("1 folders selected", value(doc, "backupfolderslabel"));

    // In this mode the backup job joins the scheduled figures: 2048 + 100 = 2148 bytes, still
    // shown as 2 KB, but with 3 files and 3 folders.
    controller.advancedOffline = true;
    doc = dashboard();
    EXPECT_EQ("2 KB, 3 files", value(doc, "scheduledstats"));
    EXPECT_EQ("3 folders selected", value(doc, "networkfolderslabel"));

    // Sync disabled overrides every figure.
    controller.setSetting("disablesync", "1");
    doc = dashboard();
    EXPECT_EQ("DISABLED", value(doc, "realtimestats"));
    EXPECT_EQ("DISABLED", value(doc, "backupstats"));
    EXPECT_EQ("DISABLED", value(doc, "scheduledstats"));
    EXPECT_EQ("Sync is Disabled", value(doc, "homemainstatus"));
    EXPECT_EQ("0", value(doc, "syncenabled"));
    // Was "2 KB" before sync was disabled; it is now emptied, where the three statistics read
    // DISABLED.
    EXPECT_EQ("", value(doc, "totalnwbksize"));
}

TEST_F(DashboardQueriesTest, FolderLabels)
{
    for (const char* local : {"/n1", "/n2", "/n3"})
        job(local, 0);
    job("/d1", 2);
    job("/b1", 1);
    job("/b2", 1);
    std::string doc = dashboard();
    // Three jobs of type 0 and one of type 2.
    EXPECT_EQ("4 folders selected", value(doc, "networkfolderslabel"));
    EXPECT_EQ("2 folders selected", value(doc, "backupfolderslabel"));
    controller.advancedOffline = true;
    // Advanced mode adds the two backups to the 4 network folders.
    EXPECT_EQ("6 folders selected", value(dashboard(), "networkfolderslabel"));

    controller.syncDB.setConfigValue("APP", "LIMITSYNC", "1");
    std::vector<std::string> paths{"/ann/Docs", "/ann/Photos"};
    controller.syncDB.addLimitPaths(paths);
    // With LIMITSYNC set, the label gives the number of limit paths in place of "Syncing
    // Everything".
    EXPECT_EQ("2 folders selected", value(dashboard(), "realtimesyncstatslabel"));
}

TEST_F(DashboardQueriesTest, SubStatusTakesTheFirstThatApplies)
{
    EXPECT_EQ("", value(dashboard(), "homesubstatus"));
    // The conditions pile up from here and none is taken back, so each new text proves that it
    // outranks those before it: sync disabled first, then selective sync without folders, then the
    // new version.
    controller.newVersion = true;
    EXPECT_EQ("New Version is available, Click on the Help tab to start the update.",
              value(dashboard(), "homesubstatus"));
    controller.syncDB.setConfigValue("APP", "LIMITSYNC", "1");
    EXPECT_EQ("WARNING: Selective Sync is enabled but no folders have been selected",
              value(dashboard(), "homesubstatus"));
    EXPECT_EQ("0 folders selected", value(dashboard(), "realtimesyncstatslabel"));
    controller.setSetting("disablesync", "1");
    EXPECT_EQ("WARNING: Sync is disabled, nothing will be synced", value(dashboard(), "homesubstatus"));
}

TEST_F(DashboardQueriesTest, ScheduleAndBandwidthFlags)
{
    const struct
    {
        const char* control;
        bool editOnly;
        bool scheduleRuns;
        // The message shows only when the control is set and its schedule is not running; the
        // enabled flag ignores the schedule.
        const char* showMessage;
        // Edit-only mode turns both flags off even though the control is "1", as the last case
        // shows.
        const char* enabled;
    } cases[] = {
        {"0", false, false, "0", "0"},
        {"1", false, false, "1", "1"},
        {"1", false, true, "0", "1"},
        {"1", true, false, "0", "0"},
    };
    for (const auto& c : cases)
    {
        controller.timeActive = RecordList{RecordPtr(new Record{{"timeactivecontrolsset", c.control}})};
        controller.documentEditOnly = c.editOnly;
        controller.scheduleActive = c.scheduleRuns;
        const std::string doc = dashboard();
        EXPECT_EQ(c.showMessage, value(doc, "showtacmessage"));
        EXPECT_EQ(c.enabled, value(doc, "tacenabled"));
    }
    controller.downloadBW = 100;
    EXPECT_EQ("1", value(dashboard(), "bwstats"));
    // Takes the positive download value away, so that the upload value alone must raise the flag.
    controller.downloadBW = -1;
    controller.uploadBW = 50;
    EXPECT_EQ("1", value(dashboard(), "bwstats"));
}
