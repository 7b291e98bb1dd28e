#pragma once
// A remote file browser's view of the server through one logged-in connector
// of its own: folder listings kept in a cache until a refresh asks again,
// single file operations passed straight to the connector, and transfer jobs
// queued for a periodic tick to hand to a transfer pool.
//
// A store is used by one thread at a time and takes no lock.
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <Poco/Event.h>
#include "connector/QSConnector.h"
#include "core/RecordList.h"
#include "worker/ActiveThreadContext.h"

namespace Varmel { namespace Sync { class FSSimulWorker; } }

class FSBrowserDataStore
{
public:
    // Downloads a server file into a fresh folder below the edit folder and
    // opens it for editing. The web-edit service, which sits above the sync
    // worker, installs it; a store without one refuses quick edits.
    typedef std::function<bool(Quellstor::QSConnectorPtr connector, const std::string& editFolder,
                               const std::string& serverPath)>
        QuickEditLauncher;

    FSBrowserDataStore();
    virtual ~FSBrowserDataStore();
    FSBrowserDataStore(const FSBrowserDataStore&) = delete;
    FSBrowserDataStore& operator=(const FSBrowserDataStore&) = delete;

    // Logs in a new connector from the settings: 1 logged in, -2 second
    // factor, refused login or device code, -3 device session timed out,
    // -1 otherwise.
    int init(const RecordList& settings);

    // The listing of a server folder; from the cache unless refresh is set
    // (or the path was never listed). Only a successful listing is cached.
    bool getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                     bool refresh, bool fileState);
    void clearCacheForPath(const std::string& path);
    void clearAllCache();

    // Single operations on the store's connector; each answers false (or an
    // empty text) when init made no connector.
    bool downloadFile(const std::string& path, const std::string& name, const std::string& localFile,
                      std::string& error, Poco::Event* cancelEvent);
    bool createFolder(const std::string& path, const std::string& name);
    bool renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath);
    bool renameRemoteFile(const std::string& path, const std::string& name, const std::string& newName);
    bool copyRemoteFile(const std::string& path, const std::string& name, const std::string& copyToPath);
    bool deleteItem(const std::string& path, const std::string& name);
    bool lockFile(const std::string& path);
    bool unlockFile(const std::string& path);
    bool getFavoritesList(RecordList& lists);
    bool getFavoritesInList(const std::string& listId, RecordList& entries);
    std::string getLastError();
    bool quickEdit(const std::string& editFolder, const std::string& path);
    void setQuickEditLauncher(QuickEditLauncher launcher) { m_quickEditLauncher = launcher; }

    // Queues a copy of the job for tickTimer.
    void addJob(const Varmel::Sync::ActiveThreadContext& job);
    // Hands the oldest queued job to the pool when it can start one at once;
    // the job leaves the queue whether the pool takes it or not.
    void tickTimer(Varmel::Sync::FSSimulWorker* pool);
    std::size_t pendingJobCount() const { return m_pendingJobs.size(); }

private:
    std::map<std::string, std::pair<RecordList, RecordList>> m_listingCache;
    Quellstor::QSConnectorPtr m_connector;
    std::list<Varmel::Sync::ActiveThreadContext> m_pendingJobs;
    QuickEditLauncher m_quickEditLauncher;
};
