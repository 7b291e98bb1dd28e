// Conflict copies: whether a server version may replace the local file, the
// dated copy that keeps the server version beside a local file that must
// stay, and the test that holds a file's upload back while such a copy exists.
#include "worker/FSWorker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <Poco/Timezone.h>
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "store/CloudPath.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/CrossedPlacement.h"
#include "worker/LocalFileReplacer.h"
#include "worker/LocalFileState.h"
#include "worker/LocalPathGuard.h"
#include "worker/SyncErrorCodes.h"
#include "worker/VersionMatch.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const CONFLICT_MARK = "(Conflict_";
const char* const READ_ONLY_CONFLICT_MARK = "(Conflict_Read-Only_";

// Base name and extension: the extension is the text after the last dot.
void splitName(const std::string& name, std::string& base, std::string& extension)
{
    const std::string::size_type dot = name.rfind('.');
    base = dot == std::string::npos ? name : name.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string nameOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a conflict copy still is the version a record describes, as the
// client wrote it: its size, its time to the nanosecond the client set, and
// its bytes where those of the version are at hand (bytes: a file holding
// them).
bool asWritten(const std::string& path, const LocalFileState& file, FSSyncRecord* version,
               const std::string& bytes = std::string())
{
    if (!version)
        return false;
    KnownVersion copy = KnownVersion::onDisk(path, file);
    KnownVersion written = KnownVersion::placed(*version);
    written.file = bytes;
    if (bytes.empty())
        copy.file.clear();
    return copy.writtenNs != KnownVersion::UNKNOWN &&
           VersionMatch::compare(copy, written) != VersionMatch::Verdict::Differs;
}

bool canWrite(const std::string& path)
{
    try
    {
        return Poco::File(path).canWrite();
    }
    catch (...)
    {
        return false;
    }
}

} // namespace

bool FSWorker::unchangedSinceSync(const std::string& localPath, const LocalFileState& local, FSSyncRecord& stored)
{
    if (local.size != stored.getSize())
        return false;
    // A write of the placed version's size and exact time, which the scan
    // cannot tell from it, landed over it moments after it was placed.
    if (CrossedPlacement::crossed(stored.placedAt(), stored.getModified(), local, false))
    {
        syncLog().debug("FS File written over the version placed moments before, without it: " + localPath);
        return false;
    }
    if (AttributeManager::sameAsSynced(local.modified, local.modifiedNs, stored.getModified(),
                                       stored.getFileModTime(), stored.getLocalModNs()))
        return true;
    syncLog().debug("FS File changed since the last sync: " + localPath);
    return false;
}

FSSyncRecordPtr FSWorker::liveRecord(const std::string& fullPath)
{
    FSSyncRecordPtr stored = m_syncDB->getFSSyncRecord(fullPath);
    return stored && stored->deleted != 1 ? stored : FSSyncRecordPtr();
}

FSSyncRecordPtr FSWorker::liveRecordAt(const std::string& localFullPath)
{
    FSSyncRecordPtr stored = m_syncDB->getFSSyncRecordFromLocalFullPath(localFullPath);
    return stored && stored->deleted != 1 ? stored : FSSyncRecordPtr();
}

std::string FSWorker::conflictFileName(const std::string& fileName, Poco::Int64 modified, bool readOnly)
{
    std::string base;
    std::string extension;
    splitName(fileName, base, extension);
    Poco::DateTime local(AttributeManager::getUTCTimestamp(modified));
    local.makeLocal(Poco::Timezone::tzd());
    const std::string date = Poco::DateTimeFormatter::format(local, "%Y-%m-%d %H-%M-%S");
    return base + (readOnly ? READ_ONLY_CONFLICT_MARK : CONFLICT_MARK) + date + ")" +
           (extension.empty() ? std::string() : "." + extension);
}

