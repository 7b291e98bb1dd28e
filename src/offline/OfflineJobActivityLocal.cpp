// The local side of an offline run: the change list built by walking the
// job's local folder under the skip rules, the in-use test, and the upload
// pass that creates server folders and queues one upload per file.
#include "offline/OfflineJobActivity.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflinePaths.h"
#include "offline/OfflineFileSystem.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "scan/FolderCacheActivity.h"
#include "store/FSActivity.h"
#include "worker/FSSimulWorker.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& jobLog()
{
    return Poco::Logger::get("OfflineJobActivity");
}

// Documents that editors keep open are uploaded even while open.
const std::set<std::string>& inUseExemptions()
{
    static const std::set<std::string> extensions = {"doc", "docx", "dotx", "docm", "dot", "dotm", "txt",
        "xls", "xlsx", "xlsb", "xlsm", "xlt", "ppt", "pptx", "potm", "potx", "pps", "ppsm", "ppsx", "pptm", "pdf"};
    return extensions;
}

// The text after the last ".", as it stands; "" without a ".".
std::string extensionOf(const std::string& name)
{
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool hasSurroundingSpace(const std::string& name)
{
    return Poco::trim(name) != name;
}

Poco::Int64 utcTime(const Poco::Timestamp& time)
{
    return time.utcTime();
}

std::string utcText(const Poco::Timestamp& time)
{
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// The time the server lists for a file uploaded with this modification time:
// the upload sends it as its date, to the second, and listed times are read
// as the download pass reads them.
Poco::Int64 listedTimeOfUpload(const Poco::Timestamp& modified)
{
    return AttributeManager::getUTCTimeStampFromEpochStr(std::to_string(modified.epochTime())).utcTime();
}

} // namespace

bool OfflineJobActivity::isInUseExempt(const std::string& name)
{
    return inUseExemptions().count(Poco::toLower(extensionOf(name))) > 0;
}

// What one walk of the local folder reads once: the settings of the skip
// rules, the compiled expressions and the job's recorded items.
struct OfflineJobActivity::ChangeWalk
{
    std::set<std::string> allowedExtensions;
    std::string allowedText;
    long long backupSizeLimit = -1;
    std::string syncFolderLocation;
    // "checkmodtime" or "checkcrc" on: they decide about a file of the
    // recorded size. Off (the defaults): its time does, to the second.
    bool contentChecks = false;
    std::unique_ptr<Poco::RegularExpression> skipPattern;
    std::unique_ptr<Poco::RegularExpression> controlPattern;
    std::map<std::string, FOOfflineEntryPtr> recorded;
    std::multimap<std::string, std::string> namesByParent;
    // Folders walked, by device and inode: a folder reached twice (through a
    // bind mount, say) is walked once, so no loop can keep the walk going.
    std::set<std::pair<dev_t, ino_t>> visited;
};

void OfflineJobActivity::addSkipActivity(const std::string& message, const std::string& path)
{
    addActivity(m_job.syncType == FOOfflineJobData::SyncBackup ? FSActivity::TypeSkippedBackup
                                                                : FSActivity::TypeSkippedNetworkFolder,
                message, path, "Local File");
}

bool OfflineJobActivity::skippedByRules(const ChangeWalk& walk, const std::string& name, const std::string& path,
                                        const ScanFileInfo& info)
{
    Poco::Logger& log = jobLog();
    const std::string badChars = SkipFileBadCharsErrorCode().getCode();
    // 1 to 3: names the server or other clients cannot hold.
    if ((!name.empty() && name[0] == '~') || name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos ||
        (m_disableDotDot == "1" && name.find("..") != std::string::npos))
    {
        log.trace(badChars + " FCA: Ignore with Bad Chars : " + path);
        addSkipActivity(badChars + " skipping file/folder with invalid characters", path);
        return true;
    }
    if (name == ".cache" || name.find("Conflict_") != std::string::npos || hasSurroundingSpace(name))
    {
        log.trace(badChars + " FCA: Ignore with Bad Chars : " + path);
        addSkipActivity(badChars + " Skipping file/folder with bad characters", path);
        return true;
    }
    // 4: the user's own filter.
    if (walk.skipPattern && foundIn(*walk.skipPattern, name))
    {
        log.trace("FCA: Skipping Matched SKIP Regex: " + path);
        return true;
    }
    // 5: control, format, private-use or unassigned characters.
    if (foundIn(*walk.controlPattern, name))
    {
        log.trace(badChars + " : FCA: Skipping files with invalid chars: " + path);
        addSkipActivity(badChars + " Skipping files with invalid chars", path);
        return true;
    }
    // 6: paths the backup leaves out.
    if (m_excludePaths.count(path))
    {
        log.trace("FCA: Skipping Excluded Path: " + path);
        addSkipActivity("FCA: Skipping Excluded Path: ", path);
        return true;
    }
    // 7: hidden items and links, unless their extension is allowed.
    if ((name[0] == '.' || info.isLink))
    {
        if (!walk.allowedExtensions.count(extensionOf(name)) && !walk.allowedExtensions.count("*.*"))
            return true;
        log.trace("Syncing " + name + "since it is part of allowed file list config : " + walk.allowedText);
    }
    if (info.isDirectory)
    {
        // 12: a backup never takes the main sync folder along.
        return m_job.syncType == FOOfflineJobData::SyncBackup && !walk.syncFolderLocation.empty() &&
               Poco::toLower(path) == Poco::toLower(walk.syncFolderLocation);
    }
    const std::string extension = Poco::toLower(extensionOf(name));
    // 8: extensions the server refuses.
    if (std::find(m_bannedExtensions.begin(), m_bannedExtensions.end(), extension) != m_bannedExtensions.end())
    {
        const std::string code = SkipInvalidExtensionErrorCode().getCode();
        log.trace(code + " : FCA: Ignore File with banned extension: " + path);
        addSkipActivity(code + " Skipping Banned Extension " + m_uploadRestrictions, path);
        return true;
    }
    // 9: names the server refuses.
    if (!m_restrictedNames.empty() && m_restrictedNames.count(name))
    {
        const std::string code = SkipRestrictedFilenameErrorCode().getCode();
        log.trace(code + " : FCA: Ignore File restricted by the server: " + path);
        addSkipActivity(code + " " + m_uploadRestrictionNames, path);
        return true;
    }
    // 10: unfinished downloads.
    if (extension == "part")
    {
        log.trace("FCA: Ignore File with extension: " + path);
        addSkipActivity(badChars + " FCA: Ignore File with extension: ", path);
        return true;
    }
    // 11: files above a backup's size limit, in whole MiB.
    const long long mebibytes = static_cast<long long>(info.size >> 20);
    if (m_job.syncType == FOOfflineJobData::SyncBackup && walk.backupSizeLimit > 0 && mebibytes > walk.backupSizeLimit)
    {
        const std::string code = SkipLargeBackupFileErrorCode().getCode();
        log.trace(code + " : FCA: Ignore Large Files for backup: " + path + " File size: " + std::to_string(mebibytes) +
                  " MB, Upload limit: " + std::to_string(walk.backupSizeLimit) + "MB");
        addSkipActivity(code + " Skipping Large Files for Backup ", path);
        return true;
    }
    return false;
}

void OfflineJobActivity::loadChangedList(const std::string& startFolder)
{
    Poco::Logger& log = jobLog();
    if (isStopped())
        return;
    uiPostEvent(0, m_displayPrefix + "Checking for Changes", 100, false);

    ChangeWalk walk;
    walk.allowedText = settingText(m_settings, "allowedfilelist");
    Poco::StringTokenizer allowed(walk.allowedText, "|", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    walk.allowedExtensions.insert(allowed.begin(), allowed.end());
    const std::string limit = settingText(m_settings, "backupsizelimit");
    Poco::Int64 parsedLimit = -1;
    if (!limit.empty() && Poco::NumberParser::tryParse64(limit, parsedLimit))
        walk.backupSizeLimit = parsedLimit;
    walk.syncFolderLocation = FORemoveEndingSlash(settingText(m_settings, "syncfolderlocation"));
    walk.contentChecks = AttributeManager::advancedSizeChecks(m_settings);
    if (!m_skipRegex.empty())
    {
        try
        {
            walk.skipPattern.reset(new Poco::RegularExpression(
                m_skipRegex, Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8));
        }
        catch (const Poco::Exception& e)
        {
            log.error("FCA: Ignoring invalid skip expression " + m_skipRegex + ": " + e.displayText());
        }
    }
    walk.controlPattern.reset(new Poco::RegularExpression(
        "[^\\PC\\s]", Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8));
    m_db->getFOCachedFullPathList(walk.recorded, walk.namesByParent);

    std::vector<std::string> stack{startFolder};
    std::string jobName;
    std::string ignored;
    FSUtilSplitFolder(m_job.remotePath, jobName, ignored);
    int processed = 0;
    while (!stack.empty() && !isStopped())
    {
        const std::string folder = stack.back();
        stack.pop_back();
        if (++processed % 100 == 0)
            log.trace("... FO Change Detection. Processed: " + std::to_string(processed) +
                      " Added: " + std::to_string(m_uploadList.size()) + " folders, entering " + folder + "  done");
        uiPostEvent(2, jobName + " : " + FOTrimName(folder, 40), 0, false);

        ScanFileInfo folderInfo;
        std::vector<std::string> names;
        std::string error;
        const std::string folderDisk = getLongPrefix(folder);
        if (!m_fileSystem.inspect(folderDisk, folderInfo, error) || !folderInfo.isDirectory ||
            !m_fileSystem.list(folderDisk, names, error))
        {
            log.error("Error listing children for Path : " + folder);
            continue;
        }
        if (!walk.visited.insert(std::make_pair(folderInfo.device, folderInfo.inode)).second)
        {
            log.trace("FCA: Folder already walked, skipping: " + folder);
            continue;
        }
        const std::string base = FORemoveEndingSlash(folder);
        for (const std::string& rawName : names)
        {
            if (isStopped())
            {
                uiPostEvent(3, "", 0, false);
                return;
            }
            try
            {
                std::string name;
                if (!toNFC(rawName, name))
                {
                    // No normal form: the name can neither be compared nor
                    // stored, but the rest of the folder still can.
                    const std::string code = SkipFileBadCharsErrorCode().getCode();
                    log.trace(code + " FCA: Skipping name that is not UTF-8 in " + folder);
                    addSkipActivity(code + " Skipping file/folder name that is not valid UTF-8", base + "/" + rawName);
                    continue;
                }
                const std::string path = base + "/" + name;
                ScanFileInfo info;
                if (!m_fileSystem.inspect(getLongPrefix(base + "/" + rawName), info, error))
                {
                    // Gone since the folder was listed (or unreadable): nothing to send.
                    log.trace("FCA: Skipping item that cannot be read: " + path + " " + error);
                    continue;
                }
                if (skippedByRules(walk, name, path, info))
                    continue;
                if (info.isDirectory && info.isLink)
                {
                    // A link to a folder is never followed: it could lead
                    // out of the job's folder or back into it.
                    log.trace("FCA: Not following link to folder: " + path);
                    continue;
                }
                const bool isFile = !info.isDirectory;
                const bool inUseWanted = isFile && m_skipInUseCheck != "1" && !isInUseExempt(name);
                // 14: a new or changed file waits while its conflict copy is there.
                auto waitsForConflictCopy = [&] {
                    if (!fileExists(names, FOConflictCopyName(name, 1)) &&
                        !fileExists(names, FOConflictCopyName(rawName, 1)))
                        return false;
                    log.trace("Ignoring file because conflict file exists : " + path);
                    return true;
                };
                auto found = walk.recorded.find(path);
                if (found == walk.recorded.end())
                {
                    if (isFile && waitsForConflictCopy())
                        continue;
                    if (inUseWanted && inUse(path))
                        continue;
                    if (checkIfUTF8PathExists(walk.namesByParent, base, name))
                        continue;
                    FOOfflineEntryPtr entry(new FOOfflineEntry(path, isFile ? FOOfflineEntry::KindFile
                                                                            : FOOfflineEntry::KindFolder,
                                                               name, base, isFile ? info.size : 0,
                                                               utcTime(info.modified), m_job.localLinkPath, "", ""));
                    if (m_checkModTime)
                        entry->fileMod = utcText(info.modified);
                    if (m_checkCRC && isFile)
                        Util::getFileCRC(getLongPrefix(path), entry->fileCRC, 0, static_cast<long>(info.size),
                                         nullptr);
                    log.trace("Adding New Entry to Upload List : " + path);
                    m_uploadList.push_back(entry);
                    if (!isFile && m_job.recurse)
                        stack.push_back(path);
                    continue;
                }
                FOOfflineEntryPtr entry = found->second;
                if (!isFile)
                {
                    if (m_job.recurse)
                        stack.push_back(path);
                    continue;
                }
                const Poco::Int64 modified = utcTime(info.modified);
                // Without content checks an edit that keeps the size shows only
                // in the time; a file this job wrote carries its record's time.
                if (info.size == entry->size &&
                    (walk.contentChecks ? AttributeManager::sameFileCRC(m_settings, entry->fileCRC, entry->fileMod,
                                                                        getLongPrefix(path), info.size, modified)
                                        : unchangedSinceTransfer(*entry, info)))
                    continue;
                if (waitsForConflictCopy())
                    continue;
                if (inUseWanted && inUse(path))
                    continue;
                log.trace("Adding Updated File to Upload List : " + path + " Current Size: " +
                          std::to_string(info.size) + " DB Size: " + std::to_string(entry->size));
                entry->size = info.size;
                entry->modified = modified;
                if (m_checkModTime)
                    entry->fileMod = utcText(info.modified);
                if (m_checkCRC)
                {
                    std::string crc;
                    if (Util::getFileCRC(getLongPrefix(path), crc, 0, static_cast<long>(info.size), nullptr))
                        entry->fileCRC = crc;
                }
                m_uploadList.push_back(entry);
                m_editedFiles.insert(path);
            }
            catch (const Poco::Exception& e)
            {
                log.error("FCA: exception processing : " + e.displayText());
            }
            catch (...)
            {
                log.error("FCA: unknown exception processing : " + startFolder);
            }
        }
    }
    uiPostEvent(3, "", 0, false);
}

bool OfflineJobActivity::inUse(const std::string& path)
{
    Poco::Logger& log = jobLog();
    const int error = m_fileSystem.probeWrite(getLongPrefix(path));
    if (error == 0)
        return false;
    if (error == ENOENT)
    {
        // Gone since the walk: skipped, and left gone.
        log.trace("OfflineJobActivity: File vanished before upload, skipping: " + path);
        return true;
    }
    const std::string code = SkipFileInUseErrorCode().getCode();
    log.trace(code + " OfflineJobActivity: Ignore file holding exclusive write lock: " + path);
    addSkipActivity(code + " ", path);
    return true;
}

void OfflineJobActivity::uploadFiles()
{
    Poco::Logger& log = jobLog();
    loadChangedList(m_job.localLinkPath);
    if (isStopped() || m_uploadList.empty())
        return;
    log.trace(" -------- SORTING LIST ----------");
    std::sort(m_uploadList.begin(), m_uploadList.end(), sortNFDirsByShallowFirst);
    const std::size_t count = m_uploadList.size();
    uiPostEvent(0, m_displayPrefix + "Upload Changes", static_cast<int>(count), false);

    // The pool waits for its uploads whichever way this pass ends: their
    // completion handlers use this job.
    FSSimulWorker pool(this, FSSimulWorker::jobLimit(m_maxThreads, count), m_settings);
    pool.init(m_connector);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (isStopped())
            break;
        const FOOfflineEntryPtr& entry = m_uploadList[i];
        uiPostEvent(1, "Upload: (" + std::to_string(i) + "/" + std::to_string(count) + ") " + FOTrimName(entry->name, 80),
                    static_cast<int>(i), false);
        // A two-way job sends nothing into a folder whose listing failed: the
        // server's edits there were not seen, so an upload could replace one
        // without a conflict copy. The next run that lists it catches up.
        if (m_job.syncType == FOOfflineJobData::SyncNetworkFolder && inUnlistedFolder(remotePath(entry->fullPath)))
        {
            log.information("Upload held back, its server folder could not be listed: " + entry->fullPath);
            continue;
        }
        if (entry->type != FOOfflineEntry::KindFolder)
        {
            if (!queueFileUpload(entry, pool))
                break;
        }
        else
        {
            uploadFolderEntry(entry);
        }
    }
    const bool stopped = isStopped();
    if (!pool.waitForAllJobs() && !stopping())
        log.error("Jobs Failed at end of SimulUpload Worker");
    if (!stopped)
        uiPostEvent(3, "Completed", 0, false);
}

bool OfflineJobActivity::queueFileUpload(const FOOfflineEntryPtr& entry, FSSimulWorker& pool)
{
    Poco::Logger& log = jobLog();
    std::string name;
    std::string parent;
    Util::splitFolder(entry->fullPath, name, parent);
    const std::string serverFolder = remotePath(FORemoveEndingSlash(parent));
    const std::string localPath = getLongPrefix(entry->fullPath);
    ScanFileInfo info;
    std::string error;
    const bool readable = m_fileSystem.inspect(localPath, info, error) && !info.isDirectory;

    ActiveThreadContext job;
    job.mode = ACTIVE_UPLOAD;
    job.remotePath = serverFolder;
    job.localPath = localPath;
    job.syncType = m_job.syncType;
    // A server file of the same size stands for a new local file. For an
    // edited one it is at best what was last sent, which an edit that kept
    // the size matches too; only a time compared as well ("checkmodtime")
    // tells the two apart.
    const bool sizeTellsNothing = !m_checkModTime && m_editedFiles.count(entry->fullPath) > 0;
    // The record keeps the server's time of the copy, so that the download
    // pass tells a later edit there from this transfer.
    Poco::Int64 listedModified = 0;
    if (m_scanRemote && !sizeTellsNothing &&
        remoteExists(serverFolder, name, readable ? info.size : -1, entry->modified, &listedModified))
    {
        log.trace("Remote File : " + localPath + " exists, skipping");
        updateObjectProps(localPath, *entry, m_checkCRC);
        entry->modified = listedModified;
        job.chunked = true;
        job.offlineEntry = *entry;
        uploadOK(job);
        return true;
    }
    if (!readable)
    {
        // Gone or replaced since the walk: nothing to send for this one.
        log.trace("Skipping upload of a file that can no longer be read: " + localPath + " " + error);
        return true;
    }
    if (m_job.syncType == FOOfflineJobData::SyncBackup && !m_connector->remoteFileExists(serverFolder) &&
        !createFolderRecursive(serverFolder))
    {
        log.error("Failed to create remote folder path, stopping Upload: " + serverFolder);
        return false;
    }
    updateObjectProps(localPath, *entry, m_checkCRC);
    entry->modified = listedTimeOfUpload(info.modified);
    job.chunked = info.size > CHUNK_SIZE;
    job.offlineEntry = *entry;
    if (!pool.addJob(job))
    {
        log.error("Failed to add New Job, stopping Upload");
        return false;
    }
    return true;
}

void OfflineJobActivity::uploadFolderEntry(const FOOfflineEntryPtr& entry)
{
    Poco::Logger& log = jobLog();
    const std::string serverPath = remotePath(entry->fullPath);
    std::string name;
    std::string parent;
    Util::splitFolder(entry->fullPath, name, parent);
    const std::string serverParent = remotePath(FORemoveEndingSlash(parent));
    const bool exists = m_scanRemote ? remoteExists(serverParent, name, -1, -1)
                                     : m_connector->remoteFileExists(serverPath);
    if (exists)
    {
        log.trace("Remote Folder : " + serverPath + " exists, skipping");
    }
    else if (!m_connector->createRemoteFolder(name, serverParent, remoteFolderDate()))
    {
        const std::string code = FailedRemoteCreateErrorCode().getCode();
        log.error(code + " FS Folder Creation FAILED: " + entry->fullPath);
        if (renameIfExists(serverParent, name))
        {
            log.trace(" Renamed existing remote item " + entry->fullPath);
        }
        else
        {
            addActivity(FSActivity::TypeSyncError, code + " Failed to Create Remote Folder  " + entry->fullPath,
                        serverPath);
            uiPostEvent(16, "", 0, false);
        }
        return;
    }
    if (m_db->getFORecord(entry->fullPath))
        m_db->FOUpdateRecord(entry.get());
    else
        m_db->FOAddRecord(entry.get());
}

} // namespace Sync
} // namespace Varmel
