// STEP 5 of the cycle, the local-to-server half: the change list of the last
// scan goes to the server. Read-only items are repaired first, the
// destructive share of the list is put to the delete-approval test, then the
// deletions and renames are sent, remote folders are created in list order
// and the files go up through a transfer pool (whole up to 20 MiB, in pieces
// above). The server's next delta brings the records back; nothing is saved here.
#include "worker/FSWorker.h"

#include <sys/stat.h>
#include <algorithm>
#include <Poco/DateTimeFormat.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Error.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>
#include "core/QuellstorDefs.h"
#include "scan/AttributeManager.h"
#include "scan/DirChangeNotification.h"
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/CaughtException.h"
#include "worker/FSSimulWorker.h"
#include "worker/RecordOrder.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// Keys of the retry bookkeeping for changes the upload pass held back.
const std::string DELETE_APPROVAL_RETRY = "delete approval";
const std::string READ_ONLY_REPAIR_RETRY = "read-only repair";

// Uploads that may wait behind the running one of each transfer thread.
const std::size_t UPLOADS_WAITING_PER_SLOT = 4;
// The pass hands a slot new uploads once it has only this many left waiting.
const std::size_t UPLOADS_REFILL_AT = 1;

// The key of the retry bookkeeping of a remote folder that could not be made.
std::string folderRetryKey(const std::string& localFullPath)
{
    return "make folder " + localFullPath;
}

// The upload-error entry of a remote folder that waits for its next try
// after it could not be made: each pass removes the entries of earlier ones.
std::string folderWaitsEntry(const std::string& fullPath)
{
    return "Error: " + FailedRemoteCreateErrorCode().getCode() + " " + fullPath +
           " : not made yet, tried again later .verify that you are able to create a folder using a webbrowser";
}

// Whether the item at a local full path lies below one of the folders.
bool liesBelowAny(const std::string& path, const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (path.size() > folder.size() && path[folder.size()] == '/' && path.compare(0, folder.size(), folder) == 0)
            return true;
    return false;
}

// The date a new remote folder is created with: the local folder's creation
// time in UTC, or the local wall-clock time when that cannot be read.
std::string folderDate(const std::string& localPath)
{
    try
    {
        return AttributeManager::getUTCTimeStrFromUTCTimestamp(Poco::File(localPath).created().utcTime());
    }
    catch (...)
    {
        return Poco::DateTimeFormatter::format(Poco::LocalDateTime(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    }
}

} // namespace

bool FSWorker::regularFileSize(const std::string& path, Poco::Int64& size)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<Poco::Int64>(st.st_size);
    return true;
}

std::string FSWorker::diskPathOf(const std::string& localFullPath) const
{
    const std::string direct = m_syncRoot + "/" + localFullPath;
    struct stat st;
    if (::lstat(direct.c_str(), &st) == 0)
        return direct;
    // A record may spell a name in another Unicode form than the disk does;
    // the item is found by the NFC form of both, folder by folder.
    std::string resolved = m_syncRoot;
    std::string::size_type start = 0;
    while (start <= localFullPath.size())
    {
        std::string::size_type end = localFullPath.find('/', start);
        if (end == std::string::npos)
            end = localFullPath.size();
        const std::string name = localFullPath.substr(start, end - start);
        start = end + 1;
        std::string wanted;
        if (!toNFC(name, wanted))
            wanted = name;
        const std::string candidate = resolved + "/" + name;
        if (::lstat(candidate.c_str(), &st) == 0)
        {
            resolved = candidate;
            continue;
        }
        std::string found;
        try
        {
            for (Poco::DirectoryIterator it(resolved), last; it != last && found.empty(); ++it)
            {
                std::string normal;
                if (toNFC(it.name(), normal) && normal == wanted)
                    found = it.name();
            }
        }
        catch (...)
        {
        }
        if (found.empty())
            return direct;
        resolved += "/" + found;
    }
    return resolved;
}

void FSWorker::requestRescanAfterUploadFailure()
{
    if (!m_queue.empty())
        return;
    syncLog().trace("===> Starting Manual FS Scan because Upload Failed and there might be more files left===>");
    m_queue.enqueueNotification(new DirChangeNotification);
}

