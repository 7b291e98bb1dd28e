// Transfer jobs of the sync worker: starting them on the transfer pool,
// the job body, its completion handlers, the error report every phase uses,
// and the membership tests that keep a cycle from undoing its own changes.
//
// The body and the handlers run on job threads. Their server requests (lock
// queries, rechecks) go through the job's own connector, which only that job
// uses while it runs; the worker's connector stays with the worker thread.
#include "worker/FSWorker.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include "connector/BandwidthLimiter.h"
#include "connector/RequestAbort.h"
#include "connector/TransferHelpers.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "scan/AttributeManager.h"
#include "scan/DirChangeNotification.h"
#include "store/CloudPath.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalFileState.h"
#include "worker/LocalPathGuard.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"
#include "worker/VersionMatch.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

const std::string PERMISSIONS_HINT = ": verify storage and upload permissions";

// Entries of finished transfers written in one transaction: a few hundred
// bytes each, and a pass of up to this many transfers writes them all at
// once, after its transfers.
const std::size_t ACTIVITY_BATCH = 2048;

// Content, time and permissions of a finished download on disk: done on the
// job's thread, where the flushes of several jobs overlap, instead of one
// after another in the apply step. A file flushed is remembered in flushed.
void flushToDisk(const std::string& path, FlushedFiles& flushed)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::fsync(fd) == 0)
        flushed.add(fd);
    ::close(fd);
}

void dropPartialDownload(const std::string& path)
{
    try
    {
        Poco::File(path).remove(false);
    }
    catch (...)
    {
    }
}

// A download that did not complete never stays in the cache, where a later
// pass could take it for a finished one: unless kept, the file goes however
// its job ends, by a failure it reports or by an exception (a log line that
// could not be written, for one).
class PartialDownload
{
public:
    explicit PartialDownload(const std::string& path) : m_path(path) {}
    ~PartialDownload()
    {
        if (!m_kept)
            dropPartialDownload(m_path);
    }
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    void drop()
    {
        dropPartialDownload(m_path);
        m_kept = true;
    }
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

} // namespace

Poco::ActiveResult<ActiveThreadContext> FSWorker::startJob(const ActiveThreadContext& job)
{
    return m_simul(job);
}

void FSWorker::addActivity(FSActivity::Type type, const std::string& message, const std::string& path,
                           const std::string& friendly)
{
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, type, message, path, friendly));
    m_syncDB->activityAdd(entry);
}

void FSWorker::queueActivity(FSActivity::Type type, const std::string& message, const std::string& path,
                             const std::string& friendly)
{
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, type, message, path, friendly));
    std::vector<FSActivityPtr> full;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_pendingActivitiesMutex);
        m_pendingActivities.push_back(entry);
        if (m_pendingActivities.size() < ACTIVITY_BATCH)
            return;
        full.swap(m_pendingActivities);
    }
    m_syncDB->activityAddAll(full);
}

void FSWorker::flushActivities()
{
    std::vector<FSActivityPtr> waiting;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_pendingActivitiesMutex);
        waiting.swap(m_pendingActivities);
    }
    if (!waiting.empty() && m_syncDB)
        m_syncDB->activityAddAll(waiting);
}

bool FSWorker::lockedOnServer(Quellstor::QSConnector& connector, const std::string& path)
{
    RecordPtr info;
    if (!connector.getFileLockInfo(path, info) || !info)
        return false;
    const auto locked = info->find("locked");
    return locked != info->end() && locked->second == "1";
}

ActiveThreadContext FSWorker::simulImpl(const ActiveThreadContext& job)
{
    ActiveThreadContext result(job);
    result.result.clear();
    result.success = false;
    if (result.mode != 0 && result.mode != 1)
    {
        result.result = "Unknown Mode";
        return result;
    }
    if (!result.connector)
    {
        result.result = "Failed: the job has no connection";
        return result;
    }
    // A job that waited behind another one does not start once the worker is
    // stopping: the stop would otherwise wait for every transfer queued.
    if (result.queued && m_stop)
    {
        result.result = "Stopped";
        return result;
    }
    if (result.mode == 1)
        runDownload(result);
    else
        runUpload(result);
    return result;
}

