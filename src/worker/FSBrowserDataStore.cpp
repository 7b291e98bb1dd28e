/*
 * Serves a file browser from one connector, which init() makes and the other server operations
 * need. Listings are cached by path, and operations that change the server leave that cache as it
 * is, so a caller sees the change only after a refresh or after clearing the path. Transfers take
 * another way: addJob() queues them and each tickTimer() call passes at most one to the pool.
 */
#include "worker/FSBrowserDataStore.h"
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include "core/QuellstorDefs.h"
#include "worker/FSSimulWorker.h"
#include "worker/UiEvent.h"

FSBrowserDataStore::FSBrowserDataStore() = default;

FSBrowserDataStore::~FSBrowserDataStore() = default;

int FSBrowserDataStore::init(const RecordList& settings)
{
    bool loggedIn = false;
    // The connector is kept even when the login fails, so the other methods test only whether
    // there is one, and getLastError() can still ask it about the refusal.
    m_connector = Quellstor::initializeConnectionToServer(settings, loggedIn, true);
    if (!m_connector) return -1;
    if (loggedIn) return 1;
    // These states are looked at before the session timeout, so a connector that reports both
    // gives -2 and posts no event.
    if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
        m_connector->isDevAuthInvalidCode())
    {
        Poco::Logger::root().error("2FA needed or Bad Login or Bad Device Auth Code");
        return -2;
    }
    if (m_connector->isDevAuthSessionTimeout())
    {
        Poco::Logger::root().error("Device Auth Code Session Timeout");
        Varmel::Sync::uiPostEvent(8, "", 0, false);
        return -3;
    }
    return -1;
}

bool FSBrowserDataStore::getFileList(const std::string& path, RecordList& entries, RecordList& meta,
                                     std::string& error, bool refresh, bool fileState)
{
    if (refresh)
    {
        // Dropped before the server is asked, so that a refresh that fails leaves no old listing
        // behind for the next call to return.
        m_listingCache.erase(path);
    }
    else
    {
        // A hit needs no connector and leaves error untouched.
        auto cached = m_listingCache.find(path);
        if (cached != m_listingCache.end())
        {
            entries = cached->second.first;
            meta = cached->second.second;
            return true;
        }
    }
    if (!m_connector) return false;
    bool ok = m_connector->getFileList(path, entries, meta, error, 0, false, fileState);
    if (ok) m_listingCache[path] = std::make_pair(entries, meta);
    return ok;
}

void FSBrowserDataStore::clearCacheForPath(const std::string& path)
{
    m_listingCache.erase(path);
}

void FSBrowserDataStore::clearAllCache()
{
    m_listingCache.clear();
}

bool FSBrowserDataStore::downloadFile(const std::string& path, const std::string& name, const std::string& localFile,
                                      std::string& error, Poco::Event* cancelEvent)
{
    return m_connector && m_connector->downloadFile(path, name, localFile, error, "", cancelEvent, -1, -1);
}

bool FSBrowserDataStore::createFolder(const std::string& path, const std::string& name)
{
    if (!m_connector) return false;
    std::string date;
    try
    {
        // The current UTC time has a space in it, which must be escaped as %20. The encoder
        // appends to date, so the handler clears what a failure may have left there, and the
        // folder is then created with an empty date.
        Poco::URI::encode(Poco::DateTimeFormatter::format(Poco::DateTime(), "%Y-%m-%d %H:%M:%S"),
                          Quellstor::URL_SPECIAL_CHARS, date);
    }
    catch (const Poco::Exception&)
    {
        date.clear();
    }
    return m_connector->createRemoteFolder(name, path, date);
}

bool FSBrowserDataStore::renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath)
{
    return m_connector && m_connector->renameOrMoveRemoteFile(fromPath, toPath, false);
}

bool FSBrowserDataStore::renameRemoteFile(const std::string& path, const std::string& name, const std::string& newName)
{
    return m_connector && m_connector->renameRemoteFile(path, name, newName);
}

bool FSBrowserDataStore::copyRemoteFile(const std::string& path, const std::string& name, const std::string& copyToPath)
{
    return m_connector && m_connector->copyRemoteFile(path, name, copyToPath);
}

bool FSBrowserDataStore::deleteItem(const std::string& path, const std::string& name)
{
    return m_connector && m_connector->deleteRemoteFile(path, name);
}

bool FSBrowserDataStore::lockFile(const std::string& path)
{
    return m_connector && m_connector->lockFile(path, 1, "");
}

bool FSBrowserDataStore::unlockFile(const std::string& path)
{
    return m_connector && m_connector->unlockFile(path);
}

bool FSBrowserDataStore::getFavoritesList(RecordList& lists)
{
    return m_connector && m_connector->getAllFavoriteLists("favorites", lists);
}

bool FSBrowserDataStore::getFavoritesInList(const std::string& listId, RecordList& entries)
{
    return m_connector && m_connector->getFavoritesInList(listId, entries);
}

std::string FSBrowserDataStore::getLastError()
{
    // An empty text can therefore also mean that there is no connector, not only that nothing
    // failed.
    return m_connector ? m_connector->getLastError() : std::string();
}

bool FSBrowserDataStore::quickEdit(const std::string& editFolder, const std::string& path)
{
    // The launcher is tested too, because calling an empty std::function throws.
    if (!m_connector || !m_quickEditLauncher) return false;
    return m_quickEditLauncher(m_connector, editFolder, path);
}

void FSBrowserDataStore::addJob(const Varmel::Sync::ActiveThreadContext& job)
{
    m_pendingJobs.push_back(job);
}

void FSBrowserDataStore::tickTimer(Varmel::Sync::FSSimulWorker* pool)
{
    // While the pool is missing or busy the job stays queued, in its order, for a later tick.
    if (m_pendingJobs.empty() || !pool || !pool->available()) return;
    // Copied before the pop, which destroys the queue's own element.
    Varmel::Sync::ActiveThreadContext job = m_pendingJobs.front();
    m_pendingJobs.pop_front();
    // A refusal here is only logged; the job is already off the queue and is not tried again, so
    // one that the pool keeps refusing cannot block those behind it.
    if (!pool->addJob(job)) Poco::Logger::get("BROWSER").error("BROWSER: Failed to start pending job");
}
