// Step 4 of the server-to-local half ("EndSync"): the folder's delta is
// merged into its records with the remote-wins rule and carried out in the
// sync folder (deletions, folders, files or conflict copies by the conflict
// policy), then the records and the folder's new status set are saved and the
// folder's part of the cache is removed. Whatever stops the step before its
// end leaves the records and the status set as they were, so the next poll
// fetches the same changes again. An item that cannot be placed (a folder
// the user made read-only) costs only itself: it is held as a download that
// failed is, its download stays in the cache, and it is tried again after a
// pause that grows while it keeps failing.
#include "worker/FSWorker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <set>
#include <vector>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <Poco/Timestamp.h>
#include "core/DataSyncManager.h"
#include "core/DataSyncStats.h"
#include "core/DataSyncStatusSet.h"
#include "core/DataSyncStore.h"
#include "core/Exception.h"
#include "core/QuellstorDefs.h"
#include "core/RemoteWinsSyncStrategy.h"
#include "core/Util.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "store/CloudPath.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/LocalFileReplacer.h"
#include "worker/LocalFileState.h"
#include "worker/LocalPathGuard.h"
#include "worker/RecordOrder.h"
#include "worker/ReplaceFileSystem.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const FUNCTION = "doEndSync";
// A merge that fails this many times in a row is reported to the user.
const int MERGE_FAILURES_REPORTED = 3;
const char* const SERVER_RESOLVED = "Resolved conflict using server file version (as per user configuration) for ";
const char* const LOCAL_RESOLVED = "Resolved conflict using local file version (as per user configuration) for ";

void removeQuietly(const std::string& path)
{
    try
    {
        Poco::File(path).remove(false);
    }
    catch (...)
    {
    }
}

bool isAsciiText(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::string seconds(const Poco::Stopwatch& watch)
{
    return std::to_string(watch.elapsedSeconds());
}

std::string milliseconds(const Poco::Stopwatch& watch)
{
    return std::to_string(watch.elapsed() / 1000);
}

// True only for a folder that could be read whole and holds folders at
// most, at any depth, none of them a link; those folders go to folders.
bool holdsNoFile(const std::string& path, std::set<std::string>& folders)
{
    DIR* folder = ::opendir(path.c_str());
    if (!folder)
        return false;
    bool none = true;
    std::vector<std::string> below;
    while (const dirent* entry = ::readdir(folder))
    {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string inside = path + "/" + entry->d_name;
        struct stat status;
        const bool isFolder = entry->d_type == DT_DIR ||
                              (entry->d_type == DT_UNKNOWN && ::lstat(inside.c_str(), &status) == 0 &&
                               S_ISDIR(status.st_mode));
        if (!isFolder)
        {
            none = false;
            break;
        }
        below.push_back(inside);
    }
    ::closedir(folder);
    for (std::size_t i = 0; none && i < below.size(); ++i)
    {
        folders.insert(below[i]);
        none = holdsNoFile(below[i], folders);
    }
    return none;
}

// Removes what lies at path, a folder with everything below it, except the
// files to keep and the folders that lead to them; links are removed, never
// followed. Whether nothing is left.
bool removeAllBut(const std::string& path, const std::set<std::string>& keep)
{
    if (keep.count(path))
        return false;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(path.c_str()) == 0;
    bool empty = true;
    for (const std::string& name : listedNames(path))
        empty = removeAllBut(path + "/" + name, keep) && empty;
    return empty && ::rmdir(path.c_str()) == 0;
}

// Makes the folder and the missing folders above it; false, with the errno
// value, when one of them could not be made.
bool makeFolders(ReplaceFileSystem& fileSystem, const std::string& path, int& error)
{
    if (fileSystem.makeFolder(path, error) || error == EEXIST)
        return true;
    const std::string::size_type slash = path.rfind('/');
    if (error != ENOENT || slash == std::string::npos || slash == 0)
        return false;
    return makeFolders(fileSystem, path.substr(0, slash), error) &&
           (fileSystem.makeFolder(path, error) || error == EEXIST);
}

} // namespace