namespace {

// The dated conflict name, or the first of its numbered forms ("_2", "_3"
// ... before its closing parenthesis) that nothing holds yet: a copy never
// takes the place of another item.
std::string freeConflictPath(const std::string& dated, const std::string& itemName)
{
    std::string base;
    std::string extension;
    splitName(itemName, base, extension);
    const std::string::size_type close = dated.size() - (extension.empty() ? 1 : extension.size() + 2);
    std::string path = dated;
    for (int number = 2; LocalFileState::of(path).exists; ++number)
        path = dated.substr(0, close) + "_" + std::to_string(number) + dated.substr(close);
    return path;
}

} // namespace

bool FSWorker::isConflictedFile(FSSyncRecord& record, const std::string& localPath, const LocalFileState& local,
                                bool& same, Poco::Int64* ownSince)
{
    Poco::Logger& log = syncLog();
    const std::string& relative = record.getLocalFullPath();
    if (ownSince)
        *ownSince = 0;
    if (!local.exists)
        return false;
    if (!m_listings.exists(localPath))
    {
        log.error("Creating Conflict file becos FS File with case conflict found : " + relative);
        m_conflictReason = NAME_SPELT_OTHERWISE;
        return true;
    }
    // The download was spared: the file is the server's version as placed.
    const bool downloaded = downloadedToCache(record);
    if (!downloaded && holdsServerVersion(record, localPath, local))
    {
        same = true;
        if (ownSince)
            *ownSince = ownTextSince(m_syncDB->getFSSyncRecord(record.getFullPath()), localPath, local);
        return true;
    }

    log.debug("FS Check for Conflict : " + relative);
    FSSyncRecordPtr stored = liveRecord(record.getFullPath());
    // A waiting version that a rename this client sent took along: the file
    // here was last synced under the old name.
    const std::string before = stored ? std::string() : m_waiting.beforeRename(record.getFullPath());
    if (!before.empty())
        stored = m_syncDB->getFSSyncRecord(before);
    m_conflictReason = CHANGED_ON_BOTH_SIDES;
    if (!stored)
    {
        log.debug("FS File Conflict bcos we couldn't find record for " + relative);
        m_conflictReason = NEVER_SYNCED_HERE;
    }
    // Edited since the last sync, its size kept or not, and not yet seen by
    // a scan.
    else if (stored->getSize() != local.size || !unchangedSinceSync(localPath, local, *stored))
        log.debug("FS File Conflict bcos File is different " + relative);
    else if (inSendList(relative, false))
        log.debug("FS File Conflict bcos File is already in our send list " + relative);
    // The local file is the version this client sent, and the server's
    // version cannot have been made after it: an upload that crossed this
    // client's and landed after it. It does not replace the text it does
    // not follow from.
    else if (stored->sentHere() && stored->deleted != 1 &&
             !followsOwnVersion(record, *stored, cachedAgainstLocal(record, localPath, local)))
    {
        log.information("FS The server's version of " + relative + " (" + std::to_string(record.getSize()) +
                        " bytes of " + AttributeManager::getUTCTimeStrFromUTCTimestamp(record.getModified()) +
                        " UTC) does not follow from the one this client sent (" +
                        std::to_string(stored->getSize()) + " bytes of " +
                        AttributeManager::getUTCTimeStrFromUTCTimestamp(stored->getModified()) +
                        " UTC): the local file stays, and the server's version is kept beside it");
        m_conflictReason = UPLOADS_CROSSED;
    }
    else
    {
        m_conflictReason = LOCAL_FILE_READ_ONLY;
        try
        {
            if (Poco::File(localPath).canWrite())
            {
                log.debug("FS Update existing file for " + relative);
                return false;
            }
        }
        catch (...)
        {
            log.warning("FS File Conflict bcos we cannot replace " + relative);
        }
    }
    // A local file that must stay may already be the server's version; its
    // size and second alone do not tell that.
    same = downloaded && holdsServerVersion(record, localPath, local);
    if (same && ownSince)
        *ownSince = ownTextSince(stored, localPath, local);
    return true;
}

bool FSWorker::holdsServerVersion(FSSyncRecord& record, const std::string& localPath, const LocalFileState& local)
{
    if (local.size != record.getSize())
        return false;
    if (downloadedToCache(record))
        return LocalFileState::sameContent(cacheFolder() + "/" + record.getLocalFullPath(), localPath);
    return placedServerVersion(record, localPath, local) == VersionMatch::Verdict::Same &&
           AttributeManager::sameFileCRC(m_settings, record.getFileCRC(), record.getFileModTime(), localPath,
                                         local.size, local.modified);
}