void FSWorker::runDownload(ActiveThreadContext& job)
{
    FSSyncRecord& record = job.record;
    const std::string name = record.getName();
    // A version whose bytes this client may have comes down only when the
    // server's checksum names others.
    if (job.askFirst != ActiveThreadContext::AskFirst::No && !serverHoldsOtherBytes(job))
    {
        job.result.clear();
        job.success = true;
        return;
    }
    uiPostEvent(14, name, 0, false);

    // The job names the file by its server path; the request names its
    // folder and the file's name.
    // The cache path was checked when the job was given; a job that waited
    // behind another one on its slot checks it again before writing there.
    if (job.queued && !LocalPathGuard::isInside(cacheFolder(), job.localPath))
    {
        job.result = "outside the download cache";
        syncLog().error("Refusing to download to a file outside the download cache: " + job.localPath);
        downloadFailed(job);
        job.success = true;
        return;
    }
    const std::string::size_type slash = job.remotePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : job.remotePath.substr(0, slash);
    std::string error;
    PartialDownload partial(job.localPath);
    if (!job.connector->downloadFile(folder.empty() ? "/" : folder, name, job.localPath, error, "sync",
                                     m_cancelEvent.get(), -1, -1))
    {
        job.result = error;
        partial.drop();
        uiPostEvent(15, name, 2, false);
        if (cutByStop("Download", job.remotePath))
        {
            job.success = false;
            return;
        }
        downloadFailed(job);
        // A file the server cannot serve costs only itself (it is held for a
        // later pass); a refused session ends the pass and logs in again.
        job.success = !Quellstor::QSConnector::isSessionRefusal(error);
        return;
    }

    Poco::File file(job.localPath);
    const Poco::Int64 size = static_cast<Poco::Int64>(file.getSize());
    if (size != record.getSize())
    {
        syncLog().error("Download FAILED: " + name + " Bad File Size: Actual: " + std::to_string(size) +
                        " Expected: " + std::to_string(record.getSize()));
        job.result = "Size Mismatch";
        partial.drop();
        uiPostEvent(15, name, 2, false);
        downloadFailed(job);
        job.success = true;
        return;
    }
    AttributeManager::setAttributes(record.getAttribs(), file);
    AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record.getModified()), job.localPath);
    flushToDisk(job.localPath, m_syncedDownloads);
    Poco::Logger& log = syncLog();
    if (log.debug())
        log.debug("Download OK: " + name + "| UTC Mod: " +
                  AttributeManager::getUTCTimeStrFromUTCTimestamp(record.getModified()) + "| Local Mod: " +
                  AttributeManager::getLocalTimeStrFromUTCTimestamp(record.getModified()));
    partial.keep();
    job.result.clear();
    uiPostEvent(15, name, 0, false);
    m_retries.succeeded(job.remotePath);
    job.success = true;
}