bool FSWorker::doEndSync(const std::string& folder)
{
    Poco::Logger& log = syncLog();
    log.trace(">>>> STEP 4. EndSync " + folder);
    Poco::Stopwatch watch;
    watch.start();
    const FolderListingCache::Pass listingPass(m_listings);
    const LocalPathGuard::Verified::Pass guardPass(m_verifiedFolders);
    struct ForgottenChanges
    {
        FSWorker& worker;
        ~ForgottenChanges() { worker.dropForgottenChanges(); }
    } forgottenChanges{*this};
    const ActivityFlush activityFlush{*this};
    m_placedFolders.clear();
    m_placedFiles.clear();
    m_heldPlacements.clear();
    m_stepCatchingUp = m_catchingUp.count(folder) != 0;
    // Nothing is added to the download cache while the changes are applied:
    // when it holds no file now, no record has a copy there to remove, and
    // only the folders it holds can stand at a record's cache path.
    struct EmptyCache
    {
        bool& flag;
        std::set<std::string>& folders;
        EmptyCache(bool& f, std::set<std::string>& held, const std::string& cache) : flag(f), folders(held)
        {
            folders.clear();
            flag = holdsNoFile(cache, folders);
        }
        ~EmptyCache()
        {
            flag = false;
            folders.clear();
        }
    } emptyCache{m_cacheHoldsNothing, m_cacheFolders, cacheFolder()};
    try
    {
        // Records that cannot be placed inside the sync folder now stay out
        // of the merge and wait, so the store never claims an item it does
        // not hold.
        holdRecordsWithoutAPlace();
        DataSync::DataSyncStore store;
        m_syncDB->getDataStore(folder, m_hostName, store);
        log.trace("EndSync: Loaded DataStore took " + milliseconds(watch) + " msecs");
        watch.restart();

        int changed = 0;
        int conflicts = 0;
        int removed = 0;
        int uploaded = 0;
        {
            Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
            uploaded = static_cast<int>(m_uploadedList.size());
        }

        DataSync::RemoteWinsSyncStrategy strategy;
        const DataSync::DataSyncStatusSet expected(m_localStatus);
        const DataSync::DataSyncStatusSet remote(m_remoteStatus);
        DataSync::DataSyncManager manager;
        DataSync::DataSyncStats statistics;
        DataSync::DataSyncManager::RecordList delta(m_deltaList.begin(), m_deltaList.end());
        if (!manager.applyDeltaRecordSet(store, expected, remote, m_remotePeer, strategy, delta, statistics))
        {
            // Nothing of this delta is applied, so the stored status set stays
            // where it was. The folder is asked again after a pause that grows
            // while the merge keeps failing; a few failures in a row are an
            // error the user is told of, once.
            const std::string code = ApplyDeltaFailErrorCode().getCode();
            const int failures = m_retries.failed(mergeRetryKey(folder), m_services.clock->now());
            const std::string pause = std::to_string(m_retries.pauseAfter(failures));
            if (failures == MERGE_FAILURES_REPORTED)
            {
                log.error(code + " Failed to apply DeltaRecord Set, Potential Conflict: " + folder + " (" +
                          std::to_string(failures) + " times in a row, next try in " + pause + " s)");
                reportError(code + " ", folder, "", FSActivity::TypeSyncError, true);
            }
            else
                log.warning(code + " Failed to apply DeltaRecord Set, Potential Conflict: " + folder + " (" +
                            std::to_string(failures) + " times in a row, next try in " + pause + " s)");
            m_pollInterval = backOffInterval(4);
            // What the delta brings must not be removed on the server by a
            // local removal while it waits.
            std::vector<std::string> unmerged;
            for (const auto& entry : m_deltaList)
            {
                FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(entry.get());
                if (record && record->deleted != 1)
                    unmerged.push_back(FSSyncDB::convertToLinuxPath(record->getFullPath()));
            }
            m_waiting.mergeWaits(folder, unmerged);
            m_deltaList.clear();
            m_noAccessPaths.clear();
            return false;
        }

        m_retries.succeeded(mergeRetryKey(folder));
        m_waiting.merged(folder);
        noteRemovalsMeetingThePass();
        sortDeepestFirst(m_deltaList);
        doEndSyncDeleteFiles(removed);
        log.trace("EndSync: Finished End Sync " + seconds(watch) + " secs");
        watch.restart();
        uiPostEvent(10, "Processing Changes", static_cast<int>(m_deltaList.size()), false);

        // One conflict policy for the whole step, not a query per file.
        std::string policy = m_syncDB->getConfigValue(Quellstor::CONFIG_RECORD, "alwaysresolveconflictwith", "");
        if (!policy.empty() && policy != "server" && policy != "local")
        {
            // A value mistyped or from a newer version must not drop either
            // side's version: both are kept, as without a policy.
            log.warning("Unknown conflict policy \"" + policy +
                        "\" (alwaysresolveconflictwith): keeping the server's version as a conflict copy");
            policy.clear();
        }
        // Only the scan marks a change as a rename, and this step only takes
        // changes out of the list: with no rename in it now, no record of the
        // step waits for one, and none is looked for record by record (a walk
        // of the whole list for each, the square of a large pass).
        const bool renamesToSend =
            std::any_of(m_sendList.begin(), m_sendList.end(), [](const DataSync::DataSyncRecordPtr& change) {
                const FSSyncRecord* pending = dynamic_cast<const FSSyncRecord*>(change.get());
                return pending && pending->renamed == 1;
            });
        std::string localPath;
        std::string cacheFile;
        for (std::size_t i = 0; i < m_deltaList.size(); ++i)
        {
            if (m_stop)
                return false;
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(m_deltaList[i].get());
            if (!record)
                continue;
            if (log.trace())
                log.trace("ES: Processing  " + std::to_string(i) + " " + record->getLocalFullPath());
            putSyncStatus("Processing: (" + std::to_string(i + 1) + "/" + std::to_string(m_deltaList.size()) + ") " +
                          record->getName());
            uiPostEvent(11, "", static_cast<int>(i + 1), false);
            if (record->getFlags() == "SKIP")
                continue;
            if (record->deleted == 1)
            {
                // Gone from the server: so is a mix this client's upload made there.
                m_mixes.ended(FSSyncDB::convertToLinuxPath(record->getFullPath()));
                continue;
            }
            // Checked with every record at the step's start; each write,
            // move or removal below checks its own path again right before.
            pathsOf(*record, localPath, cacheFile);
            const std::string serverPath = FSSyncDB::convertToLinuxPath(record->getFullPath());
            const std::string retryKey = placeRetryKey(serverPath);
            // An item that waited and went along with a rename this client
            // sent is the server's newer version, not this client's rename.
            const bool renamed = inRenamedList(record->getFullPath()) && m_waiting.beforeRename(serverPath).empty() &&
                                 ownRenamedItem(*record);
            if (!renamed && renamesToSend && renamedHereOrAbove(serverPath))
            {
                log.debug("Placing waits, it or a folder above it was renamed here and the rename is not sent "
                          "yet: " + record->getLocalFullPath());
                holdPlacement(*record, cacheFile, store);
                continue;
            }
            // What this client just sent is in place already (asked last:
            // placings rarely wait, and every record of a pass comes here).
            if (!renamed && placementWaits(serverPath) && !sentThisVersion(*record))
            {
                log.debug("Placing waits for its next try at " +
                          Poco::DateTimeFormatter::format(m_retries.nextTry(retryKey),
                                                          Poco::DateTimeFormat::SORTABLE_FORMAT) +
                          " UTC: " + record->getLocalFullPath());
                holdPlacement(*record, cacheFile, store);
                continue;
            }
            // Pieces of this client's cut upload may be in it: it waits for
            // that upload's look, and the record stays what is in place.
            if (!renamed && heldOverOwnCutPieces(*record, localPath, cacheFile))
            {
                store.getDirtyRecords().erase(record->id);
                continue;
            }
            PlacementReport report;
            bool placed = false;
            {
                struct Capture
                {
                    std::atomic<PlacementReport*>& target;
                    Capture(std::atomic<PlacementReport*>& t, PlacementReport& into) : target(t) { target = &into; }
                    ~Capture() { target = nullptr; }
                } capture(m_placementReport, report);
                placed = record->getType() == 0
                             ? applyFolderRecord(*record, localPath, renamed)
                             : applyFileRecord(*record, localPath, cacheFile, i, renamed, policy, changed, conflicts);
            }
            if (!placed)
            {
                placementFailed(*record, cacheFile, report, store);
                continue;
            }
            m_retries.succeeded(retryKey);
            // Said in passing by an item that was placed all the same.
            if (report.failed)
                reportError(report.message, report.path, report.friendly, report.type, report.notify);
        }

        if (changed > 0 || conflicts > 0 || removed > 0 || uploaded > 0)
        {
            std::string summary;
            if (changed != 0)
                summary += std::to_string(changed) + " changed ";
            if (conflicts != 0)
                summary += std::to_string(conflicts) + " conflicts ";
            if (removed > 0)
                summary += std::to_string(removed) + " removed ";
            if (uploaded > 0)
                summary += std::to_string(uploaded) + " uploaded ";
            uiPostEvent(4, summary, 0, false);
            uiPostEvent(15, summary, 4, false);
        }
        if (setting("skippedfilesnotification") == "1" && m_syncDB && m_syncDB->getIgnoredFileCount(false) > 0)
            uiPostEvent(4, "Some files were ignored by Sync. Please check Activity Log for details", 0, false);
        if (m_stop)
            return false;
        log.trace("EndSync: Finished Processing " + seconds(watch) + " secs");
        watch.restart();

        if (!syncPlacedFolders() || !placedFilesStayed(folder, store))
            return false;
        // The records and the status set go in one transaction; a save that
        // fails leaves both as they were, so the changes come again.
        if (m_keepStatusSet)
        {
            // A held file would not come again past the new status set.
            std::string kept;
            m_syncDB->getStatusSet(folder, kept);
            store.getSyncStatusSet() = DataSync::DataSyncStatusSet(kept);
            log.debug("EndSync: the status set of " + folder + " stays for the files held for a later pass");
        }
        else
            store.getSyncStatusSet() = remote;
        int count = 0;
        const bool renameLogic = !m_settings.empty() && m_settings.front() &&
                                 m_settings.front()->count("usenewrenamelogic") != 0 &&
                                 setting("usenewrenamelogic") == "1";
        if (!m_syncDB->saveDataStore(folder, store, count, *m_cancelEvent, m_syncRoot, renameLogic))
        {
            reportError(EndSyncFailureErrorCode().getCode() + " : the changes could not be saved", "", "",
                        FSActivity::TypeSyncError, true);
            return false;
        }
        if (!m_keepStatusSet)
            m_syncDB->setStatusSet(folder, m_remoteStatus);
        if (!m_keepStatusSet && m_remoteStatus == m_remoteFullStatusSet)
            m_catchingUp.erase(folder);
        log.trace("EndSync: Finished Save DataStore " + milliseconds(watch) + " msecs");

        // The report of a file still held stays until it arrives.
        if (m_heldInStep == 0)
            m_syncDB->activityDeleteAllErrors(FSActivity::TypeSyncError);
        m_deltaList.clear();
        m_noAccessPaths.clear();

        const std::string localFolder = CloudPath::translateToLocalPath(
            setting(Quellstor::PROFILE_KEY), folder, setting(Quellstor::NETWORKFOLDER_NAME_KEY), m_teamFolderName,
            m_teamFolderAccount, true);
        const std::string cachePath = localFolder.empty() ? cacheFolder() : cacheFolder() + "/" + localFolder;
        try
        {
            m_listings.changed(cachePath);
            if (m_heldPlacements.empty())
                Poco::File(cachePath).remove(true);
            else
                removeAllBut(cachePath, m_heldPlacements);
        }
        catch (...)
        {
            log.debug("Ignoring Failure Removing Local Cache Path after Sync: " + cachePath);
        }
        uiPostEvent(16, "", 0, false);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        log.error(std::string(FUNCTION) + "Poco Exception caught : " + e.displayText() + " " + e.message());
        reportError(EndSyncFailureErrorCode().getCode() + " : " + e.displayText(), "", "", FSActivity::TypeSyncError,
                    true);
    }
    catch (const Varmel::Exception& e)
    {
        log.error(std::string(FUNCTION) + "Exception caught : " + e.message());
        reportError(EndSyncFailureErrorCode().getCode() + " : " + e.message(), "", "", FSActivity::TypeSyncError,
                    true);
    }
    catch (...)
    {
        log.error(std::string(FUNCTION) + "Unknown Exception caught : ");
        reportError(EndSyncFailureErrorCode().getCode() + " : Unknown Exception ", "", "", FSActivity::TypeSyncError,
                    true);
    }
    // A failure that repeats must not keep the continuation rounds asking the
    // server again and again: the step counts as failed.
    m_authenticated = false;
    return false;
}