bool FSWorker::downloadedToCache(FSSyncRecord& record)
{
    // A finished download has the version's size and time; a part that a
    // killed run left in the cache has neither, and is no download of it.
    const LocalFileState cached = LocalFileState::of(cacheFolder() + "/" + record.getLocalFullPath());
    return cached.exists && !cached.folder && !cached.link && cached.size == record.getSize() &&
           cached.sameSecond(record.getModified());
}

VersionMatch::Verdict FSWorker::placedServerVersion(FSSyncRecord& record, const std::string& localPath,
                                                   const LocalFileState& local)
{
    // Placed by the worker: the version's size, and its time to the nanosecond.
    KnownVersion here = KnownVersion::onDisk(localPath, local);
    here.file.clear();
    const KnownVersion server = KnownVersion::placed(record);
    if (here.writtenNs == KnownVersion::UNKNOWN || server.writtenNs == KnownVersion::UNKNOWN ||
        VersionMatch::compare(here, server) == VersionMatch::Verdict::Differs)
        return VersionMatch::Verdict::Differs;
    // The version of the last sync, untouched since, is this one when the
    // server sends that very version again.
    const FSSyncRecordPtr stored = liveRecord(record.getFullPath());
    if (stored && unchangedSinceSync(localPath, local, *stored))
    {
        here.stampVersion = stored->updateVersion;
        here.stampPeer = stored->updatePeer;
        if (VersionMatch::compare(here, server) == VersionMatch::Verdict::Same)
            return VersionMatch::Verdict::Same;
    }
    // Otherwise only its bytes tell: a file moved or copied there, or one a
    // server edit that kept the size and second replaced.
    return askedHere(record);
}

void FSWorker::storeOwnTextAsUnsent(FSSyncRecord& record, const std::string& localPath)
{
    // The pass's records are stored at its end. A run killed before that,
    // with the copy already there, would start again from a record that
    // still takes the local file for this client's upload, unchanged since:
    // a later server version, made from the one now in the copy, would pass
    // for one made from this text and replace it unseen. So the record says
    // first, and at once, that the local file is a change not yet sent: its
    // check values name this moment, a time the file does not have. Any
    // other server version then meets it as a conflict, and the scan sends
    // it, compared with the version the client had, once the copy is gone.
    const FSSyncRecordPtr stored = liveRecord(record.getFullPath());
    if (!stored || !stored->sentHere())
        return;
    const LocalFileState local = LocalFileState::of(localPath);
    if (!local.exists || local.folder || !unchangedSinceSync(localPath, local, *stored))
        return;
    stored->setSentAt(0);
    checkValuesAtNow(*stored);
    if (!m_syncDB->FSSyncRecordUpdate(stored.get(), stored->getFileID()))
        syncLog().warning("FS The record of " + record.getLocalFullPath() +
                          " could not be marked as a change not yet sent before the server's version goes beside it");
}

void FSWorker::checkValuesAtNow(FSSyncRecord& record)
{
    const Poco::Timestamp now = m_services.fileClock->now();
    record.setFileModTime(AttributeManager::getUTCTimeStrFromUTCTimestamp(now.utcTime()));
    record.setLocalModNs(now.epochMicroseconds() * 1000);
}