void FSWorker::runUpload(ActiveThreadContext& job)
{
    // A file that cannot be read is no failure of the server or the login:
    // nothing is sent, and only this file waits. One that is gone ends its
    // upload as a missing file.
    int readError = 0;
    if (!m_services.replaceFileSystem->openForReading(job.localPath, readError) && readError != ENOENT &&
        readError != ENOTDIR)
    {
        uploadUnreadable(job, readError);
        return;
    }
    m_retries.succeeded(unreadableRetryKey(job.localPath));

    // The file goes up under its record's name, whatever Unicode form the
    // disk spells it in: one file locally stays one file on the server.
    const std::string name = job.record.getName();
    // A name with blanks at either end cannot be asked for by path.
    const std::string lockPath = Util::trim(name) == name ? job.remotePath + "/" + name : std::string();

    if (setting(Quellstor::CHECK_LOCKED_BEFORE_FILE_UPLOAD) == "1" && lockedOnServer(*job.connector, lockPath))
    {
        job.result = "The file : " + lockPath + " shall not be uploaded, since it is locked";
        uploadFailed(job);
        // The other files of the pass still go.
        job.success = true;
        return;
    }

    // The server stamps the new version with the file's size and time as
    // the upload finds them, which may be newer than the scan's.
    const LocalFileState sending = LocalFileState::of(job.localPath);
    if (sending.exists && !sending.folder)
    {
        job.record.setSize(sending.size);
        job.sentLocalModified = sending.modified;
        job.sentLocalNs = sending.modifiedNs;
        job.record.setModified(
            uploadDate(job, sending.modified, sending.modifiedNs, m_services.fileClock->now().utcTime()));
    }
    const std::string date = sending.exists && job.record.getModified() != sending.modified
                                 ? Quellstor::UtilGetUTCTimeStrFromUTCTimestamp(job.record.getModified())
                                 : std::string();
    // Right before the upload: not over a server version this client has not seen.
    std::string seen;
    if (!serverStillHasBase(job, seen))
    {
        // Another upload that cut this one landed meanwhile, say: its
        // version comes down beside the file.
        m_cutUploads.ended(job.localPath);
        serverChangedBeforeUpload(job, seen);
        return;
    }
    // Under an upload limit every file goes in pieces of at most one refill
    // of the limit, each taken from the budget before it is sent, so that the
    // server's version is compared again right before the piece that
    // completes it: another save that lands while the file waits for the
    // budget (a large file, or a small one behind other transfers) is not
    // replaced unseen.
    const long limit = job.connector->bandwidthLimiter().getBWLimitForUpload();
    const bool chunked = job.chunked || (limit > 0 && sending.exists);
    bool changedMeanwhile = false;
    const Quellstor::QSConnector::CompletionCheck beforeCompleting = [&](std::string& why) {
        if (serverStillHasBase(job, seen))
            return true;
        changedMeanwhile = true;
        why = "Failed: the server's version changed while the file was sent";
        return false;
    };
    const std::string recordName = job.record.getName();
    uiPostEvent(14, recordName, 1, false);
    const Poco::Timestamp sendStarted = m_services.clock->now();
    std::string error;
    const bool sent = chunked ? sendInPieces(job, date, name, beforeCompleting, error, seen, changedMeanwhile)
                              : job.connector->uploadFile(job.remotePath, job.localPath, error, "sync", -1,
                                                          job.remotePath + "/" + name, date);
    if (changedMeanwhile)
    {
        uiPostEvent(15, recordName, 1, false);
        m_cutUploads.ended(job.localPath);
        serverChangedBeforeUpload(job, seen);
        return;
    }
    if (sent)
    {
        job.result.clear();
        uiPostEvent(15, recordName, 0, false);
        uploadOK(job);
        job.success = true;
        return;
    }
    if (cutByStop("Upload", job.localPath))
    {
        job.result = error;
        uiPostEvent(15, recordName, 1, false);
        job.success = false;
        return;
    }
    // A refusal that names the quota is no cut: the file cannot go at all.
    if (chunked && job.connector->lastUploadCutAt() > 0 && error.find("quota") == std::string::npos)
    {
        job.result = error;
        uiPostEvent(15, recordName, 1, false);
        uploadCut(job, (m_services.clock->now() - sendStarted) / Poco::Timestamp::resolution());
        return;
    }
    if (Quellstor::QSConnector::isFileChangedDuringUpload(error))
    {
        job.result = error;
        uiPostEvent(15, recordName, 1, false);
        changedWhileSent(job);
        return;
    }
    Poco::Int64 size = 0;
    if (!regularFileSize(job.localPath, size))
    {
        // The file went away while it waited or while it was sent: only its
        // own upload ends, the other files of the pass still go.
        job.result = MissingFileForUploadErrorCode().getCode();
        uiPostEvent(15, recordName, 1, false);
        reportMissingUpload(job.record, job.localPath);
        ++m_missingUploads;
        job.success = true;
        return;
    }
    uiPostEvent(15, recordName, 1, false);
    if (!m_services.replaceFileSystem->openForReading(job.localPath, readError))
    {
        // It could be read when its upload began.
        uploadUnreadable(job, readError);
        return;
    }
    job.result = error;
    if (uploadFolderGone(job))
        return;
    uploadFailed(job);
    job.success = false;
}

