// One transfer of an offline run, as the pass's pool runs it on a pool
// thread, and the handlers that record its outcome.
#include "offline/OfflineJobActivity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include "connector/RequestAbort.h"
#include "core/Quietly.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflinePaths.h"
#include "offline/OfflineFileSystem.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "store/FSActivity.h"
#include "worker/LocalFileReplacer.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

// A lock query answer: locked only when it says so. An answer without the
// field is not a lock.
bool reportsLocked(Quellstor::QSConnector& connector, const std::string& serverPath)
{
    RecordPtr info;
    if (!connector.getFileLockInfo(serverPath, info) || !info)
        return false;
    auto it = info->find("locked");
    return it != info->end() && it->second == "1";
}

// The record of a download's temporary file, from right after the file is
// made until the download has ended, however it ends: only a download cut
// short before that (the program killed) leaves it for the next run.
class PartRecord
{
public:
    PartRecord(FOOfflineDB& db, const std::string& jobFolder, const std::string& path, int fd) : m_db(db)
    {
        struct stat made;
        if (::fstat(fd, &made) != 0)
            return;
        FODownloadPart part;
        part.fullPath = path;
        part.device = static_cast<Poco::UInt64>(made.st_dev);
        part.inode = static_cast<Poco::UInt64>(made.st_ino);
        if (m_db.FOAddDownloadPart(jobFolder, part))
            m_path = path;
    }
    ~PartRecord()
    {
        if (!m_path.empty())
            Util::quietly([this] { m_db.FODeleteDownloadPart(m_path); });
    }
    PartRecord(const PartRecord&) = delete;
    PartRecord& operator=(const PartRecord&) = delete;

private:
    FOOfflineDB& m_db;
    std::string m_path;
};

} // namespace