bool FSWorker::copyToConflictFile(FSSyncRecord& record, const std::string& localPath)
{
    Poco::Logger& log = syncLog();
    const std::string code = FailedConflictCreateErrorCode().getCode();
    const std::string folder = folderOf(localPath);
    std::string copyPath;
    try
    {
        const bool writable = canWrite(localPath);
        const std::string fileName = nameOf(localPath);
        copyPath = folder + "/" + conflictFileName(fileName, record.getModified(), !writable);
        // Names are compared in NFC form: the disk may spell the file's name
        // and those of its copies in another one.
        std::string normalBase;
        std::string normalExtension;
        splitName(nfcForm(fileName), normalBase, normalExtension);
        // An older copy is the server version the stored record still
        // describes, which the new one replaced on the server (or, after a
        // pass that was not saved, this very version, whose bytes are in the
        // cache). A copy that no longer matches either was changed by the
        // user and is the user's file now. A removal's record names a version
        // that is gone from the server: a copy of it may be its only place.
        const FSSyncRecordPtr stored = liveRecord(record.getFullPath());
        const std::string cacheFile = cacheFolder() + "/" + record.getLocalFullPath();
        // Older copies removed here: one whose name the new copy takes was
        // told already.
        std::vector<std::string> replaced;
        const std::string prefixes[] = {normalBase + (writable ? CONFLICT_MARK : READ_ONLY_CONFLICT_MARK),
                                        normalBase + CONFLICT_MARK + record.getFriendlyName() + "_",
                                        normalBase + CONFLICT_MARK + setting(Quellstor::PROFILE_KEY) + "_"};
        for (const std::string& entry : listedNames(folder))
        {
            const std::string normalEntry = nfcForm(entry);
            std::string entryBase;
            std::string entryExtension;
            splitName(normalEntry, entryBase, entryExtension);
            if (entryExtension != normalExtension)
                continue;
            bool older = false;
            for (const std::string& prefix : prefixes)
                older = older || startsWith(normalEntry, prefix);
            const std::string path = folder + "/" + entry;
            if (!older || !m_verifiedFolders.isInside(m_syncRoot, path))
                continue;
            const LocalFileState copy = LocalFileState::of(path);
            if (copy.folder || copy.link ||
                (!asWritten(path, copy, stored.get()) && !asWritten(path, copy, &record, cacheFile)))
            {
                log.debug("FS Conflict File changed since it was made, kept: " + path);
                continue;
            }
            try
            {
                m_listings.changed(path);
                Poco::File(path).remove(false);
                replaced.push_back(path);
            }
            catch (...)
            {
            }
            log.debug("FS Removed Existing Conflict File: " + path);
        }

        // A kept copy may hold the new copy's name: the new one gets a number.
        copyPath = freeConflictPath(copyPath, fileName);
        std::string why;
        bool moved = false;
        m_listings.changed(copyPath);
        m_listings.changed(cacheFile);
        if (!m_verifiedFolders.isInside(m_syncRoot, copyPath) || !m_verifiedFolders.isInside(cacheFolder(), cacheFile))
            why = "outside the sync folder";
        else if (!downloadedToCache(record))
            why = "the download of this version is not in the cache";
        else if (LocalFileReplacer::moveOver(cacheFile, copyPath,
                                             AttributeManager::getUTCTimestamp(record.getModified()), why, moved,
                                             *m_services.replaceFileSystem))
            why.clear();
        if (!why.empty())
        {
            reportError(code + " " + why, copyPath, "", FSActivity::TypeSyncError, true);
            return false;
        }
        try
        {
            if (!moved)
                Poco::File(cacheFile).remove(false);
        }
        catch (...)
        {
        }

        const std::string& relative = record.getLocalFullPath();
        m_syncDB->deleteConflictEntryForPath(CloudPath::convertToStdPath(relative));
        addActivity(FSActivity::TypeConflict,
                    "File Conflict found " + relative + " (" +
                        Util::readableFileSize(static_cast<long>(record.getSize()), 2) + ")" +
                        " double-click to resolve conflict",
                    relative, record.getFriendlyName());
        // The copy took the place of one the user was told of, and holds the
        // server's newer version of the same file: the line would be the same.
        if (std::find(replaced.begin(), replaced.end(), copyPath) == replaced.end())
            tellConflictCopy(copyPath, localPath, m_conflictReason);
        else
            log.debug("FS Conflict file " + copyPath + " now holds the server's newer version; told before");
        return true;
    }
    catch (...)
    {
        reportError(code, record.getFullPath(), "", FSActivity::TypeSyncError, true);
        return false;
    }
}