bool FSWorker::uploadFolderGone(ActiveThreadContext& job)
{
    // Another machine renamed or removed the folder since this client's last
    // server pass. The next pass brings what became of it, and a scan then
    // finds the file again: the other files of the pass still go, and the
    // login is not in doubt.
    RecordPtr entry;
    if (job.connector->lookUpItem(job.remotePath, entry) != Quellstor::QSConnector::ItemState::Absent)
        return false;
    syncLog().warning("Upload of " + job.record.getLocalFullPath() + " waits: its folder " + job.remotePath +
                      " is no longer on the server (" + answerMessage(job.result) +
                      "); it is tried again once the next server pass has brought what became of the folder");
    ++m_folderGoneInPass;
    requestRescanAfterUploadFailure();
    job.success = true;
    return true;
}

void FSWorker::uploadCut(ActiveThreadContext& job, long long sentForSeconds)
{
    FSSyncRecord& record = job.record;
    const CutUploads::Cut cut =
        m_cutUploads.cut(job.localPath, m_services.clock->now(), sentForSeconds, job.connector->lastUploadCutAt());
    const std::string pause = std::to_string(cut.pauseSeconds);
    syncLog().warning("Upload of " + record.getLocalFullPath() + " was cut off by the server: it refused a piece at " +
                      std::to_string(job.connector->lastUploadCutAt()) + " bytes after taking in the ones before (" +
                      answerMessage(job.result) +
                      "), as it does when another upload of that file, from another machine, starts it anew. "
                      "The whole file goes again in " + pause + " s (" + std::to_string(cut.inARow) +
                      " cut(s) in a row), unless the server holds another version by then");
    if (cut.inARow == 1)
        addActivity(FSActivity::TypeUploadError,
                    UploadFailedErrorCode().getCode() + " cut off by the server (another upload of this file at "
                                                        "the same time?); sent again after a pause",
                    record.getLocalFullPath(), record.getFriendlyName());
    if (cut.tell)
        uiPostEvent(UPLOAD_CUT_EVENT, record.getLocalFullPath(), static_cast<int>(cut.pauseSeconds), false);
    // The login is not in doubt, and the other files of the pass still go.
    job.success = true;
}

bool FSWorker::stopping() const
{
    return m_stop || Quellstor::RequestAbort::aborted();
}

bool FSWorker::cutByStop(const std::string& transfer, const std::string& path)
{
    if (!stopping())
        return false;
    syncLog().information(transfer + " of " + path +
                          " stopped as the sync stops; it is tried again at the next start");
    return true;
}

void FSWorker::changedWhileSent(ActiveThreadContext& job)
{
    // Normal while a file is still being written (copied in, say): the
    // server kept nothing of it, the login is not in doubt, and the other
    // files of the pass still go.
    syncLog().information("Upload of " + job.localPath +
                          " waits: the file changed while it was sent; it goes once a scan finds it unchanged");
    ++m_changedWhileSent;
    requestRescanAfterUploadFailure();
    job.success = true;
}

void FSWorker::uploadOK(ActiveThreadContext& job)
{
    FSSyncRecord& record = job.record;
    m_cutUploads.ended(job.localPath);
    Poco::Logger& log = syncLog();
    if (log.debug())
        log.debug("FS Upload OK: " + job.localPath);
    queueActivity(FSActivity::TypeUpload,
                record.getName() + " (" + Util::readableFileSize(static_cast<long>(record.getSize()), 2) + ")",
                record.getLocalFullPath(), record.getFriendlyName());
    const std::string uploaded = FSSyncDB::convertToLinuxPath(record.getFullPath());
    // Landed over a mix an earlier send made, if any.
    m_mixes.ended(uploaded);
    Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
    m_uploadedList.insert(uploaded);
    // The clock of file times, which this is compared with.
    KeptSentVersion& sent = m_sentVersions[uploaded];
    sent = KeptSentVersion();
    sent.size = record.getSize();
    sent.modified = record.getModified();
    if (job.connector)
        sent.digest = job.connector->lastUploadDigest();
    sent.confirmed = m_services.fileClock->now().utcTime();
    sent.localModified = job.sentLocalModified;
    sent.localNs = job.sentLocalNs;
    uploadNoLongerHeld(job);
}

