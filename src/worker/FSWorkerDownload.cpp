// Step 3 of the server-to-local half: the new versions that a folder's delta
// names are downloaded into the cache through the transfer pool, unless the
// local file or an earlier download already is that version. Nothing in the
// sync folder is touched here.
#include "worker/FSWorker.h"

#include <sys/stat.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include "core/Exception.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/FSSimulWorker.h"
#include "worker/LocalFileState.h"
#include "worker/LocalPathGuard.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const FUNCTION = "doDownloadFiles";

bool isNetworkFolderPath(const std::string& serverPath)
{
    return serverPath.compare(0, 10, "/EXTERNAL/") == 0;
}

bool createFolder(const std::string& path)
{
    try
    {
        Poco::File folder(path);
        folder.createDirectories();
        return folder.exists();
    }
    catch (...)
    {
        return false;
    }
}

bool hasFullAccess(const RecordList& permissions)
{
    if (permissions.empty() || !permissions.front())
        return false;
    const Record& first = *permissions.front();
    auto is1 = [&first](const char* key) {
        auto it = first.find(key);
        return it != first.end() && it->second == "1";
    };
    return is1("read") && is1("write");
}

} // namespace

std::string FSWorker::cacheFolder() const
{
    return m_dataPath + "/.cache";
}

bool FSWorker::unchangedTestApplies() const
{
    return !AttributeManager::advancedSizeChecks(m_settings) || m_skipDownloadsForAdvancedChecks == "1";
}

void FSWorker::pathsOf(FSSyncRecord& record, std::string& localPath, std::string& cacheFile) const
{
    const std::string relative = record.getLocalFullPath();
    localPath = m_syncRoot + "/" + relative;
    cacheFile = cacheFolder() + "/" + relative;
}

bool FSWorker::recordPaths(FSSyncRecord& record, std::string& localPath, std::string& cacheFile, bool cacheOnly)
{
    pathsOf(record, localPath, cacheFile);
    // The cache folder is the download step's own; it is made when missing,
    // so that its absence never counts as a path outside it.
    if (!m_listings.exists(cacheFolder()))
        createCacheFolder(cacheFolder());
    return (cacheOnly || m_verifiedFolders.isInside(m_syncRoot, localPath)) &&
           m_verifiedFolders.isInside(cacheFolder(), cacheFile);
}