void FSWorker::reportMissingUpload(FSSyncRecord& record, const std::string& localPath)
{
    const std::string code = MissingFileForUploadErrorCode().getCode();
    syncLog().error("doSendFiles" + code + " File marked for upload is missing:  " + localPath);
    addActivity(FSActivity::TypeUploadError, code, record.getFullPath(), record.getFriendlyName());
    requestRescanAfterUploadFailure();
}

std::string FSWorker::unreadableRetryKey(const std::string& localPath)
{
    return "read " + localPath;
}

std::string FSWorker::fileStateOf(const std::string& path)
{
    // Whatever makes a file readable again (its mode, its owner, a new
    // version written in its place) changes one of these.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::string();
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

void FSWorker::uploadUnreadable(ActiveThreadContext& job, int error)
{
    const std::string cause = Poco::Error::getMessage(error);
    const int failures =
        m_retries.failed(unreadableRetryKey(job.localPath), m_services.clock->now(), fileStateOf(job.localPath));
    job.result = "The file cannot be read: " + cause;
    const std::string entry =
        UploadFailedErrorCode().getCode() + " " + job.result + "; tried again later, or once it changes";
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_unreadableUploadsMutex);
        m_unreadableUploads[job.localPath] = entry;
    }
    ++m_unreadableInPass;
    // The other files of the pass still go; the login is not in doubt.
    job.success = true;
    FSSyncRecord& record = job.record;
    if (failures == 1)
    {
        reportError(entry, record.getLocalFullPath(), record.getFriendlyName(), FSActivity::TypeUploadError, true);
        return;
    }
    // Reported when it first failed; until it can be read it is only tried
    // again, less and less often, or as soon as it changes.
    syncLog().warning("Upload skipped again, the file cannot be read (" + std::to_string(failures) +
                      " times in a row, next try in " + std::to_string(m_retries.pauseAfter(failures)) +
                      " s or once it changes): " + job.localPath + ": " + cause);
    addActivity(FSActivity::TypeUploadError, entry, record.getLocalFullPath(), record.getFriendlyName());
}

bool FSWorker::unreadableUploadWaits(FSSyncRecord& record, const std::string& localPath)
{
    const std::string key = unreadableRetryKey(localPath);
    if (m_retries.failures(key) == 0 || m_retries.due(key, m_services.clock->now(), fileStateOf(localPath)))
        return false;
    syncLog().debug("Upload waits for its next try, the file could not be read: " + localPath);
    // The pass has removed the upload errors of earlier ones: this one stands while the file waits.
    std::string entry;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_unreadableUploadsMutex);
        const auto found = m_unreadableUploads.find(localPath);
        if (found != m_unreadableUploads.end())
            entry = found->second;
    }
    if (!entry.empty())
        addActivity(FSActivity::TypeUploadError, entry, record.getLocalFullPath(), record.getFriendlyName());
    return true;
}

void FSWorker::requestUnreadableRescans()
{
    const Poco::Timestamp now = m_services.clock->now();
    Poco::ScopedLock<Poco::Mutex> lock(m_unreadableUploadsMutex);
    for (auto it = m_unreadableUploads.begin(); it != m_unreadableUploads.end();)
    {
        const std::string key = unreadableRetryKey(it->first);
        const std::string state = fileStateOf(it->first);
        if (state.empty())
        {
            // Gone: nothing of it is left to send.
            m_retries.succeeded(key);
        }
        else if (m_retries.failures(key) == 0)
        {
            // Sent meanwhile.
        }
        else if (!m_retries.due(key, now, state))
        {
            ++it;
            continue;
        }
        else
        {
            // Its pause is over, or it changed: a scan finds it again.
            m_scanRequested = true;
        }
        it = m_unreadableUploads.erase(it);
    }
}