bool FSWorker::applyFolderRecord(FSSyncRecord& record, const std::string& localPath, bool renamed)
{
    Poco::Logger& log = syncLog();
    const std::string serverPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    bool uploadedNow = false;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
        uploadedNow = m_uploadedList.count(serverPath) != 0;
    }
    if (uploadedNow || renamed)
        log.debug("Folder Recently Uploaded: Skip Creating local Folder " + record.getLocalFullPath());
    else if (sentFolderRemovedAbove(record))
        log.debug("Folder Removed Since Upload: Skip Creating local Folder " + record.getLocalFullPath());
    else if (!processDirectoryRecord(record, localPath))
        return false;
    else
        notePlacedBelowRemoved(record.getLocalFullPath());
    m_mixes.ended(serverPath);
    Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
    m_uploadedList.erase(serverPath);
    m_sentVersions.erase(serverPath);
    return true;
}

std::string FSWorker::placeRetryKey(const std::string& serverPath)
{
    return "place " + serverPath;
}

void FSWorker::placementFailed(FSSyncRecord& record, const std::string& cacheFile, const PlacementReport& report,
                               DataSync::DataSyncStore& store)
{
    PlacementReport said = report;
    if (!said.failed)
        said = PlacementReport{true, FailedCopyFileErrorCode().getCode() + " : not placed", record.getLocalFullPath(),
                               record.getFriendlyName(), FSActivity::TypeSyncError, true};
    const std::string retryKey = placeRetryKey(FSSyncDB::convertToLinuxPath(record.getFullPath()));
    const int failures = m_retries.failed(retryKey, m_services.clock->now());
    if (failures == 1)
    {
        reportError(said.message, said.path, said.friendly, said.type, said.notify);
    }
    else
    {
        // Reported when it first failed; until it works it is only tried
        // again, less and less often.
        syncLog().error(said.message + " (" + std::to_string(failures) + " times in a row, next try in " +
                        std::to_string(m_retries.pauseAfter(failures)) + " s) Path: " + said.path);
    }
    holdPlacement(record, cacheFile, store);
}