ActiveThreadContext OfflineJobActivity::simulImpl(const ActiveThreadContext& job)
{
    Poco::Logger& log = syncLog();
    ActiveThreadContext result(job);
    result.result.clear();
    result.success = false;
    try
    {
        if (job.mode == ACTIVE_DOWNLOAD)
        {
            // The download lands in a new file of the job's own beside the
            // local file: whatever is already there, under any name, is
            // nobody's to write over or to remove when the download fails.
            result.targetPath.clear();
            std::string temporary;
            if (!noLinkOnWay(job.localPath))
            {
                result.success = true;
                result.result = "Failed: a link on the way to the file";
                downloadFailed(result);
                return result;
            }
            // Created as a download creates a file: the user's umask decides.
            const int fd = LocalFileReplacer::createTemporary(getLongPrefix(FOParentPath(job.localPath)),
                                                              FO_DOWNLOAD_SUFFIX, temporary, 0666);
            if (fd < 0)
            {
                result.success = true;
                result.result = std::string("Failed: cannot create a temporary file: ") + std::strerror(errno);
                downloadFailed(result);
                return result;
            }
            const PartRecord part(*m_db, m_job.localLinkPath, temporary, fd);
            ::close(fd);
            result.targetPath = temporary;
            // The request names the file by its folder and its name.
            const std::string folder = FOParentPath(job.remotePath);
            std::string error;
            const std::string& target = temporary;
            if (!job.connector->downloadFile(folder, job.name, target, error, "sync", &m_abortEvent, -1, -1))
            {
                result.success = true;
                result.result = error.empty() ? job.connector->getLastError() : error;
                if (stopping())
                    transferStopped(result, "Download");
                else
                    downloadFailed(result);
                return result;
            }
            ScanFileInfo info;
            std::string statError;
            const Poco::Int64 actual = m_fileSystem.inspect(target, info, statError) ? info.size : -1;
            if (actual != job.offlineEntry.size)
            {
                log.error("Download FAILED: " + target + " Bad File Size: Actual: " + std::to_string(actual) +
                          " Expected: " + std::to_string(job.offlineEntry.size));
                result.success = true;
                result.result = "Size Mismatch";
                downloadFailed(result);
                return result;
            }
            if (job.conflictCopy)
            {
                std::string why;
                result.success = true;
                if (!placeConflictCopy(target, result, why))
                {
                    log.error(FailedMoveFileErrorCode().getCode() + " Moving Download Part File to " +
                              result.offlineEntry.fullPath + " FAILED: " + why);
                    result.result = "Failed Moving Part file";
                    downloadFailed(result);
                    return result;
                }
                downloadOK(result);
                return result;
            }
            std::string why;
            bool asCopy = false;
            try
            {
                // The time goes on before the move: once in place, the file
                // may be the user's to change at any moment.
                AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(job.offlineEntry.modified), target);
                if (!placeDownload(target, result, asCopy, why))
                    throw Poco::IOException(why);
            }
            catch (const std::exception& e)
            {
                if (const Poco::Exception* poco = dynamic_cast<const Poco::Exception*>(&e))
                    log.error("simulImpl" + poco->displayText());
                log.error(FailedMoveFileErrorCode().getCode() + " Moving Download Part File to " + job.localPath +
                          " FAILED");
                result.success = true;
                result.result = "Failed Moving Part file";
                downloadFailed(result);
                return result;
            }
            if (asCopy)
                recordConflict(job.localPath);
            else
                log.debug("Download Remote File to " + job.localPath + " OK");
            result.success = true;
            downloadOK(result);
            return result;
        }
        if (job.mode == ACTIVE_UPLOAD)
        {
            std::string fileName;
            std::string parent;
            Util::splitFolder(job.localPath, fileName, parent);
            const std::string serverFile = job.remotePath + "/" + fileName;
            if (settingText(m_settings, "checklockedbeforeupload") == "1" && reportsLocked(*job.connector, serverFile))
            {
                result.result = "The file : " + serverFile + " shall not be uploaded, since it is locked";
                uploadFailed(result);
                result.success = true;
                return result;
            }
            std::string error;
            const bool uploaded =
                job.chunked ? job.connector->chunkedUploadFile(job.remotePath, job.localPath, error, m_abortEvent,
                                                               "sync", CHUNK_SIZE, "", "")
                            : job.connector->uploadFile(job.remotePath, job.localPath, error, "sync", -1, "");
            result.success = true;
            if (uploaded)
            {
                uploadOK(result);
            }
            else
            {
                result.result = error.empty() ? job.connector->getLastError() : error;
                if (stopping())
                    transferStopped(result, "Upload");
                else
                    uploadFailed(result);
            }
            return result;
        }
    }
    catch (...)
    {
        log.error("Caught Unhandled Exception " + job.localPath + " FAILED");
    }
    // An unknown mode, or an exception: the pool stops taking jobs.
    result.success = false;
    result.result = "Unknown Mode";
    return result;
}

bool OfflineJobActivity::stopping() const
{
    return isStopped() || Quellstor::RequestAbort::aborted();
}

void OfflineJobActivity::transferStopped(ActiveThreadContext& job, const std::string& transfer)
{
    // The download's own temporary file, unless a link now leads the way to it.
    if (!job.targetPath.empty() && noLinkOnWay(job.targetPath))
        ::unlink(getLongPrefix(job.targetPath).c_str());
    syncLog().information(transfer + " of " + (job.mode == ACTIVE_DOWNLOAD ? job.remotePath : job.localPath) +
                          " stopped as the run stops; it goes at the next run");
}

void OfflineJobActivity::downloadOK(ActiveThreadContext& job)
{
    ++m_downloadedCount;
    addActivity(FSActivity::TypeDownload, job.localPath, job.localPath);
    // The record describes the file that now holds the server's content: the
    // conflict copy, which stays beside the local file, or the local file.
    FOOfflineEntryPtr existing = m_db->getFORecord(job.offlineEntry.fullPath);
    updateObjectProps(job.offlineEntry.fullPath, job.offlineEntry, m_checkCRC);
    if (existing)
        m_db->FOUpdateRecord(&job.offlineEntry);
    else
        m_db->FOAddRecord(&job.offlineEntry);
}

