#pragma once
// A controller with a stored account whose remote-management worker ticks
// only when the test lets it: the worker's clock stands still, one tick runs
// per `tick()`, and `advance` moves the clock on so that the 300 s poll
// interval and the 3600 s status refresh pass without any real wait.
#include <cstdio>
#include <string>
#include <vector>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Timespan.h>

#include "app/AppFixture.h"
#include "app/FSRMCWorker.h"
#include "core/ScopedEnv.h"
#include "offline/FOOfflineDB.h"
#include "server/Account.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/FOOfflineEntry.h"
#include "worker/UiEventRecorder.h"

namespace FerryTest {

class RemoteFixture : public AppFixture
{
protected:
    RemoteFixture()
        : rmcNow(0, 2024, 3, 6, 12, 0, 0, 0, 0), appDataPath(temp / "appdata"),
          appDataEnv("APPDATA", appDataPath.c_str())
    {
    }

    // The client file allows central management (read at construction).
    void allowCentralManagement(bool allow = true)
    {
        Varmel::Data::VariantRow row;
        row["allowcentralmgmt"] = Varmel::Data::VariantField(allow);
        writeClientConfig(row);
    }

    // Builds the controller, stores the account and starts every worker; the
    // remote-management worker then waits for its first tick.
    void buildAndStart()
    {
        build();
        storeAccount();
        runner->openStartGate();
        ASSERT_TRUE(runner->startup(true));
        ASSERT_TRUE(runner->getRMCWorker());
        ASSERT_TRUE(rmcClock.firstPassDone());
    }

    // Lets the worker run one tick and waits until it has finished it.
    void tick() { ASSERT_TRUE(rmcClock.runPass()); }

    // Moves the worker's clock on.
    void advance(long seconds)
    {
        rmcNow += Poco::Timespan(seconds, 0);
        rmcClock.set(rmcNow.year(), rmcNow.month(), rmcNow.day(), rmcNow.hour(), rmcNow.minute(), rmcNow.second());
    }

    // Polls so far: remote_client_id, remote_client_status, remote_client_status_message.
    std::vector<Fields> polls()
    {
        std::vector<Fields> out;
        server.withAccount(USER, [&](Account& a) { out = a.rmcPolls; });
        return out;
    }
    static std::string pollField(const Fields& poll, const std::string& name)
    {
        for (const auto& field : poll)
            if (field.first == name)
                return field.second;
        return "<absent>";
    }

    void addJob(const std::string& local, int type, const std::string& remote = std::string())
    {
        Varmel::Sync::FOOfflineJobData job;
        job.localLinkPath = local;
        job.remotePath = remote.empty() ? "/ann/remote" + std::to_string(++jobCount) : remote;
        job.syncType = type;
        job.recurse = true;
        job.schedule = "manual";
        ASSERT_TRUE(runner->getOfflineDB()->FOAddJobRecord(&job));
    }
    // A record of the sync folder for a path below the sync root.
    void recordSynced(const std::string& relative, bool folder = false)
    {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", ++records);
        Varmel::DataSync::DataSyncRecord base(Poco::UUID(id), 2, "server", 1, "server", 0, 0, "");
        const std::string::size_type slash = relative.rfind('/');
        const std::string name = relative.substr(slash + 1);
        const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
        Poco::Int64 size = 1, modified = 1618000000;
        onDisk(syncPath + "/" + relative, size, modified);
        Varmel::Sync::FSSyncRecord record(base, folder ? 0 : 1, name, "/ann/" + parent, "/ann/" + relative, size,
                                          modified, "", "", "", "/ann", parent, relative, "", "", "");
        ASSERT_TRUE(runner->getSyncDB()->FSSyncRecordAdd(&record, ""));
    }
    // An item an offline job mirrored.
    void recordMirrored(const std::string& job, const std::string& path, bool folder = false)
    {
        Varmel::Sync::FOOfflineEntry item;
        item.fullPath = path;
        item.localLinkPath = job;
        item.name = path.substr(path.rfind('/') + 1);
        item.parent = path.substr(0, path.rfind('/'));
        item.type = folder ? 0 : 1;
        onDisk(path, item.size, item.modified);
        ASSERT_TRUE(runner->getOfflineDB()->FOAddRecord(&item));
    }
    // The size and time of a file as the client leaves it after a transfer;
    // the given values stay for a path that is no file.
    static void onDisk(const std::string& path, Poco::Int64& size, Poco::Int64& modified)
    {
        Poco::File file(path);
        if (!file.exists() || !file.isFile())
            return;
        size = static_cast<Poco::Int64>(file.getSize());
        modified = file.getLastModified().utcTime();
    }
    std::vector<Varmel::Sync::FOOfflineJobDataPtr> storedJobs()
    {
        std::vector<Varmel::Sync::FOOfflineJobDataPtr> out;
        runner->getOfflineDB()->getAllFOJobRecord(out);
        return out;
    }
    std::vector<std::string> limitPaths()
    {
        std::vector<std::string> out;
        runner->getSyncDB()->getLimitPaths(out);
        return out;
    }
    std::vector<std::string> syncFolders()
    {
        std::vector<std::string> out;
        runner->getSyncDB()->getSyncFolders(out);
        return out;
    }

    Poco::LocalDateTime rmcNow;
    // The document add-in's folders lie below here, never in the real home.
    std::string appDataPath;
    ScopedEnv appDataEnv;
    UiEventRecorder events;
    int jobCount = 0;
    int records = 0;
};

} // namespace FerryTest