void FSWorker::holdPlacement(FSSyncRecord& record, const std::string& cacheFile, DataSync::DataSyncStore& store)
{
    // What is saved for the item stays what is in place, so the scan finds
    // nothing to send and nothing is taken for synced.
    store.getDirtyRecords().erase(record.id);
    keepWaiting(FSSyncDB::convertToLinuxPath(record.getFullPath()));
    ++m_heldInStep;
    m_heldPlacements.insert(cacheFile);
}

bool FSWorker::applyFileRecord(FSSyncRecord& record, const std::string& recordPath, const std::string& cacheFile,
                               std::size_t index, bool renamed, const std::string& policy, int& changed,
                               int& conflicts)
{
    std::string localPath = recordPath;
    Poco::Logger& log = syncLog();
    const std::string& relative = record.getLocalFullPath();
    const std::string serverPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    // The version this client's upload made of other bytes than it sent, as
    // the download step told it: nobody's text. Any other version at the
    // path is the server's now, in its place.
    if (m_mixes.cameAs(serverPath, KnownVersion::ofRecord(record)))
    {
        keepLocalOverOwnMix(record, cacheFile);
        return true;
    }
    m_mixes.ended(serverPath);
    // Only the version this client sent is its own upload coming back:
    // another one was sent over it right after, and is a change like any
    // other (a conflict with the local file, which the server no longer has).
    bool overtaken = false;
    SentVersion sent;
    const bool sentHere = sentThisVersion(record, &overtaken, &sent);
    if (overtaken)
        log.information("FS The server's version of " + relative +
                        " is another than the one this client just sent: taken as a change made after the upload");
    // A file just sent needs no folder here: one the user removed since the
    // upload would otherwise come back, empty, and go to the server again.
    if (sentHere || renamed)
    {
        log.debug("FS Recently Updated: Skip Creating Conflict File " + relative);
        // The server's version is this client's text: a later one that
        // crosses it does not replace it unseen, also after a restart.
        record.setSentAt(sentHere ? sent.confirmed : 0);
        removeCacheFile(cacheFile);
        // The version sent is the one the upload read, which the scan found
        // unless a save landed in between.
        Poco::Int64 scanned = 0;
        Poco::Int64 scannedNs = FSSyncRecord::NO_LOCAL_TIME;
        bool pending = false;
        forgetLocalChange(serverPath, &scanned, &pending, &scannedNs);
        if (sentHere && sent.localNs != FSSyncRecord::NO_LOCAL_TIME)
            updateObjectProps(localPath, record, &sent.localModified, sent.localNs);
        else
            updateObjectProps(localPath, record, pending ? &scanned : nullptr, scannedNs);
        // The checksum of the own text, kept with it: a later version of its
        // size and second is told from it by its bytes.
        if (sentHere && sent.version.digest.known())
            record.setFileCRC(sent.version.digest.crc32);
        return true;
    }
    const std::string parentFolder =
        record.getParent().empty() ? m_syncRoot : m_syncRoot + "/" + record.getLocalParent();
    if (!createFilePathIfNeeded(parentFolder))
        return false;

    LocalFileState present = LocalFileState::of(localPath);
    // The file may lie there under another Unicode spelling of its name (the
    // user renamed it so): that file is the record's, not a second one.
    if (!present.exists && !isAsciiText(relative))
    {
        localPath = diskPathOf(relative);
        present = LocalFileState::of(localPath);
    }
    // A local folder where the server has a file makes way for it (kept
    // aside under a conflict name when it holds the user's changes).
    if (present.folder && !present.link)
    {
        if (!makeWayForServerItem(localPath))
            return false;
        present = LocalFileState::of(localPath);
    }
    bool same = false;
    Poco::Int64 ownSince = 0;
    const bool conflicted = isConflictedFile(record, localPath, present, same, &ownSince);
    // Another machine's upload landed right over the one this client sent,
    // before this client saw its own come back: the two crossed.
    if (conflicted && overtaken && m_conflictReason == CHANGED_ON_BOTH_SIDES &&
        crossedOwnUpload(record, sent, localPath))
        m_conflictReason = UPLOADS_CROSSED;
    // The server's version is the local file's content: when that is this
    // client's own text, so is the version.
    record.setSentAt(same ? ownSince : 0);
    const bool addActivity = m_deltaList.size() - index <= 1999;
    const bool advanced = AttributeManager::advancedSizeChecks(m_settings);
    const bool skipAdvanced = m_skipDownloadsForAdvancedChecks == "1";
    std::string message;
    bool cleanUp = true;

    Poco::Int64 placedNs = FSSyncRecord::NO_LOCAL_TIME;
    if (!conflicted || (!same && policy == "server") || (same && advanced && !skipAdvanced &&
                                                          (policy == "server" || policy.empty())))
    {
        if (!copyToFile(record, localPath, addActivity, &placedNs))
            return false;
        const Poco::Int64 placed = record.getModified();
        updateObjectProps(localPath, record, &placed, placedNs);
        ++changed;
        if (conflicted && policy == "server")
            message = SERVER_RESOLVED;
    }
    else if (!same && policy.empty())
    {
        cleanUp = false;
        if (record.getFlags() == "READONLY")
        {
            // Read-only on the server: its version takes the place, and the
            // local one is kept beside it.
            if (keepLocalVersionAsConflictCopy(record, localPath).empty() ||
                !copyToFile(record, localPath, false, &placedNs))
                return false;
            const Poco::Int64 placed = record.getModified();
            updateObjectProps(localPath, record, &placed, placedNs);
        }
        else if (resentHeldVersion(record))
        {
            // No other text to keep beside the local one.
            log.information("FS The server sent its version of " + relative +
                            " again, the one this client has: the local file stays a change not yet sent");
            removeCacheFile(cacheFile);
        }
        else
        {
            storeOwnTextAsUnsent(record, localPath);
            if (!copyToConflictFile(record, localPath))
                return false;
            ++conflicts;
            // The record holds the server's version, which lies in the copy
            // and which the local file is not: its check values name the
            // moment that version was taken in, so that a later scan finds
            // the user's text changed (whatever its size) and sends it once
            // the copy is gone, dated no earlier than that moment: the user
            // saw the server's version and kept this text, and the client
            // that made that version is to take it.
            checkValuesAtNow(record);
        }
    }
    else if (same && (!advanced || skipAdvanced))
    {
        log.trace("FS : Skipping copy from cache, but updating object props because file already exists in sync "
                  "folder. " +
                  relative);
        removeCacheFile(cacheFile);
        // The server's version is in place with the time it had when it was
        // compared: a write since then is not taken for it.
        updateObjectProps(localPath, record, &present.modified, present.modifiedNs);
    }
    else
    {
        // "local", or a file already in place.
        updateObjectProps(localPath, record);
        ++changed;
        if (policy == "local")
            message = LOCAL_RESOLVED;
    }

    if (!message.empty())
    {
        const std::string text = message + relative + "\n";
        log.debug(text);
        uiPostEvent(4, text, 0, false);
    }
    if (cleanUp)
        forgetLocalChange(serverPath);
    return true;
}