std::string FSWorker::linkOnTheWay(const std::string& localFullPath) const
{
    struct stat status;
    for (std::string::size_type slash = localFullPath.find('/'); slash != std::string::npos;
         slash = localFullPath.find('/', slash + 1))
    {
        const std::string folder = localFullPath.substr(0, slash);
        if (::lstat((m_syncRoot + "/" + folder).c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            return folder;
    }
    return std::string();
}

void FSWorker::noteLinkedFolder(const std::string& localPath)
{
    if (!m_syncDB->markLinkedFolder(localPath))
        return;
    syncLog().warning("FS " + localPath + " was a synced folder and is a link now: nothing behind it is synced, and "
                      "the server's changes below it wait until a real folder is back in its place");
    uiPostEvent(LINKED_FOLDER_EVENT, localPath, 0, false);
}

void FSWorker::holdRecordsWithoutAPlace()
{
    Poco::Logger& log = syncLog();
    std::string localPath;
    std::string cacheFile;
    // Records are only sorted out here; each write checks its path again.
    const LocalPathGuard::Verified::Sweep sweep(m_verifiedFolders);
    for (auto it = m_deltaList.begin(); it != m_deltaList.end();)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(it->get());
        if (!record || record->getFlags() == "SKIP" || recordPaths(*record, localPath, cacheFile))
        {
            ++it;
            continue;
        }
        // The server's names were checked when the answer was read: what
        // stands in the way is on this side.
        const std::string link = linkOnTheWay(record->getLocalFullPath());
        if (!link.empty())
        {
            // Said once a link, by noteLinkedFolder; the items at every pass in the debug log only.
            log.debug("FS Server change waits, " + link + " is a link and not a folder: " +
                            record->getFullPath() + " -> " + record->getLocalFullPath());
            noteLinkedFolder(link);
        }
        else
            log.warning("FS Server change waits, its place in the sync folder or the download cache cannot be "
                        "reached now: " + record->getFullPath() + " -> " + record->getLocalFullPath());
        keepWaiting(FSSyncDB::convertToLinuxPath(record->getFullPath()));
        noteHeldArrival(*record);
        it = m_deltaList.erase(it);
    }
}

bool FSWorker::createCacheFolder(const std::string& path)
{
    m_listings.createdWithParents(path);
    return createFolder(path);
}

bool FSWorker::doDownloadFiles(const std::string& folder, bool)
{
    Poco::Logger& log = syncLog();
    log.trace(">>>> STEP 3. Getting Changes from the server " + folder);
    try
    {
        const FolderListingCache::Pass listingPass(m_listings);
        const LocalPathGuard::Verified::Pass guardPass(m_verifiedFolders);
        m_keepStatusSet = false;
        m_heldInStep = 0;
        {
            Poco::ScopedLock<Poco::Mutex> lock(m_heldDownloadsMutex);
            m_heldDownloads.clear();
        }
        m_heldArrivals.clear();
        {
            Poco::ScopedLock<Poco::Mutex> lock(m_askedHereMutex);
            m_askedHere.clear();
        }
        const std::string cache = cacheFolder();
        if (!Poco::File(cache).exists() && !createCacheFolder(cache))
        {
            log.error("Failed creating sync cache directory!");
            return false;
        }
        holdRecordsWithoutAPlace();
        // Only this step's jobs vouch for what they flushed.
        m_syncedDownloads.clear();

        FSSimulWorker pool(this, FSSimulWorker::jobLimit(m_maxThreads, m_deltaList.size()), m_settings);
        // Each transfer thread goes on with its next file at once instead of
        // waiting for this thread to hand it over.
        pool.queueBehindRunningJobs(true);
        if (pool.init(m_connector) == -2)
        {
            loginRefused();
            return false;
        }
        uiPostEvent(10, "Getting Changes from the server", static_cast<int>(m_deltaList.size()), false);
        if (m_stop)
        {
            pool.waitForAllJobs();
            return false;
        }

        const bool unchangedTest = unchangedTestApplies();
        // Until the client has heard how the server reckons its checksum, one
        // echo of the pass is asked about even where the delta shows that its
        // upload made it: the answer teaches the reckoning, so that a later
        // crossing can be told. Not where another echo is asked anyway.
        bool formAsked = m_serverChecksum.form() != Util::ContentDigest::Form::Unknown;
        for (std::size_t i = 0; i < m_deltaList.size() && !formAsked; ++i)
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(m_deltaList[i].get());
            formAsked = record && record->deleted != 1 && record->getFlags() != "SKIP" &&
                        echoQuestion(*record) == EchoQuestion::Asked;
        }
        std::string localPath;
        std::string cacheFile;
        for (std::size_t i = 1; i <= m_deltaList.size(); ++i)
        {
            if (i > 1 && m_stop)
            {
                pool.waitForAllJobs();
                return false;
            }
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(m_deltaList[i - 1].get());
            if (!record)
                continue;
            const std::string progress = "(" + std::to_string(i) + "/" + std::to_string(m_deltaList.size()) + ") ";
            const std::string& relative = record->getLocalFullPath();
            if (record->deleted == 1)
            {
                log.trace("Skipping: Object Deleted: " + progress + relative);
                continue;
            }
            const std::string status = "Catching up with server: " + progress + record->getName();
            uiPostEvent(11, "", static_cast<int>(i), false);
            if (record->getFlags() == "SKIP")
            {
                log.trace("Skipping File marked as SKIP: " + relative);
                continue;
            }
            const std::string serverPath = FSSyncDB::convertToLinuxPath(record->getFullPath());
            const bool folderRecord = record->getType() == 0;
            bool askFirst = false;
            bool askHere = false;
            const EchoQuestion echo = echoQuestion(*record);
            if (echo != EchoQuestion::NotAnEcho)
            {
                askFirst = echo == EchoQuestion::Asked || (echo == EchoQuestion::MadeByItsOnlyWrite && !formAsked);
                if (echo == EchoQuestion::OnlyChangeSincePosted)
                    log.trace("FS The server's version of " + relative + " is its only change since this "
                              "client's last pass, which sent it: taken for the upload, not asked about");
                else if (echo == EchoQuestion::MadeByItsOnlyWrite && !askFirst)
                    log.trace("FS The server's version of " + relative + " was made by its only write, "
                              "this client's upload: taken for it, not asked about");
                if (!askFirst)
                {
                    log.trace("Skipping File Just Uploaded. Skipping Download: " + relative);
                    continue;
                }
                formAsked = true;
            }
            // The version this client's upload made of other bytes than it
            // sent never comes down: its checksum tells it from another
            // machine's save of its size and second.
            const bool ownMix =
                !folderRecord && !askFirst && m_mixes.mayBe(serverPath, record->getSize(), record->getModified());
            // The local path was checked with every record at the step's
            // start, and nothing is written there before the apply step; the
            // download goes to the cache, checked now.
            if (!recordPaths(*record, localPath, cacheFile, true))
                continue;

            if (!askFirst && !ownMix && m_listings.exists(localPath))
            {
                if (folderRecord)
                {
                    log.trace("Download Exists in Sync Folder: Skipping " + relative);
                    continue;
                }
                // The local file already is the server's version: placed
                // with its size and exact time, and the content checks the
                // settings ask for. A file that only shares its size and
                // second is downloaded and compared by its bytes; one that
                // shares its exact time too (a file this client placed,
                // moved or copied there) is told by the server's checksum
                // first.
                const LocalFileState local = LocalFileState::of(localPath);
                const VersionMatch::Verdict placed = local.exists && unchangedTest
                                                         ? placedServerVersion(*record, localPath, local)
                                                         : VersionMatch::Verdict::Differs;
                const bool contentChecked =
                    placed != VersionMatch::Verdict::Differs &&
                    AttributeManager::sameFileCRC(m_settings, record->getFileCRC(), record->getFileModTime(),
                                                  localPath, local.size, local.modified);
                askHere = contentChecked && placed == VersionMatch::Verdict::CannotTell;
                if (contentChecked && placed == VersionMatch::Verdict::Same)
                {
                    log.trace("Download Exists in Sync Folder: Skipping " + relative);
                    // What the cache may hold at this path is no download of
                    // this pass (a part that a killed run left there); the
                    // apply step would take it for one.
                    removeCacheFile(cacheFile);
                    continue;
                }
            }

            const bool network = isNetworkFolderPath(serverPath);
            const std::string cacheParent =
                folderRecord ? cacheFile
                             : (record->getLocalParent().empty() ? cache : cache + "/" + record->getLocalParent());
            if (!network && !m_listings.exists(cacheParent) && !createCacheFolder(cacheParent))
            {
                log.error("Failed creating download local directory!");
                pool.waitForAllJobs();
                return false;
            }
            if (folderRecord && !network)
                continue;

            // Neither fetched nor looked at before its next try: the apply
            // step holds an item that could not be placed lately, with its
            // download in the cache.
            if (!folderRecord && placementWaits(serverPath))
                continue;
            if (!folderRecord && !ownMix && m_listings.exists(cacheFile))
            {
                // An earlier pass's download of this version, set to the
                // record's time when it completed.
                const LocalFileState cached = LocalFileState::of(cacheFile);
                if (unchangedTest && cached.size == record->getSize() && cached.sameSecond(record->getModified()))
                {
                    Poco::File file(cacheFile);
                    AttributeManager::setAttributes(record->getAttribs(), file);
                    AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->getModified()),
                                                      cacheFile);
                    log.trace("Download Exists in cache: " + relative);
                    continue;
                }
                try
                {
                    m_listings.changed(cacheFile);
                    Poco::File(cacheFile).remove(false);
                }
                catch (...)
                {
                }
            }

            if (network)
            {
                const std::string accessKey = folderRecord ? record->getFullPath() : record->getParent();
                if (m_noAccessPaths.count(accessKey))
                {
                    record->setFlags("SKIP");
                    log.error("Download SKIPPED: No Access to Path " + record->getFullPath());
                    continue;
                }
                RecordList permissions;
                if (!m_connector || !m_connector->getAccessDetailsForPath(serverPath, permissions))
                {
                    reportError(AccessCheckErrorErrorCode().getCode() + record->getName(), record->getFullPath(),
                                record->getFriendlyName(), FSActivity::TypeSyncError, true);
                    pool.waitForAllJobs();
                    return false;
                }
                if (!hasFullAccess(permissions))
                {
                    record->setFlags("SKIP");
                    m_noAccessPaths.insert(accessKey);
                    log.error("Download SKIPPED: No Access to Path " + record->getFullPath());
                    continue;
                }
                log.trace("Access Permissions for Path OK: Continuing..." + record->getFullPath());
                if (!m_listings.exists(cacheParent) && !createCacheFolder(cacheParent))
                {
                    log.error("Failed creating download local directory!");
                    pool.waitForAllJobs();
                    return false;
                }
                if (folderRecord)
                    continue;
            }

            if (downloadWaits(serverPath, relative))
                continue;
            ActiveThreadContext job;
            job.initRealtime(ACTIVE_DOWNLOAD, serverPath, cacheFile, *record, false);
            if (askFirst || askHere)
            {
                job.askFirst = askFirst ? ActiveThreadContext::AskFirst::Sent : ActiveThreadContext::AskFirst::Here;
                job.localCopy = localPath;
            }
            else if (ownMix)
                job.askFirst = ActiveThreadContext::AskFirst::Mix;
            const bool started = pool.addJob(job);
            putSyncStatus(status);
            if (!started)
            {
                pool.waitForAllJobs();
                m_pollInterval = backOffInterval(20);
                m_authenticated = false;
                return false;
            }
        }
        if (m_stop)
        {
            pool.waitForAllJobs();
            return false;
        }
        const bool finished = pool.waitForAllJobs();
        takeHeldDownloads();
        if (finished)
            return true;
        m_authenticated = false;
        return false;
    }
    catch (const Poco::Exception& e)
    {
        log.error(std::string(FUNCTION) + " Poco Exception caught : " + e.displayText() + " " + e.message());
        reportError("Exception caught : " + e.displayText() + " " + e.message(), "", "", FSActivity::TypeSyncError,
                    true);
    }
    catch (const Varmel::Exception& e)
    {
        log.error(std::string(FUNCTION) + " Exception caught : " + e.message());
        reportError("Exception caught : " + e.message(), "", "", FSActivity::TypeSyncError, true);
    }
    catch (...)
    {
        log.error(std::string(FUNCTION) + " Unknown Exception caught : ");
    }
    m_authenticated = false;
    return false;
}

} // namespace Sync
} // namespace Varmel