void FSWorker::tellConflictCopy(const std::string& copyPath, const std::string& forPath, ConflictCopyReason why)
{
    uiPostEvent(CONFLICT_COPY_EVENT, belowRoot(copyPath) + "\n" + belowRoot(forPath), why, false);
}

std::string FSWorker::keepLocalVersionAsConflictCopy(FSSyncRecord& record, const std::string& localPath)
{
    Poco::Logger& log = syncLog();
    const std::string code = FailedConflictCreateErrorCode().getCode();
    const LocalFileState local = LocalFileState::of(localPath);
    const std::string copyPath = freeConflictPath(
        folderOf(localPath) + "/" + conflictFileName(nameOf(localPath), local.modified, false), nameOf(localPath));
    try
    {
        if (!local.exists || local.link || local.folder || !m_verifiedFolders.isInside(m_syncRoot, copyPath))
            throw Poco::FileException("not a file in the sync folder", localPath);
        m_listings.changed(copyPath);
        Poco::File(localPath).copyTo(copyPath);
        AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(local.modified), copyPath);
    }
    catch (const Poco::Exception& e)
    {
        reportError(code + " " + e.displayText(), copyPath, "", FSActivity::TypeSyncError, true);
        return std::string();
    }
    const std::string& relative = record.getLocalFullPath();
    log.warning("Local edit of a read-only item kept as " + copyPath);
    m_syncDB->deleteConflictEntryForPath(CloudPath::convertToStdPath(relative));
    addActivity(FSActivity::TypeConflict,
                "File Conflict found " + relative + " (" + Util::readableFileSize(static_cast<long>(local.size), 2) +
                    ")" + " read-only on the server: the local edit is kept beside it",
                relative, record.getFriendlyName());
    tellConflictCopy(copyPath, localPath, EDIT_OF_READ_ONLY_ITEM);
    return copyPath;
}

bool FSWorker::makeWayForServerItem(const std::string& localPath)
{
    const LocalFileState local = LocalFileState::of(localPath);
    const std::string relative = localPath.substr(std::min(localPath.size(), m_syncRoot.size() + 1));
    if (!local.exists || local.link || !m_verifiedFolders.isInside(m_syncRoot, localPath))
        return moveAsideForServerItem(localPath);
    // Still what the last sync left, with no change waiting: the item goes,
    // as when the server deletes it. Anything of the user's is kept aside.
    const FSSyncRecordPtr stored = m_syncDB->getFSSyncRecordFromLocalFullPath(CloudPath::convertToStdPath(relative));
    bool synced = stored && stored->deleted != 1 && stored->getType() == (local.folder ? 0 : 1) &&
                  !(inSendList(relative, false) && !inUploadedList(relative));
    std::string kept;
    if (synced && local.folder)
        synced = !inSendList(relative, true) && removeSyncedContent(localPath, relative, kept);
    else if (synced)
        synced = unchangedSinceSync(localPath, local, *stored);
    if (!synced)
        return moveAsideForServerItem(localPath);
    m_listings.changed(localPath);
    int error = 0;
    if (!m_services.replaceFileSystem->remove(localPath, local.folder, error))
        return moveAsideForServerItem(localPath);
    syncLog().debug(std::string("FS Synced local ") + (local.folder ? "folder" : "file") +
                    " removed for the server's item of the other kind: " + relative);
    return true;
}

