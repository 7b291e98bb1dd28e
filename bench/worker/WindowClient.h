#pragma once
// A client of the window benchmarks: a sync worker of the test server's
// account "ann" on a folder of its own, driven on the calling thread with a
// clock that never waits, one phase of the loop at a time.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/File.h>
#include "scan/FolderCacheActivity.h"
#include "store/FSSyncDB.h"
#include "worker/FSWorker.h"
#include "worker/ManualWorkerClock.h"

class WindowClient
{
public:
    // tune: changes the worker's services (an upload limit, the look's
    // freshness); extra: settings beside the account's.
    WindowClient(const std::string& folder, const std::string& url,
                 const std::function<void(Varmel::Sync::WorkerServices&)>& tune, const Record& extra = Record())
        : m_folder(folder)
    {
        Poco::File(myFiles()).createDirectories();
        Poco::File(folder + "/data").createDirectories();
        m_db.reset(new Varmel::Sync::FSSyncDB);
        m_db->openDB(folder + "/data/syncclient.db", "");
        RecordPtr settings(new Record{{"url", url},
                                      {"profile", "ann"},
                                      {"password", "secret"},
                                      {"hostname", "window-host"},
                                      {"friendlyname", "Window"},
                                      {"maxthreads", "5"}});
        for (const auto& entry : extra)
            (*settings)[entry.first] = entry.second;
        m_settings = RecordList{settings};
        Varmel::Sync::WorkerServices services;
        services.clock = &m_clock;
        services.scan.clock = &m_clock;
        services.ownThread = false;
        if (tune)
            tune(services);
        m_worker.reset(new Varmel::Sync::FSWorker(folder + "/sync", folder + "/data", m_db, false, services));
        m_worker->startup(m_settings, true, "Network Folders", "Team Folder", "");
    }
    ~WindowClient() { m_worker->shutdown(); }
    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    std::string myFiles() const { return m_folder + "/sync/My Files"; }
    bool pass() { return m_worker->doSyncFromServer(); }
    // A scan to its end; its change list becomes the worker's.
    void scan()
    {
        m_worker->restartFolderCheckActivity();
        Varmel::Sync::FolderCacheActivity* scan = m_worker->folderCheckActivity();
        scan->activity().wait();
        m_worker->sendList().clear();
        scan->getChangeList(m_worker->sendList());
        m_worker->endRun();
    }
    // The upload pass of the scanned changes, then the server pass after it;
    // the wall time of the upload pass in ms.
    double send()
    {
        const auto start = std::chrono::steady_clock::now();
        m_worker->doSendFiles();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        pass();
        m_worker->sendList().clear();
        return ms;
    }
    // What the loop does once a local change waits: the server pass, the
    // scan's change list sent, the server pass after it.
    void sendChange()
    {
        pass();
        scan();
        send();
    }

private:
    std::string m_folder;
    boost::shared_ptr<Varmel::Sync::FSSyncDB> m_db;
    FerryTest::ManualWorkerClock m_clock;
    RecordList m_settings;
    std::unique_ptr<Varmel::Sync::FSWorker> m_worker;
};