void OfflineJobActivity::downloadFailed(ActiveThreadContext& job)
{
    Poco::Logger& log = syncLog();
    const std::string failed = DownloadFailedErrorCode().getCode();
    log.error(failed + " " + job.offlineEntry.name);
    std::string message = "Failed Download: " + job.result + failed;
    // Asked on the transfer's own connector: the job's connector belongs to
    // the run's thread, which keeps using it meanwhile.
    if (job.connector && reportsLocked(*job.connector, job.remotePath))
        message = "Failed Download: " + job.result + DownloadLockedErrorCode().getCode();
    if (job.remotePath.size() > 240)
        message = "Failed Download: " + job.result + failed + "; Check if the pathname has more than 250 characters";
    // Only the transfer's own temporary file goes: nothing else was written.
    // It is left where a link now leads the way to it.
    try
    {
        const std::string target = getLongPrefix(job.targetPath);
        if (!job.targetPath.empty() && noLinkOnWay(job.targetPath) && Poco::File(target).exists())
        {
            Poco::File(target).remove();
            log.error("Removed Failed Partial Download :  " + job.targetPath);
        }
    }
    catch (...)
    {
    }
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeSyncError, message, job.localPath,
                                       "Ferry Link"));
    uiPostEvent(4, message, 2, false);
    m_db->activityAdd_WithLocalLinkPath(entry, m_job.localLinkPath);
    uiPostEvent(16, "", 0, false);
}

bool OfflineJobActivity::placeConflictCopy(const std::string& temporary, ActiveThreadContext& job, std::string& why)
{
    const std::string folder = FOParentPath(job.localPath);
    const std::string serverFolder = FOParentPath(job.remotePath);
    // The names are tried again here, not taken from the pass: the user may
    // have put a file at the one it chose while the copy was downloading.
    for (int number = 1; number <= MAX_CONFLICT_COPIES; ++number)
    {
        const std::string copy = conflictCopyPath(folder, serverFolder, job.name, number);
        if (copy.empty())
            continue;
        if (!noLinkOnWay(copy))
        {
            why = "a link on the way to the copy";
            return false;
        }
        int error = 0;
        if (!m_fileSystem.renameNoReplace(temporary, getLongPrefix(copy), error))
        {
            if (error != EEXIST)
            {
                why = std::strerror(error);
                return false;
            }
            // Taken: only an earlier copy of this job's, untouched, makes way.
            FOOfflineEntryPtr record = m_db->getFORecord(copy);
            ScanFileInfo info;
            std::string statError;
            if (!record || !m_fileSystem.inspect(getLongPrefix(copy), info, statError) || !untouchedCopy(*record, info))
                continue;
            if (!m_fileSystem.replace(temporary, getLongPrefix(copy), error))
            {
                why = std::strerror(error);
                return false;
            }
        }
        if (!job.offlineEntry.fullPath.empty() && copy != job.offlineEntry.fullPath)
            syncLog().information("Conflict copy of " + job.localPath + " placed as " + copy + ", " +
                                  job.offlineEntry.fullPath + " being taken meanwhile");
        job.offlineEntry.fullPath = copy;
        job.offlineEntry.name = copy.substr(folder.size() + 1);
        job.offlineEntry.parent = folder;
        return true;
    }
    why = "no name left for the copy";
    return false;
}

