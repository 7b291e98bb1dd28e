#pragma once
// The subject of the worker benchmark: a sync worker of one account on a sync
// root and a data folder of its own, set up as the tests set it up. Driven on
// the calling thread (a clock that never waits, passes run by the caller) or,
// for the latency case, on a thread of its own with the change monitor and
// the real clock.
#include <memory>
#include <string>
#include <boost/shared_ptr.hpp>
#include "store/FSSyncDB.h"
#include "worker/FSWorker.h"
#include "worker/ManualWorkerClock.h"

class BenchWorker
{
public:
    // folder: the run's own folder; the sync root and data folder go below it.
    BenchWorker(const std::string& folder, bool ownThread);
    ~BenchWorker();

    // Logs in and starts; threads: the setting "maxthreads"; extra: further
    // settings (such as "skipdeleteapproval").
    bool start(const std::string& url, const std::string& account, const std::string& password, int threads,
               const Record& extra = Record());

    std::string syncRoot() const { return m_folder + "/sync"; }
    std::string myFiles() const { return syncRoot() + "/My Files"; }

    // --- Driven phases ---
    // One server-to-local half of the cycle.
    bool serverPass();
    // A folder scan to its end; its change list becomes the worker's. The size of the list.
    std::size_t scanLocal();
    // The upload pass of the listed changes, then the server pass that records
    // them; sendSeconds, when given, takes the time of the upload pass alone.
    bool sendLocal(double* sendSeconds = nullptr);
    // What the loop does with local changes: scan, and send when anything changed.
    // The number of changes the scan found.
    std::size_t syncUp();

    std::string storedStatus();
    Varmel::Sync::FSWorker& worker() { return *m_worker; }

private:
    std::string m_folder;
    std::string m_account;
    bool m_ownThread;
    boost::shared_ptr<Varmel::Sync::FSSyncDB> m_db;
    FerryTest::ManualWorkerClock m_clock;
    RecordList m_settings;
    std::unique_ptr<Varmel::Sync::FSWorker> m_worker;
};