void FSWorker::removeCacheFile(const std::string& cacheFile)
{
    if (m_cacheHoldsNothing && m_cacheFolders.count(cacheFile) == 0)
        return;
    // Most records of a pass have no cache copy (every file just uploaded):
    // one lstat says so, without the guard's walk up the cache folders and a
    // removal that fails. Nothing is removed on that answer.
    struct stat status;
    if (::lstat(cacheFile.c_str(), &status) != 0 && errno == ENOENT)
        return;
    if (!m_verifiedFolders.isInside(cacheFolder(), cacheFile))
    {
        syncLog().error("Refusing to remove a file outside the download cache: " + cacheFile);
        return;
    }
    m_listings.changed(cacheFile);
    removeQuietly(cacheFile);
}

void FSWorker::forgetLocalChange(const std::string& serverPath, Poco::Int64* modified, bool* forgotten,
                                 Poco::Int64* modifiedNs)
{
    if (forgotten)
        *forgotten = false;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
        m_uploadedList.erase(serverPath);
        m_sentVersions.erase(serverPath);
    }
    // One look-up per record instead of a walk of the whole list: a pass
    // over many files would otherwise take the square of their number. The
    // paths are compared in NFC form: a new local file whose name the disk
    // spells in another form than the server is the server's file all the
    // same, and must not go up as a second one beside it.
    if (!m_sendListIndexed)
    {
        m_sendListIndex.clear();
        for (std::size_t i = m_sendList.size(); i-- > 0;)
        {
            FSSyncRecord* pending = dynamic_cast<FSSyncRecord*>(m_sendList[i].get());
            if (pending)
                m_sendListIndex[nfcForm(pending->getFullPath())].push_back(i);
        }
        m_sendListIndexed = true;
    }
    const std::string key = nfcForm(serverPath);
    auto found = m_sendListIndex.find(key);
    if (found == m_sendListIndex.end())
        return;
    const std::size_t position = found->second.back();
    found->second.pop_back();
    if (found->second.empty())
        m_sendListIndex.erase(found);
    FSSyncRecord* pending =
        position < m_sendList.size() ? dynamic_cast<FSSyncRecord*>(m_sendList[position].get()) : nullptr;
    if (pending && nfcForm(pending->getFullPath()) == key)
    {
        if (modified)
            *modified = pending->getModified();
        if (modifiedNs)
            *modifiedNs = pending->getLocalModNs();
        if (forgotten)
            *forgotten = true;
        m_sendList[position].reset();
        return;
    }
    // The list changed behind the index: read it again.
    dropForgottenChanges();
    forgetLocalChange(serverPath, modified, forgotten, modifiedNs);
}