bool OfflineJobActivity::placeDownload(const std::string& temporary, ActiveThreadContext& job, bool& asCopy,
                                       std::string& why)
{
    asCopy = false;
    if (!noLinkOnWay(job.localPath))
    {
        why = "a link on the way to the file";
        return false;
    }
    SeenTarget seen;
    {
        std::lock_guard<std::mutex> lock(m_seenMutex);
        auto found = m_seenTargets.find(job.localPath);
        if (found != m_seenTargets.end())
        {
            seen = found->second;
            m_seenTargets.erase(found);
        }
    }
    const std::string target = getLongPrefix(job.localPath);
    int error = 0;
    OfflineFileSystem::EntryKind kind = OfflineFileSystem::EntryKind::Missing;
    if (seen.present && !m_fileSystem.kindOf(target, kind, error))
    {
        why = std::strerror(error);
        return false;
    }
    if (seen.present && kind == OfflineFileSystem::EntryKind::File)
    {
        ScanFileInfo now;
        std::string statError;
        const ScanFileInfo& was = seen.info;
        if (m_fileSystem.inspect(target, now, statError) && !now.isLink && !now.isDirectory &&
            now.device == was.device && now.inode == was.inode && now.size == was.size &&
            now.modified == was.modified && now.modifiedSubMicros == was.modifiedSubMicros)
        {
            if (m_fileSystem.replace(temporary, target, error))
                return true;
            why = std::strerror(error);
            return false;
        }
    }
    // Nothing was there, or what was there went meanwhile: only a free name is taken.
    else if (!seen.present || kind == OfflineFileSystem::EntryKind::Missing)
    {
        if (m_fileSystem.renameNoReplace(temporary, target, error))
            return true;
        if (error != EEXIST)
        {
            why = std::strerror(error);
            return false;
        }
    }
    // Made or changed by the user since the pass looked: the user's file,
    // which neither this download nor the job's record may stand for.
    if (FOOfflineEntryPtr record = m_db->getFORecord(job.localPath))
        m_db->FODeleteRecord(record.get());
    job.offlineEntry = FOOfflineEntry("", FOOfflineEntry::KindFile, job.name, FOParentPath(job.localPath),
                                      job.offlineEntry.size, job.offlineEntry.modified, m_job.localLinkPath, "", "");
    if (!placeConflictCopy(temporary, job, why))
        return false;
    syncLog().warning("Local file made or changed while its download ran, kept as the user's: " + job.localPath +
                      "; the server's version placed as " + job.offlineEntry.fullPath);
    asCopy = true;
    return true;
}

void OfflineJobActivity::uploadOK(ActiveThreadContext& job)
{
    ++m_uploadedCount;
    if (job.syncType == FOOfflineJobData::SyncBackup)
        clearDifferentCaseItemsDB(job.remotePath, job.offlineEntry.name);
    if (m_db->getFORecord(job.offlineEntry.fullPath))
        m_db->FOUpdateRecord(&job.offlineEntry);
    else
        m_db->FOAddRecord(&job.offlineEntry);
    addActivity(FSActivity::TypeUpload, job.offlineEntry.name, job.offlineEntry.fullPath);
    syncLog().trace("FS Upload OK: " + job.offlineEntry.fullPath + " Size: " + std::to_string(job.offlineEntry.size));
}

void OfflineJobActivity::uploadFailed(ActiveThreadContext& job)
{
    const std::string code = UploadFailedErrorCode().getCode();
    syncLog().error(code + " : " + job.result + " " + job.remotePath);
    const std::string message = code + " " + job.remotePath + "/" + job.offlineEntry.name + " " + job.result +
                                " verify storage and upload permissions";
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeSyncError, message,
                                       job.remotePath + "/" + job.offlineEntry.name, "Ferry Link"));
    uiPostEvent(4, message, 2, false);
    m_db->activityAdd_WithLocalLinkPath(entry, m_job.localLinkPath);
    uiPostEvent(16, "", 0, false);
}

void OfflineJobActivity::updateObjectProps(const std::string& path, FOOfflineEntry& entry, bool checksum)
{
    ScanFileInfo info;
    std::string error;
    if (m_fileSystem.inspect(getLongPrefix(path), info, error))
    {
        entry.fileMod = Poco::DateTimeFormatter::format(info.modified, Poco::DateTimeFormat::SORTABLE_FORMAT);
        entry.size = info.size;
    }
    if (!checksum)
        return;
    std::string crc;
    if (Util::getFileCRC(getLongPrefix(path), crc, 0, static_cast<long>(entry.size), nullptr))
        entry.fileCRC = crc;
}

} // namespace Sync
} // namespace Varmel
