#pragma once
// Shared set-up of the offline job suites: a loopback test server with one
// account whose status allows backups and network folders, an "offline.db"
// and a local job folder in a temporary folder, a recorder of user-interface
// events, and helpers that run one job to its end.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "offline/FOOfflineDB.h"
#include "offline/OfflineFileSystem.h"
#include "offline/OfflineJobActivity.h"
#include "store/FSActivity.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "worker/LocalFileReplacer.h"
#include "worker/UiEventRecorder.h"
#include "worker/WorkerServerFixture.h"

namespace FerryTest {

class OfflineJobFixture : public WorkerServerFixture
{
protected:
    // The account's own area on the server and the job's folder in it.
    static constexpr const char* AREA = "/ann@example";
    static constexpr const char* REMOTE = "/ann@example/Docs";

    OfflineJobFixture() : log({"OfflineJobActivity", "Sync", ""})
    {
        server.setStatusField("allowbackup", "1");
        server.setStatusField("allownetworkfoldersync", "1");
        config()["maxthreads"] = "3";
        db = boost::shared_ptr<Varmel::Sync::FOOfflineDB>(new Varmel::Sync::FOOfflineDB());
        local = dir / "Docs";
        Poco::File(local).createDirectories();
    }

    void SetUp() override { ASSERT_TRUE(db->openDB(dir / "offline.db", "")); }

    // A job of the kind, stored in the database as the manager would find it.
    Varmel::Sync::FOOfflineJobData makeJob(int syncType, bool remoteDelete = false,
                                           const std::string& localFolder = std::string(),
                                           const std::string& remoteFolder = REMOTE)
    {
        Varmel::Sync::FOOfflineJobData job;
        job.localLinkPath = localFolder.empty() ? local : localFolder;
        job.remotePath = remoteFolder;
        job.syncType = syncType;
        job.recurse = true;
        job.schedule = "1h";
        job.remoteDelete = remoteDelete;
        job.sendEmail = false;
        EXPECT_TRUE(db->FOAddJobRecord(&job));
        return job;
    }

    std::unique_ptr<Varmel::Sync::OfflineJobActivity> makeActivity(const Varmel::Sync::FOOfflineJobData& job,
                                                                  bool notify,
                                                                  Varmel::Sync::OfflineFileSystem* fileSystem)
    {
        return std::unique_ptr<Varmel::Sync::OfflineJobActivity>(
            fileSystem ? new Varmel::Sync::OfflineJobActivity(settings, job, db, notify, *fileSystem)
                       : new Varmel::Sync::OfflineJobActivity(settings, job, db, notify));
    }

    // Runs the job's activity to its end, as the manager does.
    std::unique_ptr<Varmel::Sync::OfflineJobActivity> runJob(const Varmel::Sync::FOOfflineJobData& job,
                                                            Varmel::Sync::OfflineFileSystem* fileSystem = nullptr)
    {
        std::unique_ptr<Varmel::Sync::OfflineJobActivity> activity = makeActivity(job, true, fileSystem);
        activity->activity().start();
        activity->activity().wait();
        return activity;
    }

    // A job prepared for driving one step by hand: settings read, connected.
    std::unique_ptr<Varmel::Sync::OfflineJobActivity> preparedJob(const Varmel::Sync::FOOfflineJobData& job,
                                                                 Varmel::Sync::OfflineFileSystem* fileSystem = nullptr)
    {
        std::unique_ptr<Varmel::Sync::OfflineJobActivity> activity = makeActivity(job, false, fileSystem);
        activity->readSettings();
        EXPECT_TRUE(activity->connect());
        return activity;
    }

    std::string serverPath(const std::string& rel) const { return std::string(REMOTE) + "/" + rel; }
    bool onServer(const std::string& rel)
    {
        TreeItem item;
        return server.item(USER, serverPath(rel), item);
    }
    std::string serverContent(const std::string& rel)
    {
        std::string content;
        server.readFile(USER, serverPath(rel), content);
        return content;
    }
    bool isLocal(const std::string& rel) const { return Poco::File(local + "/" + rel).exists(); }
    std::string localContent(const std::string& rel) const { return dir.read("Docs/" + rel); }
    void writeLocal(const std::string& rel, const std::string& content) const { dir.write("Docs/" + rel, content); }
    // The transfers' temporary files in a folder of the job (rel, or the
    // job's folder itself).
    std::vector<std::string> temporaryFiles(const std::string& rel = std::string()) const
    {
        std::vector<std::string> names;
        Poco::File(rel.empty() ? local : local + "/" + rel).list(names);
        const std::string prefix = Varmel::Sync::LocalFileReplacer::TEMP_PREFIX;
        auto other = [&](const std::string& name) { return name.compare(0, prefix.size(), prefix) != 0; };
        names.erase(std::remove_if(names.begin(), names.end(), other), names.end());
        return names;
    }

    // Activity rows of the job of one type, messages in storage order.
    std::vector<std::string> activityMessages(int type)
    {
        std::vector<Varmel::Sync::FSActivityPtr> rows;
        db->activityCollectionGet(rows, "", type);
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row->message);
        return out;
    }
    bool hasActivityContaining(int type, const std::string& part)
    {
        for (const std::string& message : activityMessages(type))
            if (message.find(part) != std::string::npos) return true;
        return false;
    }

    int downloads() { return requestCount("/core/downloadfile"); }
    int uploads() { return requestCount("/upload"); }

    TempDir dir;
    LogCapture log;
    UiEventRecorder events;
    boost::shared_ptr<Varmel::Sync::FOOfflineDB> db;
    std::string local;
};

} // namespace FerryTest