void FSWorker::dropForgottenChanges()
{
    if (!m_sendListIndexed)
        return;
    m_sendList.erase(std::remove(m_sendList.begin(), m_sendList.end(), nullptr), m_sendList.end());
    m_sendListIndex.clear();
    m_sendListIndexed = false;
}

bool FSWorker::copyToFile(FSSyncRecord& record, const std::string& localPath, bool addActivity, Poco::Int64* placedNs)
{
    Poco::Logger& log = syncLog();
    const std::string& relative = record.getLocalFullPath();
    const std::string cacheFile = cacheFolder() + "/" + relative;
    const std::string code = FailedCopyFileErrorCode().getCode();
    std::string why;
    bool moved = false;
    m_listings.replaced(localPath);
    m_listings.changed(cacheFile);
    if (!m_verifiedFolders.isInside(m_syncRoot, localPath) || !m_verifiedFolders.isInside(cacheFolder(), cacheFile))
        why = "outside the sync folder";
    else if (!downloadedToCache(record))
    {
        // Found in place when the downloads were fetched, and gone since:
        // the user removed it meanwhile. A version this client had stored
        // was shown here: that removal is the scan's to send. Any other was
        // put there by a pass that was not stored, and is placed again.
        if (!LocalFileState::of(localPath).exists)
        {
            const FSSyncRecordPtr stored = liveRecord(record.getFullPath());
            if (!stored || stored->updateVersion != record.updateVersion || stored->updatePeer != record.updatePeer)
                m_placedFiles.push_back(&record);
            return true;
        }
        why = "the download of this version is not in the cache";
    }
    else if (LocalFileReplacer::moveOver(cacheFile, localPath,
                                         AttributeManager::getUTCTimestamp(record.getModified()), why, moved,
                                         *m_services.replaceFileSystem, takeSyncedDownload(cacheFile), placedNs))
        why.clear();
    if (!why.empty())
    {
        reportError(code + " : " + why, relative, "", FSActivity::TypeSyncError, true);
        return false;
    }
    if (log.trace())
        log.trace("FS :copying To " + relative + " OK ");
    try
    {
        // A download renamed into place has left the cache already.
        if (!moved)
            Poco::File(cacheFile).remove(false);
    }
    catch (const Poco::Exception& e)
    {
        log.error("FS Poco Exception:" + e.displayText() + " Error deleting " + cacheFile);
    }
    catch (...)
    {
        log.error("FS Unknown Exception deleting " + cacheFile);
    }
    // A write dated before this moment that lands right after it crossed it.
    const Poco::Int64 placedAt = m_services.fileClock->now().epochMicroseconds() * 1000;
    record.setPlacedAt(placedAt);
    m_recentPlacements.placed(record.getFullPath(), localPath, placedAt, record.getModified());
    m_placedFolders.insert(localPath.substr(0, localPath.rfind('/')));
    m_placedFiles.push_back(&record);
    notePlacedBelowRemoved(relative);
    if (addActivity)
        queueActivity(FSActivity::TypeDownload,
                          record.getName() + " (" + Util::readableFileSize(static_cast<long>(record.getSize()), 2) +
                              ")",
                          relative, record.getFriendlyName());
    return true;
}

