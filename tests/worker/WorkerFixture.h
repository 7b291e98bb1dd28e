#pragma once
// Beside the test server and its settings record: a sync root, a data folder
// with its sync database, a clock that does not wait, and a recorder of the
// user-interface events. Workers are driven on the test thread unless a test
// asks for the real thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <boost/shared_ptr.hpp>
#include <Poco/File.h>
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"
#include "support/ChannelSwap.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "worker/FSWorker.h"
#include "ManualWorkerClock.h"
#include "UiEventRecorder.h"
#include "WorkerServerFixture.h"

namespace FerryTest {

class WorkerFixture : public WorkerServerFixture
{
protected:
    // Every logger, not only those made after it: the connector's ("root")
    // and the scan's exist from the first test of the process on, and a
    // capture of the root logger alone takes only loggers made later.
    WorkerFixture() : log(ChannelSwap::allLoggers())
    {
        Poco::File(syncRoot()).createDirectories();
        Poco::File(dataPath()).createDirectories();
        db.reset(new Varmel::Sync::FSSyncDB);
        EXPECT_TRUE(db->openDB(dataPath() + "/syncclient.db", ""));
    }

    std::string syncRoot() const { return dir / "sync"; }
    std::string dataPath() const { return dir / "data"; }

    std::unique_ptr<Varmel::Sync::FSWorker> makeWorker(bool ownThread = false, bool myFilesDisabled = false)
    {
        Varmel::Sync::WorkerServices services;
        // A thread of its own waits for real; a driven worker never waits.
        services.clock = ownThread ? &Varmel::Sync::WorkerClock::system() : &clock;
        services.scan.clock = scanClock;
        services.ownThread = ownThread;
        services.replaceFileSystem = replaceFileSystem;
        services.lockRefresh.stepMilliseconds = 5;
        services.lockRefresh.steps = 2;
        if (fileClock)
            services.fileClock = fileClock;
        if (tuneServices)
            tuneServices(services);
        return std::unique_ptr<Varmel::Sync::FSWorker>(
            new Varmel::Sync::FSWorker(syncRoot(), dataPath(), db, myFilesDisabled, services));
    }

    // A worker driven on the test thread, logged in; the recorder is emptied afterwards.
    std::unique_ptr<Varmel::Sync::FSWorker> startedWorker(bool myFilesDisabled = false)
    {
        auto worker = makeWorker(false, myFilesDisabled);
        EXPECT_TRUE(worker->startup(settings, false, "Network Folders", "Team Folder", "teamacct"));
        EXPECT_TRUE(worker->isAuthenticated());
        server.recorder().clear();
        return worker;
    }

    // Requests the server saw for one path (the target without its query).
    std::vector<RecordedRequest> requestsTo(const std::string& path)
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : server.recorder().all())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    // Activity entries of one type, newest first.
    std::vector<Varmel::Sync::FSActivityPtr> activities(int type)
    {
        std::vector<Varmel::Sync::FSActivityPtr> list;
        db->activityCollectionGet(list, type);
        return list;
    }

    TempDir dir;
    boost::shared_ptr<Varmel::Sync::FSSyncDB> db;
    ManualWorkerClock clock;
    // What the scans of the workers made from now on wait on: the worker's
    // clock, unless a test keeps a scan's pause from moving it.
    Varmel::Sync::ScanClock* scanClock = &clock;
    // The clock the files of the workers made from now on are dated by
    // (null: the real one).
    Varmel::Sync::WorkerClock* fileClock = nullptr;
    // How downloads are put in place by the workers made from now on.
    Varmel::Sync::ReplaceFileSystem* replaceFileSystem = &Varmel::Sync::ReplaceFileSystem::system();
    // Applied to the services of the workers made from now on.
    std::function<void(Varmel::Sync::WorkerServices&)> tuneServices;
    UiEventRecorder events;
    LogCapture log;
};

} // namespace FerryTest