bool FSWorker::doSendFiles()
{
    Poco::Logger& log = syncLog();
    log.trace(">>>> STEP 5. Uploading Files ");
    try
    {
        {
            Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
            m_uploadedList.clear();
            m_sentVersions.clear();
        }
        m_renamedFolders.clear();
        m_renamedFoldersFrom.clear();
        if (!m_connector)
            return false;
        sortShallowFirst(m_sendList);
        keepChangesOfWaitingItems();

        if (!doHandleReadOnlyFiles())
        {
            // The changes of this list are dropped with it: a later scan finds them again.
            requestRescanLater(READ_ONLY_REPAIR_RETRY);
            return false;
        }
        m_retries.succeeded(READ_ONLY_REPAIR_RETRY);

        unsigned int removals = 0;
        unsigned int updates = 0;
        bool stopped = false;
        countDestructiveChanges(removals, updates, stopped);
        if (stopped)
            return false;
        log.trace("Removing " + std::to_string(removals) + " files and Updated " + std::to_string(updates) +
                  " checking for approval");
        bool approved = requestForChangesApproved(removals, updates);
        if (!approved)
        {
            // Only what the approval is about waits; everything else goes up.
            log.trace("#### Need Delete Approval, skipping upload");
            holdDestructiveChanges();
        }
        else
        {
            // Nothing is held any more, so no scan has to look for it.
            m_retries.succeeded(DELETE_APPROVAL_RETRY);
            m_rescansWaiting.erase(DELETE_APPROVAL_RETRY);
        }

        doDeleteFiles();
        doRenameFilesandFolders();
        return uploadChanges() && approved;
    }
    catch (...)
    {
        log.error("doSendFiles" + caughtExceptionText());
        m_authenticated = false;
        return false;
    }
}

bool FSWorker::isDestructiveChange(FSSyncRecord& record)
{
    // An item put in the place of one of the other kind removes that one.
    if (record.deleted == 1 || record.replacesOtherKind())
        return true;
    return record.createVersion != record.updateVersion && record.getType() == 1 && record.getSize() == 0;
}

void FSWorker::holdDestructiveChanges()
{
    std::size_t held = 0;
    std::vector<std::string> replacing;
    m_heldRemovedFolders.clear();
    for (auto it = m_sendList.begin(); it != m_sendList.end();)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(it->get());
        if (record && isDestructiveChange(*record))
        {
            if (record->replacesOtherKind())
                replacing.push_back(record->getLocalFullPath());
            else if (record->getType() == 0)
                m_heldRemovedFolders.insert(nfcForm(record->getLocalFullPath()));
            it = m_sendList.erase(it);
            ++held;
        }
        else
            ++it;
    }
    // Below an item that waits, the server still has the old kind: what
    // lies there waits with it.
    for (const std::string& path : replacing)
        held += dropChangesAt(path);
    // The held changes are looked for again by a scan, less and less often
    // while no approval comes; an approval wakes the worker at once.
    requestRescanLater(DELETE_APPROVAL_RETRY);
    syncLog().debug("Delete approval pending: " + std::to_string(held) + " deleted or emptied item(s) held, " +
                    std::to_string(m_sendList.size()) + " other change(s) sent");
}

void FSWorker::countDestructiveChanges(unsigned int& removals, unsigned int& updates, bool& stopped)
{
    for (const auto& change : m_sendList)
    {
        if (m_stop)
        {
            stopped = true;
            return;
        }
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (!record)
            continue;
        if (record->deleted == 1 || record->replacesOtherKind())
            ++removals;
        else if (record->createVersion == record->updateVersion)
            continue;
        else if (record->getType() == 1 && record->getSize() == 0)
        {
            // Many files truncated at once look like a deletion to the approval test.
            ++removals;
            syncLog().warning("Warning: Existing file became a zero size: " + record->getFullPath());
        }
        else if (record->getType() == 1)
            ++updates;
    }
}