bool FSWorker::takeSyncedDownload(const std::string& cacheFile)
{
    return m_syncedDownloads.take(cacheFile);
}

void FSWorker::updateObjectProps(const std::string& localPath, FSSyncRecord& record, const Poco::Int64* versionTime,
                                 Poco::Int64 versionNs)
{
    // The local file's time is kept under every setting: the scan's quick
    // check compares with it, so that a file in step with the server never
    // looks changed, whatever time the server gave its version. Kept to the
    // nanosecond as well, so that an edit in the same second is told from it.
    if (versionTime)
    {
        record.setFileModTime(AttributeManager::getUTCTimeStrFromUTCTimestamp(*versionTime));
        record.setLocalModNs(versionNs);
    }
    else
    {
        const LocalFileState state = LocalFileState::of(localPath);
        if (state.exists)
        {
            record.setFileModTime(AttributeManager::getUTCTimeStrFromUTCTimestamp(state.modified));
            record.setLocalModNs(state.modifiedNs);
        }
    }
    if (setting("checkcrc") == "1")
    {
        std::string crc;
        if (Util::getFileCRC(localPath, crc, 0, static_cast<long>(record.getSize()), nullptr))
            record.setFileCRC(crc);
    }
}

bool FSWorker::sentFolderRemovedAbove(FSSyncRecord& record)
{
    // The server path and the local path of a folder end in the same names;
    // they are cut back together, one folder at a time.
    std::string server = FSSyncDB::convertToLinuxPath(record.getParent());
    std::string local = record.getLocalParent();
    while (!server.empty() && !local.empty())
    {
        bool sent = false;
        {
            Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
            sent = m_uploadedList.count(server) != 0;
        }
        if (sent && !LocalFileState::of(m_syncRoot + "/" + local).exists)
            return true;
        const std::string::size_type serverSlash = server.rfind('/');
        const std::string::size_type localSlash = local.rfind('/');
        if (serverSlash == std::string::npos || localSlash == std::string::npos)
            break;
        server.erase(serverSlash);
        local.erase(localSlash);
    }
    return false;
}