bool FSWorker::moveAsideForServerItem(const std::string& localPath)
{
    Poco::Logger& log = syncLog();
    const LocalFileState local = LocalFileState::of(localPath);
    // An item of the same name and second may have been kept aside before
    // (here, or on another client and synced since): this one gets a number.
    const std::string copyPath = freeConflictPath(
        folderOf(localPath) + "/" + conflictFileName(nameOf(localPath), local.modified, false), nameOf(localPath));
    const std::string relative = localPath.substr(std::min(localPath.size(), m_syncRoot.size() + 1));
    try
    {
        if (!m_verifiedFolders.isInside(m_syncRoot, localPath) || !m_verifiedFolders.isInside(m_syncRoot, copyPath))
            throw Poco::PathSyntaxException("outside the sync folder", localPath);
        m_listings.changed(localPath);
        m_listings.changed(copyPath);
        if (::rename(localPath.c_str(), copyPath.c_str()) != 0)
            throw Poco::FileException("cannot rename", localPath, errno);
    }
    catch (const Poco::Exception& e)
    {
        const std::string code = FailedConflictCreateErrorCode().getCode();
        reportError(code + " " + e.displayText(), copyPath, "", FSActivity::TypeSyncError, true);
        return false;
    }
    // What the scan found at the old name is no longer there to send.
    dropChangesAt(relative);
    const std::string kind = local.folder ? "folder" : "file";
    log.warning("FS Local " + kind + " in the way of the server's item kept as " + copyPath);
    m_syncDB->deleteConflictEntryForPath(CloudPath::convertToStdPath(relative));
    addActivity(FSActivity::TypeConflict,
                "File Conflict found " + relative + ": the server holds a " + (local.folder ? "file" : "folder") +
                    " of this name; the local " + kind + " is kept as " + nameOf(copyPath),
                relative, "");
    tellConflictCopy(copyPath, localPath, local.folder ? LOCAL_FOLDER_IN_THE_WAY : LOCAL_FILE_IN_THE_WAY);
    return true;
}

std::size_t FSWorker::dropChangesAt(const std::string& relative)
{
    dropForgottenChanges();
    const std::size_t before = m_sendList.size();
    m_sendList.erase(std::remove_if(m_sendList.begin(), m_sendList.end(),
                                    [&relative](const DataSync::DataSyncRecordPtr& pending) {
                                        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(pending.get());
                                        if (!record)
                                            return false;
                                        const std::string path = record->getLocalFullPath();
                                        return path == relative || path.compare(0, relative.size() + 1,
                                                                                relative + "/") == 0;
                                    }),
                     m_sendList.end());
    return before - m_sendList.size();
}

namespace {

// Whether the entry of the folder that a listing names in NFC form is a
// file (the disk may spell its name in another form).
bool isFileNamed(const std::string& folder, const std::string& nfcName)
{
    LocalFileState entry = LocalFileState::of(folder + "/" + nfcName);
    if (!entry.exists)
        for (const std::string& name : listedNames(folder))
            if (nfcForm(name) == nfcName)
            {
                entry = LocalFileState::of(folder + "/" + name);
                break;
            }
    return entry.exists && !entry.folder;
}

} // namespace

bool FSWorker::doesConflictFileExist(FSSyncRecord& record, const std::string& localPath)
{
    if (record.getType() == 0)
        return false;
    try
    {
        const std::string folder = folderOf(localPath);
        const std::string fileName = nameOf(localPath);
        // The listing gives names in NFC form; the disk may spell this one otherwise.
        std::string base;
        std::string extension;
        splitName(nfcForm(fileName), base, extension);
        std::vector<std::string> entries;
        m_listings.namesStartingWith(folder, base + CONFLICT_MARK, entries);
        // A copy is made for a file and holds back that file alone: a folder
        // put in the file's place under its name syncs like any folder, and
        // what it holds with it. Looked at only where a copy may stand (most
        // files have none), not for every file sent.
        if (!entries.empty() && LocalFileState::of(localPath).folder)
            return false;
        for (const std::string& entry : entries)
        {
            std::string entryBase;
            std::string entryExtension;
            splitName(entry, entryBase, entryExtension);
            // Copies are files: a folder of such a name (one that stood in
            // the way of a server file) syncs like any folder and holds
            // nothing back.
            if (entryExtension != extension || !isFileNamed(folder, entry))
                continue;
            try
            {
                syncLog().debug("FS Conflict File Exists: " + folder + "/" + entry);
                const std::string& relative = record.getLocalFullPath();
                m_syncDB->deleteConflictEntryForPath(CloudPath::convertToStdPath(relative));
                addActivity(FSActivity::TypeConflict, fileName, relative, record.getFriendlyName());
                return true;
            }
            catch (...)
            {
            }
        }
    }
    catch (...)
    {
    }
    return false;
}

} // namespace Sync
} // namespace Varmel