bool FSWorker::uploadChanges()
{
    Poco::Logger& log = syncLog();
    const std::size_t count = m_sendList.size();
    const FolderListingCache::Pass listingPass(m_listings);
    const LocalPathGuard::Verified::Pass guardPass(m_verifiedFolders);
    // The pool waits for its jobs however this pass ends: their completion
    // handlers reach back into the worker.
    FSSimulWorker pool(this, FSSimulWorker::jobLimit(m_maxThreads, count), m_settings);
    // Each transfer thread goes on with its next file as soon as the one
    // before has gone up, instead of waiting for this thread to hand it over,
    // and this thread tops the queues up only when they run low. A failed
    // upload still stops the pass; the files behind it wait for the next one.
    pool.queueBehindRunningJobs(true, UPLOADS_WAITING_PER_SLOT, UPLOADS_REFILL_AT);
    if (pool.init(m_connector) == -2)
    {
        loginRefused();
        return false;
    }
    uiPostEvent(10, "Uploading Changes", static_cast<int>(count), false);
    m_missingUploads = 0;
    m_unreadableInPass = 0;
    m_changedWhileSent = 0;
    m_folderGoneInPass = 0;
    m_serverChangedBeforeUpload = 0;
    bool missing = false;
    bool unreadable = false;
    bool cutWaiting = false;
    const long long cutsBefore = m_cutUploads.cutsSoFar();
    // Remote folders that could not be made in this pass, or wait for their
    // next try: what lies below them waits with them, and nothing else does.
    std::vector<std::string> heldFolders;
    // The remote folders are all made before the first file is queued: a
    // folder asked for between uploads waits behind them at the server while
    // the transfers run dry, and made first, one after another, they leave
    // the transfers busy from then on. The list is sorted, so every folder
    // still comes before anything inside it.
    for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < count; ++i)
    {
        if (m_stop)
        {
            pool.waitForAllJobs();
            return false;
        }
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(m_sendList[i].get());
        if (!record || record->deleted == 1 || record->renamed == 1)
            continue;
        if ((record->getType() == 0) != (round == 0))
            continue;
        if (liesBelowAny(record->getLocalFullPath(), heldFolders))
            continue;
        const std::string localPath = diskPathOf(record->getLocalFullPath());
        // A folder swapped for a link since the scan: what lies behind the
        // link now is not the item that was scanned, and is never read.
        if (!m_verifiedFolders.isInside(m_syncRoot, localPath))
        {
            log.warning("doSendFiles Not sent, a linked folder took the place of a folder on its way: " +
                        record->getLocalFullPath());
            continue;
        }
        if (doesConflictFileExist(*record, localPath))
        {
            // Another version came down beside it: cuts of its upload are over.
            m_cutUploads.ended(localPath);
            continue;
        }
        putSyncStatus("Uploading: (" + std::to_string(i + 1) + "/" + std::to_string(count) + ") " +
                      record->getName());
        uiPostEvent(11, "", static_cast<int>(i + 1), false);

        if (record->getType() == 0)
        {
            if (!remoteFolderWaits(*record))
            {
                if (createRemoteFolderOf(*record, localPath))
                    continue;
                if (stopping())
                {
                    pool.waitForAllJobs();
                    return false;
                }
            }
            heldFolders.push_back(record->getLocalFullPath());
            continue;
        }

        Poco::Int64 size = 0;
        if (!regularFileSize(localPath, size))
        {
            // Only this file's upload ends; the others of the pass still go.
            reportMissingUpload(*record, localPath);
            missing = true;
            continue;
        }
        if (unreadableUploadWaits(*record, localPath))
        {
            unreadable = true;
            continue;
        }
        if (m_cutUploads.waits(localPath, m_services.clock->now()))
        {
            log.debug("Upload waits for its pause, the server cut it off: " + localPath);
            cutWaiting = true;
            continue;
        }
        ActiveThreadContext job;
        job.initRealtime(ACTIVE_UPLOAD, FSSyncDB::convertToLinuxPath(record->getParent()), localPath, *record,
                         size > m_services.uploadPieceSize);
        setUploadBase(job, *record);
        if (crossedPlacement(job))
            continue;
        if (!pool.addJob(job))
        {
            m_pollInterval = backOffInterval(20);
            m_authenticated = false;
            pool.waitForAllJobs();
            return false;
        }
    }

    const bool allSucceeded = pool.waitForAllJobs();
    if (!allSucceeded)
    {
        m_authenticated = false;
        return false;
    }
    if (missing || m_missingUploads > 0)
    {
        log.debug("doSendFiles Some files of the change list were gone; they are looked for again by a new scan");
        return false;
    }
    if (unreadable || m_unreadableInPass > 0)
    {
        // Their upload-error entries stay until they go up.
        log.debug("doSendFiles Some files could not be read; each is tried again after its pause or once it changes");
        return false;
    }
    if (m_changedWhileSent > 0)
    {
        log.debug("doSendFiles Some files changed while they were sent; a new scan finds them again");
        return false;
    }
    if (cutWaiting || m_cutUploads.cutsSoFar() != cutsBefore)
    {
        log.debug("doSendFiles Some uploads were cut off by the server; each goes again after its pause");
        return false;
    }
    if (!heldFolders.empty())
    {
        log.debug("doSendFiles Some remote folders could not be made; what lies below them is looked for again "
                  "by a scan after their pause");
        return false;
    }
    if (m_folderGoneInPass > 0)
    {
        log.debug("doSendFiles Some files' folders were gone from the server; a new scan finds them again");
        return false;
    }
    if (m_serverChangedBeforeUpload > 0)
        log.debug("doSendFiles Some files were not sent over a server version this client has not seen yet");
    m_syncDB->activityDeleteAllErrors(FSActivity::TypeUploadError);
    uiPostEvent(16, "", 0, false);
    return true;
}

