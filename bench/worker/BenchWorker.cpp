/*
 * Steps a sync worker through scan, upload and server pass so that each can be timed alone. start
 * must succeed first, since the phases use the worker and database unchecked. The worker's send
 * list links them: scanLocal fills it, sendLocal uploads and then empties it, and syncUp chains
 * the two.
 */
#include "BenchWorker.h"
#include <chrono>
#include <Poco/File.h>
#include "scan/FolderCacheActivity.h"

BenchWorker::BenchWorker(const std::string& folder, bool ownThread) : m_folder(folder), m_ownThread(ownThread)
{
    Poco::File(myFiles()).createDirectories();
    Poco::File(m_folder + "/data").createDirectories();
}

BenchWorker::~BenchWorker()
{
    // The worker exists only if start got as far as creating it. It shuts down here while the
    // database and clock it was given still exist.
    if (m_worker)
        m_worker->shutdown();
}

bool BenchWorker::start(const std::string& url, const std::string& account, const std::string& password,
                        int threads, const Record& extra)
{
    m_account = account;
    m_db.reset(new Varmel::Sync::FSSyncDB);
    if (!m_db->openDB(m_folder + "/data/syncclient.db", ""))
        return false;
    m_settings = RecordList{RecordPtr(new Record{{"url", url},
                                                 {"profile", account},
                                                 {"password", password},
                                                 {"hostname", "bench-host"},
                                                 {"friendlyname", "Bench"},
                                                 {"maxthreads", std::to_string(threads)}})};
    // Extras come last, so one named "maxthreads" replaces the value set above.
    for (const auto& setting : extra)
        (*m_settings.front())[setting.first] = setting.second;
    Varmel::Sync::WorkerServices services;
    // A driven worker must never wait for real; a worker on its own thread
    // keeps the defaults, as the application runs it.
    if (!m_ownThread)
    {
        services.clock = &m_clock;
        services.scan.clock = &m_clock;
    }
    services.ownThread = m_ownThread;
    m_worker.reset(new Varmel::Sync::FSWorker(syncRoot(), m_folder + "/data", m_db, false, services));
    return m_worker->startup(m_settings, true, "Network Folders", "Team Folder", "") && m_worker->isAuthenticated();
}

bool BenchWorker::serverPass()
{
    return m_worker->doSyncFromServer();
}

std::size_t BenchWorker::scanLocal()
{
    m_worker->restartFolderCheckActivity();
    Varmel::Sync::FolderCacheActivity* scan = m_worker->folderCheckActivity();
    if (!scan)
        return 0;
    scan->activity().wait();
    // Emptied first, so the returned size counts this scan alone.
    m_worker->sendList().clear();
    scan->getChangeList(m_worker->sendList());
    // The loop deletes a scan once it has its change list; so does the bench.
    m_worker->endRun();
    // The scan is already deleted, so the size comes from the worker's own list.
    return m_worker->sendList().size();
}

bool BenchWorker::sendLocal(double* sendSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    const bool sent = m_worker->doSendFiles();
    if (sendSeconds)
        *sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs even when the upload failed, and outside the measured time; its own result does not
    // reach the caller.
    serverPass();
    m_worker->sendList().clear();
    return sent;
}

std::size_t BenchWorker::syncUp()
{
    const std::size_t changes = scanLocal();
    // Without changes the server pass inside sendLocal is skipped as well.
    if (changes)
        sendLocal();
    return changes;
}

std::string BenchWorker::storedStatus()
{
    std::string status;
    m_db->getStatusSet("/" + m_account, status);
    return status;
}