bool FSWorker::sentThisVersion(FSSyncRecord& record, bool* overtaken, SentVersion* sentVersion)
{
    if (overtaken)
        *overtaken = false;
    const std::string serverPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
    if (m_uploadedList.count(serverPath) == 0)
        return false;
    const auto kept = m_sentVersions.find(serverPath);
    if (record.getType() == 0)
        return kept == m_sentVersions.end();
    const SentVersion sent = kept == m_sentVersions.end() ? SentVersion() : kept->second.whole();
    if (sentVersion && kept != m_sentVersions.end())
        *sentVersion = sent;
    // What the server could not tell from the version sent is taken for it.
    if (kept != m_sentVersions.end() && sent.against(record) != VersionMatch::Verdict::Differs)
        return true;
    if (overtaken)
        *overtaken = true;
    return false;
}

FSWorker::EchoQuestion FSWorker::echoQuestion(FSSyncRecord& record)
{
    // Asked of every record of a pass, some twice: the version sent is
    // weighed where it is kept, once, as sentThisVersion weighs it.
    const std::string serverPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
        if (m_uploadedList.count(serverPath) == 0)
            return EchoQuestion::NotAnEcho;
        const auto found = m_sentVersions.find(serverPath);
        if (record.getType() == 0)
            return found == m_sentVersions.end() ? EchoQuestion::Taken : EchoQuestion::NotAnEcho;
        if (found == m_sentVersions.end())
            return EchoQuestion::NotAnEcho;
        const SentVersion sent = found->second.whole();
        const VersionMatch::Verdict verdict = sent.against(record);
        if (verdict == VersionMatch::Verdict::Differs)
            return EchoQuestion::NotAnEcho;
        // The server's version agrees with the one sent by size and second
        // alone: two saves of one size in one second cross so (a
        // one-character edit keeps the size), whatever their date (two
        // machines restoring one file from backups), and the server's
        // checksum of it tells the bytes sent from another's.
        if (!sent.version.digest.known() || sent.askedOf(record) || verdict != VersionMatch::Verdict::CannotTell)
            return EchoQuestion::Taken;
    }
    // Unless the delta shows that nobody else wrote it since.
    if (m_loneWriter.onlyChangeSincePosted(serverPath))
        return EchoQuestion::OnlyChangeSincePosted;
    if (m_loneWriter.madeByItsOnlyWrite(serverPath, record))
        return EchoQuestion::MadeByItsOnlyWrite;
    return EchoQuestion::Asked;
}

void FSWorker::uploadFailed(ActiveThreadContext& job)
{
    FSSyncRecord& record = job.record;
    const std::string& text = job.result;
    const std::string uploadFailedCode = UploadFailedErrorCode().getCode();

    const std::string activity =
        (!text.empty() && text.find("VQMX-") != std::string::npos ? text : uploadFailedCode) + PERMISSIONS_HINT;
    addActivity(FSActivity::TypeUploadError, activity, record.getLocalFullPath(), record.getFriendlyName());
    uiPostEvent(16, "", 0, false);

    Poco::Logger& log = syncLog();
    log.error(uploadFailedCode + " : " + job.localPath + " " + text);
    if (text.find("quota") != std::string::npos)
        uiPostEvent(4, UploadFailedQuotaErrorCode().getCode() + " Failed to upload file, Disk Quota Exceeded", 2,
                    false);
    else
        uiPostEvent(4, text + " : Error for \"" + record.getLocalFullPath() + "\"", 2, false);

    // The next server pass logs in again before it sends anything.
    m_authenticated = false;
    requestRescanAfterUploadFailure();
}

void FSWorker::downloadOK(ActiveThreadContext&)
{
}

void FSWorker::downloadFailed(ActiveThreadContext& job)
{
    Poco::Logger& log = syncLog();
    log.error("Issued Recheck Record: " + job.remotePath);
    bool rechecked = false;
    recheckRecordWith(*job.connector, job.remotePath, &rechecked);
    if (!Quellstor::QSConnector::isSessionRefusal(job.result))
    {
        holdDownload(job.remotePath, rechecked);
        const int failures = m_retries.failed(job.remotePath, m_services.clock->now());
        if (failures > 1)
        {
            // Reported when it first failed; until it works it is only tried
            // again, less and less often.
            log.warning("Download failed again (" + std::to_string(failures) + " times in a row, next try in " +
                        std::to_string(m_retries.pauseAfter(failures)) + " s): " + job.remotePath + " " +
                        job.result);
            return;
        }
    }

    const std::string code = lockedOnServer(*job.connector, job.remotePath) ? DownloadLockedErrorCode().getCode()
                                                                             : DownloadFailedErrorCode().getCode();
    const std::string message = "Failed Download: " + job.result + code;
    reportError(message, job.record.getFullPath(), job.record.getFriendlyName(), FSActivity::TypeSyncError, false);

    // Once per server pass, however many jobs fail at the same time.
    if (!m_downloadFailureNotified.exchange(true))
        uiPostEvent(4, "Failed to download file(s); check the Activity Log for details.", 2, false);
}

