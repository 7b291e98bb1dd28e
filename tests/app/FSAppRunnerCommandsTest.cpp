// The controller's accessors and the requests it forwards to its workers.
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflineFilesManager.h"
#include "store/FSSyncDB.h"
#include "support/LogCapture.h"
#include "worker/FSWorker.h"

namespace FerryTest {
namespace {

// Drives the controller from outside: its plain accessors on a fresh instance, then the run, clear
// and delete-approval requests that it passes on to its workers. Jobs go straight into storage
// through addJob, and startWorkers brings up the workers that act on them. The outcome is read
// from the fixture's record of built jobs, from the log and from the sync database. The fixture's
// tests build the controller before they store an account or a job, and a request made before the
// workers run leaves no job built.
class FSAppRunnerCommandsTest : public AppFixture
{
protected:
    void addJob(const std::string& local, int type, const std::string& schedule, const std::string& lastRun)
    {
        storeJob(local, "/ann" + local, type, schedule, lastRun);
    }
    // Stores the account and opens the gate before startup, since a closed gate keeps the workers
    // from starting. A failed ASSERT leaves just this helper, so the calling test still runs on.
    void startWorkers()
    {
        storeAccount();
        runner->openStartGate();
        runner->startup(true);
        ASSERT_TRUE(runner->isOfflineManagerRunning());
    }
};

TEST_F(FSAppRunnerCommandsTest, AFreshControllerAnswersItsDefaults)
{
    build();
    EXPECT_EQ("21.1.1.5892", runner->currentBuildVersion());
    EXPECT_EQ("Network Folders", runner->getNetworkFolderName());
    EXPECT_EQ("Team Folders", runner->getTeamFolderName());
    EXPECT_EQ("", runner->getTeamFolderAccount());
    EXPECT_EQ(syncPath, runner->getSyncFolder());
    EXPECT_EQ(dataPath, runner->getDataDirectory());
    EXPECT_EQ("english", runner->getCurrentLanguage());
    EXPECT_FALSE(runner->advancedOfflineSync());
    EXPECT_FALSE(runner->getRMCSet());
    EXPECT_FALSE(runner->isRunning());
    EXPECT_FALSE(runner->IsDocumentEditOnlyModeSelected());
    runner->setBackupPath("/b");
    EXPECT_EQ("/b", runner->getBackupPath());
    // The profile name is empty until storeAccount supplies one; the same getter then answers
    // USER.
    EXPECT_EQ("", runner->getProfileName());
    storeAccount();
    EXPECT_EQ(USER, runner->getProfileName());
    EXPECT_EQ(server.url(), runner->getServerURL());
}

TEST(FreeDiskSpaceForInstallTest, AnswersZeroAndLeavesItsOutputAlone)
{
    for (const std::string path : {"/", "/no/such/folder", ""})
    {
        std::string out = "before";
        EXPECT_EQ(0, Varmel::Sync::computeFreeDiskSpaceForInstall(path, out)) << path;
        EXPECT_EQ("before", out) << path;
    }
}

TEST_F(FSAppRunnerCommandsTest, WithoutWorkersEveryRequestIsDropped)
{
    build();
    // With a job in storage, the empty list at the end shows that the requests were dropped, not
    // that there was nothing to run.
    addJob("/a", 0, "manual", "");
    runner->runAllOfflineJobs();
    runner->runManual();
    runner->clearAllOfflineJobs();
    runner->checkForFSChanges();
    runner->fileChanged();
    runner->confirmDelete(true, 5);
    EXPECT_TRUE(jobs.built().empty());
}

TEST_F(FSAppRunnerCommandsTest, RunRequestsPostOneJobEachOldestFirst)
{
    build();
    // The last-run times fix the expected order. Running all jobs skips the realtime one and sorts
    // the rest as 2024-01-02, 01-03, 01-04 and 2030. The network request skips the type 1 job
    // instead and puts the realtime job, with its empty time, first.
    addJob("/manual", 0, "manual", "2024-01-02 00:00:00");
    addJob("/realtime", 0, "realtime", "");
    // Run "later" than the manager's clock, so its own schedule pass never finds it due.
    addJob("/daily", 0, "24h", "2030-01-01 00:00:00");
    addJob("/backup", 1, "manual", "2024-01-03 00:00:00");
    addJob("/download", 2, "manual", "2024-01-04 00:00:00");
    startWorkers();

    const struct
    {
        void (Varmel::Sync::FSAppRunner::*request)();
        std::vector<std::string> folders;
    } rows[] = {
        {&Varmel::Sync::FSAppRunner::runAllOfflineJobs, {"/manual", "/backup", "/download", "/daily"}},
        {&Varmel::Sync::FSAppRunner::runAllBackupFolderJobs, {"/backup"}},
        {&Varmel::Sync::FSAppRunner::runAllNetworkFolderJobs, {"/realtime", "/manual", "/download", "/daily"}},
    };
    for (const auto& row : rows)
    {
        // A fresh manager for each request.
        runner->startup(true);
        // Counted after the restart and before the request, so that the comparison below covers
        // just the jobs this row added.
        const std::size_t before = jobs.built().size();
        ((*runner).*row.request)();
        ASSERT_TRUE(eventually([&] { return jobs.built().size() == before + row.folders.size(); }));
        const std::vector<std::string> folders = jobs.builtFolders();
        EXPECT_EQ(row.folders, std::vector<std::string>(folders.begin() + before, folders.end()));
    }
}

TEST_F(FSAppRunnerCommandsTest, DeleteApprovalsReachTheWorkerAndARefusalWithoutOneResetsTheSyncData)
{
    build();
    startWorkers();
    LogCapture log({""});
    runner->confirmDelete(true, 5);
    EXPECT_TRUE(log.contains("############ DELETE APPROVED for DELETE APPROVAL REQUESTED 5"));
    EXPECT_EQ(5, runner->getSyncWorker()->approvedChanges());

    // A refusal while the worker runs leaves the data alone.
    runner->getSyncDB()->setStatusSet("/ann", "server,3;");
    runner->confirmDelete(false, 5);
    EXPECT_TRUE(log.contains("############ Begin Reset Sync Data for Delete Refresh"));
    std::vector<std::string> folders;
    runner->getSyncDB()->getSyncFolders(folders);
    EXPECT_EQ(1u, folders.size());

    // With the worker gone, the same refusal now clears the sync folder recorded above, while the
    // stored profile stays.
    runner->shutdown(true);
    runner->confirmDelete(false, 5);
    folders.clear();
    runner->getSyncDB()->getSyncFolders(folders);
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(USER, config("profile"));
}

} // namespace
} // namespace FerryTest