bool FSWorker::remoteFolderWaits(FSSyncRecord& record)
{
    const std::string key = folderRetryKey(record.getLocalFullPath());
    if (m_retries.failures(key) == 0 || m_retries.due(key, m_services.clock->now()))
        return false;
    syncLog().debug("Remote folder waits for its next try, it could not be made: " + record.getFullPath());
    addActivity(FSActivity::TypeUploadError, folderWaitsEntry(record.getFullPath()), record.getLocalFullPath(),
                record.getFriendlyName());
    return true;
}

bool FSWorker::createRemoteFolderOf(FSSyncRecord& record, const std::string& localPath)
{
    Poco::Logger& log = syncLog();
    const std::string parent = FSSyncDB::convertToLinuxPath(record.getParent());
    const std::string fullPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    if (parent.empty())
    {
        log.debug("Ignoring top level folder creation for " + record.getFullPath());
        return true;
    }
    std::string date;
    Poco::URI::encode(folderDate(localPath), Quellstor::URL_SPECIAL_CHARS, date);
    const std::string retryKey = folderRetryKey(record.getLocalFullPath());
    if (m_connector->createRemoteFolder(record.getName(), parent, date))
    {
        log.debug("FS Create Folder OK: " + record.getFullPath());
        m_retries.succeeded(retryKey);
        m_rescansWaiting.erase(retryKey);
        Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
        m_uploadedList.insert(fullPath);
        m_sentVersions.erase(fullPath);
        return true;
    }
    // Cut short by the stop: no failure, and nothing more is asked.
    if (stopping())
        return false;
    doRecheckRecord(fullPath);
    const std::string error = m_connector->getLastError();
    if (m_connector->remoteFileExists(fullPath))
    {
        m_retries.succeeded(retryKey);
        m_rescansWaiting.erase(retryKey);
        return true;
    }

    // The server answered that the folder is not there: the session works,
    // and the next server pass goes as usual. A scan looks for what waits below the folder once its pause is over.
    const bool toldBefore = m_retries.failures(retryKey) > 0;
    requestRescanLater(retryKey);
    if (toldBefore)
    {
        // Said when it first failed; until it can be made it is only tried
        // again, less and less often.
        log.warning("FS Create Folder failed again (" + std::to_string(m_retries.failures(retryKey)) +
                    " times in a row, next try in " +
                    std::to_string(m_retries.pauseAfter(m_retries.failures(retryKey))) +
                    " s); what lies below it waits: " + record.getFullPath() + " " + error);
        addActivity(FSActivity::TypeUploadError, folderWaitsEntry(record.getFullPath()), record.getLocalFullPath(),
                    record.getFriendlyName());
        return false;
    }
    log.error("FS Create Folder FAILED: " + record.getFullPath() + " Trying to create " + record.getName() +
              " on path " + parent);
    const std::string code = FailedRemoteCreateErrorCode().getCode();
    reportError("Error: " + code + " " + record.getFullPath() + " " + error +
                    " .verify that you are able to create a folder using a webbrowser",
                record.getLocalFullPath(), record.getFriendlyName(), FSActivity::TypeUploadError, true);
    uiPostEvent(4, code + " : " + record.getLocalFullPath(), 2, false);
    return false;
}

} // namespace Sync
} // namespace Varmel