void FSWorker::reportError(const std::string& message, const std::string& path, const std::string& friendly,
                           FSActivity::Type type, bool notify)
{
    if (PlacementReport* placing = m_placementReport)
    {
        // The apply step says it once for the item it is placing.
        if (!placing->failed)
            *placing = PlacementReport{true, message, path, friendly, type, notify};
        return;
    }
    syncLog().error("ERROR: " + message + " Path: " + path);
    if (notify)
        uiPostEvent(4, message, 0, false);
    addActivity(type, message, path, friendly);
    uiPostEvent(16, "", 0, false);
}

bool FSWorker::inSendList(const std::string& path, bool byParent)
{
    for (const auto& entry : m_sendList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(entry.get());
        if (!record)
            continue;
        if (path == (byParent ? record->getLocalParent() : record->getLocalFullPath()))
        {
            syncLog().debug("FS inSendList : " + path);
            return true;
        }
    }
    return false;
}

bool FSWorker::inUploadedList(const std::string& localPath)
{
    const std::string standard = FSSyncDB::convertToStdPath(localPath);
    const std::string remote = CloudPath::translateToRemotePath(setting(Quellstor::PROFILE_KEY), standard,
                                                                m_networkFolderName, m_teamFolderName,
                                                                m_teamFolderAccount, false);
    Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
    if (m_uploadedList.count(remote) == 0)
        return false;
    syncLog().debug("FS in Uploaded List : " + standard);
    return true;
}

bool FSWorker::inRenamedList(const std::string& path)
{
    // Whole components only: "Projects 2024" does not lie below "Projects".
    const std::string item = FSSyncDB::convertToLinuxPath(path);
    for (const std::string& entry : m_renamedFolders)
    {
        const std::string renamed = FSSyncDB::convertToLinuxPath(entry);
        if (item.compare(0, renamed.size(), renamed) == 0 &&
            (item.size() == renamed.size() || item[renamed.size()] == '/'))
        {
            syncLog().debug("FS in Renamed List : " + path);
            return true;
        }
    }
    return false;
}

bool FSWorker::ownRenamedItem(FSSyncRecord& record)
{
    // Another machine's item went along with the rename unseen when it
    // was saved into the folder before the rename reached the server: it
    // is placed as the server's change (beside the local file, should that
    // differ), not recorded as what stands here.
    const std::string diskPath = diskPathOf(record.getLocalFullPath());
    if (!kindStandsAt(diskPath, record.getType()))
        return false;
    if (record.getType() == 0)
        return true;
    const std::string path = FSSyncDB::convertToLinuxPath(record.getFullPath());
    for (const auto& renamed : m_renamedFoldersFrom)
    {
        const std::string& folder = renamed.first;
        if (path.compare(0, folder.size() + 1, folder + "/") != 0)
            continue;
        const FSSyncRecordPtr before = liveRecord(renamed.second + path.substr(folder.size()));
        if (!before || before->getType() != 1 ||
            VersionMatch::compare(KnownVersion::ofRecord(*before), KnownVersion::ofRecord(record)) ==
                VersionMatch::Verdict::Differs)
            return false;
        // The file here is that version as this client synced it (not a
        // text of its own kept over it and not sent yet), and the server's
        // bytes, where they were fetched or asked for, are its own.
        const LocalFileState local = LocalFileState::of(diskPath);
        if (!unchangedSinceSync(diskPath, local, *before))
            return false;
        const VersionMatch::Verdict bytes =
            downloadedToCache(record) ? cachedAgainstLocal(record, diskPath, local) : askedHere(record);
        return bytes != VersionMatch::Verdict::Differs;
    }
    return true;
}

} // namespace Sync
} // namespace Varmel