bool FSWorker::createFilePathIfNeeded(const std::string& path)
{
    Poco::Logger& log = syncLog();
    std::string why = "cannot be made";
    try
    {
        // A folder this pass found inside, and still that very folder, has
        // folders all the way up: the walk below would find nothing to do.
        if (path != m_syncRoot && m_verifiedFolders.isKnownFolder(m_syncRoot, path))
        {
            if (!m_listings.exists(path))
                log.error("Case Sensitive Path Check Failed " + path);
            return true;
        }
        if (path != m_syncRoot && !m_verifiedFolders.isInside(m_syncRoot, path))
            throw Poco::PathSyntaxException("outside the sync folder", path);
        // A local file where the server has a folder, at the path or above
        // it, makes way for it (kept aside under a conflict name when it
        // holds the user's changes).
        for (std::string::size_type end = m_syncRoot.size(); end != std::string::npos && end < path.size();)
        {
            end = path.find('/', end + 1);
            const std::string step = path.substr(0, end);
            const LocalFileState state = LocalFileState::of(step);
            if (!state.exists)
                break;
            if (!state.folder && !state.link && !makeWayForServerItem(step))
                return false;
        }
        Poco::File folder(path);
        if (folder.exists())
        {
            if (!m_listings.exists(path))
                log.error("Case Sensitive Path Check Failed " + path);
            return true;
        }
        m_listings.createdWithParents(path);
        int error = 0;
        if (makeFolders(*m_services.replaceFileSystem, path, error) && folder.exists())
            return true;
        if (error != 0)
            why = std::strerror(error);
    }
    catch (const Poco::Exception& e)
    {
        why = e.displayText();
    }
    catch (...)
    {
    }
    reportError(FailedLocalCreateErrorCode().getCode() + " : " + why, path, "", FSActivity::TypeSyncError, true);
    return false;
}

bool FSWorker::processDirectoryRecord(FSSyncRecord& record, const std::string& localPath)
{
    if (createFilePathIfNeeded(localPath))
        return true;
    reportError(FailedLocalCreateErrorCode().getCode() + " : " + record.getLocalFullPath(), record.getFullPath(),
                record.getFriendlyName(), FSActivity::TypeSyncError, true);
    return false;
}

bool FSWorker::doHandleDeleted(::FSBrowserDataStore* browser, FSSyncRecord& record)
{
    Poco::Logger& log = syncLog();
    const std::string localPath = m_syncRoot + "/" + record.getLocalFullPath();
    if (record.getType() != 1)
    {
        const std::string target = record.getParent().empty() ? m_syncRoot : localPath;
        if (!createFilePathIfNeeded(target))
        {
            m_authenticated = false;
            return false;
        }
        log.trace("OK: Re-created deleted READONLY Folder: " + target);
        return true;
    }

    log.trace("RE-DOWNLOADING DELETED READONLY ITEM " + record.getFullPath());
    const std::string parentFolder =
        record.getParent().empty() ? m_syncRoot : m_syncRoot + "/" + record.getLocalParent();
    if (!createFilePathIfNeeded(parentFolder) || !browser)
    {
        m_authenticated = false;
        return false;
    }
    return fetchServerVersion(*browser, record, localPath, "Re-downloading deleted READONLY item");
}

} // namespace Sync
} // namespace Varmel
