// The loopback service over a real controller: a companion's questions are
// answered from the controller's own state, its commands reach the
// controller's workers, and the controller's own status and overlay queries
// give the same answers as the service.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "app/AppFixture.h"
#include "localweb/FSWebServerWorker.h"
#include "localweb/LocalWebController.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

// A first sync pass under the sanitizers on a busy machine takes a while.
bool within(const std::function<bool()>& condition)
{
    return eventually(condition, std::chrono::seconds(60));
}

class FSAppRunnerWebServiceTest : public AppFixture
{
protected:
    // A started controller with one manual offline job, and the service over it.
    void SetUp() override
    {
        VariantRow row;
        row["ipcport"] = VariantField(std::string("0")); // a free port
        writeClientConfig(row);
        build();
        storeAccount();
        storeJob(jobFolder(), "/ann/manual", 0, "manual", "2024-01-02 00:00:00");
        runner->openStartGate();
        ASSERT_TRUE(runner->startup(true));
        ASSERT_TRUE(runner->isRunning());
        // The first pass makes "My Files" and finds the sync folder empty.
        std::string status;
        ASSERT_TRUE(within([&] {
            return Poco::File(syncPath + "/My Files").exists() && runner->getWorkerSyncStatus(status) &&
                   status == "Idle";
        }));

        Varmel::Sync::FSWebServerWorker::Options options;
        options.clock = [this] { return now.load(); };
        service.reset(new Varmel::Sync::FSWebServerWorker("", dataPath + "/webedit", &runner->webController(),
                                                          options));
        ASSERT_TRUE(service->startup());
        ASSERT_NE(0, service->port());
    }
    void TearDown() override
    {
        if (service)
            service->shutdown();
        service.reset();
    }

    std::string jobFolder() const { return syncPath + "/Network Folders/manual"; }

    std::string get(const std::string& target, int& status)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", service->port());
        session.setTimeout(Poco::Timespan(60, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string body;
        Poco::StreamCopier::copyToString(in, body);
        status = response.getStatus();
        return body;
    }
    std::string get(const std::string& target)
    {
        int status = 0;
        const std::string body = get(target, status);
        EXPECT_EQ(200, status) << target;
        return body;
    }
    std::string overlay(const std::string& path)
    {
        std::string query;
        Poco::URI::encode(path, "!#$&'()*+,/:;=?@[]%", query);
        return get("/getoverlaystatus?path=" + query);
    }
    static std::string overlayAnswer(const std::string& word)
    {
        return "<overlays><overlay><status>" + word + "</status></overlay></overlays>";
    }
    static std::string commandAnswer(const std::string& type)
    {
        return "<commands><command><type>" + type +
               "</type><result>1</result><message></message></command></commands>";
    }
    void writeLocal(const std::string& path, const std::string& content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::atomic<Poco::Int64> now{1000000};
    std::unique_ptr<Varmel::Sync::FSWebServerWorker> service;
};

TEST_F(FSAppRunnerWebServiceTest, StatusAndOverlaysComeFromTheControllersState)
{
    EXPECT_EQ("<system><status><syncfolder>" + syncPath + "</syncfolder></status></system>", get("/status"));
    EXPECT_EQ(overlayAnswer("none"), overlay(syncPath));
    EXPECT_EQ(overlayAnswer("none"), overlay(home + "/elsewhere.txt"));
    EXPECT_EQ(overlayAnswer("ok"), overlay(syncPath + "/My Files"));
    EXPECT_EQ(overlayAnswer("ok"), overlay(jobFolder())) << "the local folder of an offline job";

    // A file the worker synced is in step; its recorded size is what counts.
    const std::string file = syncPath + "/My Files/report.txt";
    writeLocal(file, "twelve bytes");
    runner->fileChanged();
    ASSERT_TRUE(within([&] {
        std::string content;
        return server.readFile(USER, "/ann/report.txt", content) && content == "twelve bytes" &&
               runner->getOverlayForPath(file, false) == "ok";
    }));
    EXPECT_EQ(overlayAnswer("ok"), overlay(file));

    // Changed locally: the service answers from its cache for ten seconds,
    // then from the controller again.
    writeLocal(file, "thirteen bytes");
    EXPECT_EQ("modified", runner->getOverlayForPath(file, false));
    EXPECT_EQ(overlayAnswer("ok"), overlay(file));
    now += 10000001;
    EXPECT_EQ(overlayAnswer("modified"), overlay(file));
    EXPECT_EQ("unknown", runner->getOverlayForPath(syncPath + "/My Files/never.txt", false));
    EXPECT_EQ("", runner->getLockStatus("/ann", "report.txt", false)) << "locks are shown only with showlocks";
}

TEST_F(FSAppRunnerWebServiceTest, SyncNowReachesTheSyncWorkerAndTheOfflineJobs)
{
    const std::size_t before = jobs.built().size();
    writeLocal(syncPath + "/My Files/now.txt", "sync me");
    EXPECT_EQ(commandAnswer("syncnow"), get("/syncnow"));
    ASSERT_TRUE(within([&] {
        std::string content;
        return server.readFile(USER, "/ann/now.txt", content) && content == "sync me";
    }));
    ASSERT_TRUE(within([&] { return jobs.built().size() > before; }));
    EXPECT_EQ(jobFolder(), jobs.builtFolders().at(before));

    // Without workers the commands are answered and change nothing.
    runner->shutdown(true);
    const std::size_t stopped = jobs.built().size();
    EXPECT_EQ(commandAnswer("syncnow"), get("/syncnow"));
    EXPECT_EQ(commandAnswer("filechanged"), get("/filechanged"));
    EXPECT_EQ(stopped, jobs.built().size());
}

TEST_F(FSAppRunnerWebServiceTest, TheControllersStatusQueriesReadItsWorkersAndDatabases)
{
    // The running worker's own text (it moves on between two scans), and no offline job runs.
    EXPECT_FALSE(runner->getSyncStatus().empty());
    const std::string forUI = runner->getSyncStatusForUI();
    EXPECT_EQ(0u, forUI.find("Cloud:")) << forUI;
    EXPECT_EQ(forUI.size() - 11, forUI.rfind(":Other:Idle")) << forUI;
    EXPECT_EQ(0, runner->getErrorCountForMainDash("all"));
    EXPECT_EQ(0, runner->getErrorCountForMainDash("other"));
    EXPECT_EQ(0, runner->getConflictFilesCountForMainDash());
    const std::string dashboard = runner->UpdateStatsForMainDash();
    EXPECT_EQ(0u, dashboard.find("<resp><stats><totalerrors>0</totalerrors>")) << dashboard;
    EXPECT_NE(std::string::npos, dashboard.find("<homemainstatus>Sync is On</homemainstatus>")) << dashboard;
    EXPECT_NE(std::string::npos, dashboard.find("<networkfolderslabel>1 folders selected</networkfolderslabel>"))
        << dashboard;
    // This build names no update manifest: no update is offered.
    std::string url = "unchanged";
    EXPECT_FALSE(runner->checkForUpdates(url));
    EXPECT_EQ("unchanged", url);
    EXPECT_FALSE(runner->isNewVersionAvailable());

    runner->shutdown(true);
    EXPECT_EQ("Idle", runner->getSyncStatus());
    EXPECT_EQ("Cloud:Idle:Other:Idle", runner->getSyncStatusForUI());
    EXPECT_EQ(0, runner->getRealtimeIgnoredFiles());
    EXPECT_NE(std::string::npos, runner->UpdateStatsForMainDash().find("<realtimestats>0 B, 0 files</realtimestats>"));
}

} // namespace
} // namespace FerryTest
