// The server side of an offline run: listing the job's server folder tree,
// removing local items the server no longer lists, and the download pass
// that reconciles every listed item with the local folder and the job's
// records (downloads, conflict copies, deletions on the server).
#include "offline/OfflineJobActivity.h"

#include <map>
#include <unordered_set>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "offline/FOOfflinePaths.h"
#include "offline/OfflineFileSystem.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "store/FSActivity.h"
#include "worker/FSSimulWorker.h"
#include "worker/LocalFileState.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& jobLog()
{
    return Poco::Logger::get("OfflineJobActivity");
}

// A missing key and an empty value look the same to the callers, so an entry without "type" is
// treated as a file and one without "name" as having an empty name.
std::string field(const Record& entry, const std::string& key)
{
    auto it = entry.find(key);
    return it == entry.end() ? std::string() : it->second;
}

Poco::Int64 listedSize(const Record& entry)
{
    // Commas are read as thousand separators: "1,234" gives 1234. A missing or unreadable size
    // gives 0, so such an entry compares like an empty file.
    Poco::Int64 size = 0;
    return Poco::NumberParser::tryParse64(field(entry, "fullsize"), size, ',') ? size : 0;
}

// "modifiedepoch" as a time value of the item records.
Poco::Int64 listedTime(const Record& entry)
{
    return AttributeManager::getUTCTimeStampFromEpochStr(field(entry, "modifiedepoch")).utcTime();
}

// Two time values of the item records (100-ns units) in the same second.
bool sameWholeSecond(Poco::Int64 a, Poco::Int64 b)
{
    // Ten million ticks make one second. The division cuts at whole seconds and does not measure
    // distance: 10,000,000 and 19,999,999 both give 1 and match, while 19,999,999 and 20,000,000
    // lie one tick apart and do not.
    const Poco::Int64 ticksPerSecond = Poco::Timestamp::resolution() * 10;
    return a / ticksPerSecond == b / ticksPerSecond;
}

// The text after the last "/" or "\".
std::string lastComponent(const std::string& path)
{
    // A path that ends in a separator gives "", and one without a separator comes back whole.
    const std::string::size_type cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Changes the letters A to Z and leaves other bytes alone, so multi-byte UTF-8 characters pass
// through unharmed and the result does not depend on the locale.
std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A name fit for a log line or an activity row: NUL bytes shown as "\0".
std::string printable(const std::string& text)
{
    // The search text is built with an explicit length because the literal "\0" passed as a C
    // string would be empty.
    return Poco::replace(text, std::string(1, '\0'), std::string("\\0"));
}

} // namespace

// Decides whether a listed item may be used at all and where it belongs locally. On true,
// localPath is set and reason is untouched; on false it is the other way round. The listing and
// both processing methods go through this test, so local paths for listed items are made in this
// one place.
bool OfflineJobActivity::acceptListedEntry(const Record& entry, std::string& localPath, std::string& reason) const
{
    const std::string path = field(entry, "path");
    const std::string name = field(entry, "name");
    std::string lastName;
    if (!FOCheckRemotePath(path, m_job.remotePath, &lastName))
    {
        reason = "path outside the folder";
        return false;
    }
    // Later steps use the two fields side by side: the path picks the local item, while the name
    // is what deleteRemoteFile receives. If they could differ, the state of one local item would
    // decide the deletion of another item on the server.
    if (!FOIsUsableName(name) || name != lastName)
    {
        reason = "name is not the last component of its path";
        return false;
    }
    localPath = nativePath(path);
    return true;
}

void OfflineJobActivity::refuseListedEntry(const Record& entry, const std::string& reason)
{
    const std::string code = UnexpectedBadFSServerResponseErrorCode().getCode();
    const std::string path = printable(field(entry, "path"));
    jobLog().error(code + " Skipping listed item, " + reason + ": " + path + " name: " + printable(field(entry, "name")));
    addActivity(FSActivity::TypeSyncError, code + " Skipping listed item, " + reason + ": " + path, path);
}

bool OfflineJobActivity::listFolder(const std::string& serverFolder, RecordList& entries, std::string& error)
{
    // The interface demands a second list; its content is dropped here.
    RecordList meta;
    return m_connector->getFileList(serverFolder, entries, meta, error, 0, false, false);
}

// Lists a folder, removes what vanished from it, then descends into its subfolders depth first. It
// fills m_remoteListing, m_remoteEntryCount and m_unlistedFolders, which downloadFiles and the
// existence tests of the upload pass read, so it has to run before them. The result is false when
// a listing at or below this folder failed, although the siblings of a failed folder are still
// visited. A stop before the listing starts gives true with nothing stored.
bool OfflineJobActivity::getRemoteFileList(const std::string& serverFolder)
{
    Poco::Logger& log = jobLog();
    if (isStopped())
        return true;
    RecordList entries;
    std::string error;
    if (!listFolder(serverFolder, entries, error))
    {
        // Unlisted, nothing below it is taken for deleted on the server.
        if (stopping())
        {
            // A stop during the request is not reported as an error, but the folder is still noted
            // as unlisted, because its content is just as unknown as after a real failure.
            m_unlistedFolders.push_back(FORemoveEndingSlash(serverFolder));
            return false;
        }
        const std::string code = EmptyFileListingErrorCode().getCode();
        log.error(code + " getRemoteFileList : FAILED " + serverFolder);
        addActivity(FSActivity::TypeSyncError, code + " Failed: " + error, serverFolder);
        uiPostEvent(16, "", 0, false);
        m_unlistedFolders.push_back(FORemoveEndingSlash(serverFolder));
        return false;
    }
    // Only entries that lie inside the job's folder are used; the names of
    // every listed entry still keep their local items (nothing is removed
    // because the server sent a malformed entry for it).
    RecordList accepted;
    for (const RecordPtr& entry : entries)
    {
        if (!entry)
            continue;
        std::string localPath;
        std::string reason;
        if (acceptListedEntry(*entry, localPath, reason))
            accepted.push_back(entry);
        else
            refuseListedEntry(*entry, reason);
    }
    // Refused entries are left out of the count, which serves downloadFiles as the progress total
    // and as the basis of its pool size.
    m_remoteEntryCount += static_cast<int>(accepted.size());
    // Keyed without an ending separator, the form the upload pass asks with.
    m_remoteListing.insert(std::make_pair(FORemoveEndingSlash(serverFolder), accepted));
    // Gets the raw entries, not the accepted ones. It runs before the descent, so local items
    // missing at this level are dealt with before the subfolders are listed. A backup skips the
    // step: a file gone from the server stays on the local side.
    if (m_job.syncType != FOOfflineJobData::SyncBackup)
        removeMissingRemoteFiles(serverFolder, entries);
    uiPostEvent(2, FOTrimName(serverFolderName() + " : " + lastComponent(serverFolder), 40), 0, false);
    if (!m_job.recurse)
        return true;
    bool complete = true;
    for (const RecordPtr& entry : accepted)
    {
        if (field(*entry, "type") != "dir")
            continue;
        // The call stands on the left of && so that it runs even when an earlier sibling failed.
        // With the operands swapped, the first failure would keep all later subfolders from being
        // listed.
        complete = getRemoteFileList(field(*entry, "path")) && complete;
        if (isStopped())
            return complete;
    }
    return complete;
}

// Works from the job's records of this folder and not from the disk, so a local file without a
// record is no candidate for removal. A record is handed to deleteEntry when the server lists
// neither its name nor a file it is a conflict copy of.
void OfflineJobActivity::removeMissingRemoteFiles(const std::string& serverFolder, const RecordList& entries)
{
    // An empty answer for the job's own top folder is taken as a failed listing, since believing
    // it would remove the whole local tree. Below the top an empty listing is believed, and the
    // recorded children there are removed.
    if (FORemoveEndingSlash(serverFolder) == FORemoveEndingSlash(m_job.remotePath) && entries.empty())
    {
        const std::string code = EmptyFileListingErrorCode().getCode();
        const std::string text = " : Top level remote path file listing is empty, skipping local deletion of files: ";
        jobLog().error(code + text + serverFolder);
        addActivity(FSActivity::TypeSyncError, code + " : Failed" + text + serverFolder, serverFolder);
        uiPostEvent(16, "", 0, false);
        return;
    }
    // The names the server lists; the conflict copies this job placed
    // belong to the listed file they are copies of.
    std::unordered_set<std::string> listed;
    // Folders go into the first set but not into this one: a listed folder keeps its own local
    // item, yet gives no protection to a conflict copy, as copies are made of files.
    std::unordered_set<std::string> listedFiles;
    for (const RecordPtr& entry : entries)
    {
        if (!entry)
            continue;
        const std::string name = field(*entry, "name");
        if (field(*entry, "type") != "dir")
            listedFiles.insert(name);
        listed.insert(name);
    }
    // Two stages, the cheap one first. If originals can be read from the name, they alone decide.
    // The scan over all listed files is left to names within three bytes of FO_NAME_LIMIT or
    // longer, where shortening may have cut the original name.
    auto copyOfListedFile = [&listedFiles](const std::string& name) {
        const std::vector<std::string> originals = FOConflictCopyOriginals(name);
        for (const std::string& original : originals)
            if (listedFiles.count(original))
                return true;
        // A copy name shortened to fit no longer spells its file's name out.
        if (originals.empty() || name.size() + 3 < FO_NAME_LIMIT)
            return false;
        for (const std::string& file : listedFiles)
            if (FOIsConflictCopyOf(name, file))
                return true;
        return false;
    };
    std::vector<FOOfflineEntryPtr> records;
    // The records are gathered first because deleteEntry removes rows from the same table while
    // this loop runs.
    m_db->getFOChildren(nativePath(serverFolder), records);
    for (const FOOfflineEntryPtr& record : records)
        if (listed.count(record->name) == 0 && !copyOfListedFile(record->name))
            deleteEntry(record);
}

// Answers whether the server's copy is another version than the one recorded. Which measure
// applies depends on the job's setting: the tolerant comparison when modification times are
// checked, otherwise the same whole second. In the second case a difference of one second already
// counts as a new version.
bool OfflineJobActivity::serverTimeMoved(Poco::Int64 remoteTime, Poco::Int64 recordedTime) const
{
    return m_checkModTime ? !AttributeManager::sameModifiedTimestamp(remoteTime, recordedTime, true)
                          : !sameWholeSecond(remoteTime, recordedTime);
}

// Builds the path for one numbered copy, or returns "" when that number must be passed over. For
// "a.txt" and number 2 the name is "Conflict_a_2.txt"; if the folder's listing also holds a file
// "a_2.txt", the result is "" and conflictCopyFor goes on to number 3. Number 1 is returned
// without looking at the listing.
std::string OfflineJobActivity::conflictCopyPath(const std::string& folder, const std::string& serverFolder,
                                                 const std::string& name, int number) const
{
    const std::string copyName = FOConflictCopyName(name, number);
    if (number > 1)
    {
        // "Conflict_a_2.txt" is also the first copy name of a file "a_2.txt".
        auto listing = m_remoteListing.find(FORemoveEndingSlash(serverFolder));
        if (listing != m_remoteListing.end())
            for (const RecordPtr& entry : listing->second)
                if (field(*entry, "type") != "dir" && FOConflictCopyName(field(*entry, "name"), 1) == copyName)
                    return std::string();
    }
    return folder + "/" + copyName;
}

// A link is not taken for the job's own copy, whatever size and time it shows, so it is not
// offered for replacement.
bool OfflineJobActivity::untouchedCopy(const FOOfflineEntry& record, const ScanFileInfo& info)
{
    return !info.isLink && unchangedSinceTransfer(record, info);
}

// Finds a name under which the server's version can be placed. True means that copy is either free
// or holds an unedited copy this job placed earlier, which may be replaced. False means nothing is
// to be downloaded: the version is already there, the name cannot be examined, or
// MAX_CONFLICT_COPIES names are used up. After false the value of copy has no meaning for the
// caller.
bool OfflineJobActivity::conflictCopyFor(const std::string& folder, const std::string& serverFolder,
                                         const std::string& name, Poco::Int64 remoteSize, Poco::Int64 remoteTime,
                                         std::string& copy)
{
    Poco::Logger& log = jobLog();
    for (int number = 1; number <= MAX_CONFLICT_COPIES; ++number)
    {
        copy = conflictCopyPath(folder, serverFolder, name, number);
        if (copy.empty())
            continue;
        // The record is asked before the disk. A copy recorded with the server's present size and
        // time ends the search even if its file has since been deleted, so the same version is not
        // fetched again on each run.
        FOOfflineEntryPtr placed = m_db->getFORecord(copy);
        if (placed && placed->size == remoteSize && !serverTimeMoved(remoteTime, placed->modified))
        {
            log.trace("Conflict copy already holds the server's version: " + copy);
            return false;
        }
        bool found = true;
        std::string error;
        if (!m_fileSystem.exists(getLongPrefix(copy), found, error))
        {
            // Whatever keeps this name from being looked at keeps the next
            // ones too: the folder, or the path's length.
            log.error("Cannot tell whether the conflict copy exists, no copy this run: " + copy + " " + error);
            return false;
        }
        if (!found)
            return true;
        ScanFileInfo info;
        // A file without a record was not placed by this job and keeps its name; one that cannot
        // be inspected is treated alike. Both lead to the next number.
        if (!placed || !m_fileSystem.inspect(getLongPrefix(copy), info, error))
            continue;
        if (untouchedCopy(*placed, info))
            return true;
        // Edited since the job placed it: the user's file now, which the job
        // neither replaces nor removes with the server's file.
        log.information("Conflict copy changed since it was placed, kept as the user's: " + copy);
        // Without its record the file is passed over by the test above in later runs, and
        // removeMissingRemoteFiles, which goes by records, no longer sees it. The search then
        // continues with the next number.
        m_db->FODeleteRecord(placed.get());
    }
    log.error("No name left for a conflict copy of " + folder + "/" + name);
    return false;
}

// Tells whether a local file is still what the last transfer left, without reading its content.
// The size must match first; then one of two times is enough. An edit that keeps both the size and
// the second goes unnoticed. A folder is never unchanged in this sense, so a file replaced by a
// folder counts as edited.
bool OfflineJobActivity::unchangedSinceTransfer(const FOOfflineEntry& record, const ScanFileInfo& info)
{
    if (info.isDirectory || info.size != record.size)
        return false;
    const LocalFileState state{true, false, info.isLink, info.size, info.modified.utcTime()};
    if (state.sameSecond(record.modified))
        return true;
    // The second chance is needed because the recorded time can be the server's, which may differ
    // from the time on the local file. fileMod holds the local time as text, to the second; an
    // empty one matches nothing.
    return !record.fileMod.empty() &&
           Poco::DateTimeFormatter::format(info.modified, Poco::DateTimeFormat::SORTABLE_FORMAT) == record.fileMod;
}

bool OfflineJobActivity::inUnlistedFolder(const std::string& serverPath) const
{
    // The slash belongs to the comparison: with "/a/b" unlisted, "/a/b" and "/a/b/c" are inside,
    // but "/a/bc" is not. A path shorter than the prefix simply fails to match.
    for (const std::string& folder : m_unlistedFolders)
        if (serverPath == folder || serverPath.compare(0, folder.size() + 1, folder + "/") == 0)
            return true;
    return false;
}

// Empties a folder from the bottom up, taking away files that are recorded and unchanged, and then
// the folder itself if nothing was kept. True means the folder is gone. The counter grows by one
// per file through all levels, folders not included, and keeps its value when the result is false,
// since files may be gone although the folder stays.
bool OfflineJobActivity::removeSyncedItems(const std::string& folder, int& removed)
{
    Poco::Logger& log = jobLog();
    std::vector<std::string> names;
    std::string error;
    if (!m_fileSystem.list(getLongPrefix(folder), names, error))
    {
        log.error("Failed listing folder missing in Server List, keeping it: " + folder + " " + error);
        return false;
    }
    std::vector<FOOfflineEntryPtr> children;
    m_db->getFOChildren(folder, children);
    // Names from the disk are matched byte for byte. One spelled differently from its record, for
    // instance in another Unicode form, counts as unknown and is kept.
    std::map<std::string, FOOfflineEntryPtr> recorded;
    for (const FOOfflineEntryPtr& child : children)
        recorded[child->name] = child;
    bool emptied = true;
    for (const std::string& name : names)
    {
        const std::string path = folder + "/" + name;
        ScanFileInfo info;
        if (!m_fileSystem.inspect(getLongPrefix(path), info, error))
        {
            emptied = false;
            continue;
        }
        // A link is reported and left in place, and its presence keeps the folder. It is tested
        // before the folder case so that the walk does not descend through a link into a place
        // outside the job.
        if (info.isLink)
        {
            nameLink(path);
            emptied = false;
            continue;
        }
        auto record = recorded.find(name);
        const bool known = record != recorded.end();
        if (info.isDirectory)
        {
            // The recursion is reached for a recorded folder alone; a folder unknown to the job
            // stays whole, without a look inside. If anything below was kept, the call gives false
            // and the folders above stay too.
            if (!(known && record->second->type == FOOfflineEntry::KindFolder && removeSyncedItems(path, removed)))
                emptied = false;
            continue;
        }
        // The link test comes last, directly before the removal, because it concerns the path as
        // it is at that moment and the walk may have taken a while since the folder was checked.
        if (known && record->second->type != FOOfflineEntry::KindFolder &&
            unchangedSinceTransfer(*record->second, info) && noLinkOnWay(path))
        {
            try
            {
                Poco::File(getLongPrefix(path)).remove();
                log.trace("Removed File missing in Server List: " + path);
                ++removed;
                continue;
            }
            catch (const Poco::Exception& e)
            {
                log.error("Failed Removing File missing in Server List, ignoring: " + path + " " + e.displayText());
            }
        }
        // A removal that threw arrives here as well, so the folder is not regarded as emptied and
        // its own removal is not tried.
        log.information("Keeping item new or changed since the last run, missing in Server List: " + path);
        emptied = false;
    }
    if (!emptied || !noLinkOnWay(folder))
        return false;
    try
    {
        // This removal is not recursive. An item created after the names were listed makes it
        // fail, and the folder stays with that item in it.
        Poco::File(getLongPrefix(folder)).remove();
    }
    catch (const Poco::Exception& e)
    {
        log.error("Failed Removing File missing in Server List, ignoring: " + folder + " " + e.displayText());
        return false;
    }
    log.trace("Removed File missing in Server List: " + folder);
    return true;
}

// Removes one recorded item that the server no longer lists, provided it is still what was last
// synced. Wherever the state cannot be determined, it returns with the record untouched, so a
// later run can decide again. Exceptions end here, which lets removeMissingRemoteFiles go on with
// its next record.
void OfflineJobActivity::deleteEntry(const FOOfflineEntryPtr& item)
{
    Poco::Logger& log = jobLog();
    try
    {
        const std::string path = getLongPrefix(item->fullPath);
        if (!noLinkOnWay(item->fullPath))
            return;
        // The name must be present in exactly the recorded case. On a file system that ignores
        // case, a plain existence test would also accept an item renamed from "A.txt" to "a.txt"
        // and lead to its removal.
        if (caseSensitivePresence(path, m_fileSystem) != FilePresence::Present)
        {
            log.error("Failed finding item for delete.. maybe case changed.. " + item->fullPath);
            return;
        }
        ScanFileInfo info;
        std::string error;
        if (!m_fileSystem.inspect(path, info, error))
        {
            log.error("Failed Removing File missing in Server List, ignoring: " + item->fullPath + " " + error);
            return;
        }
        if (info.isLink)
        {
            nameLink(item->fullPath);
            return;
        }
        if (item->type == FOOfflineEntry::KindFolder && info.isDirectory)
        {
            // A folder whose content cannot be told stays as recorded until
            // a later run can read it.
            std::vector<std::string> names;
            if (!m_fileSystem.list(path, names, error))
            {
                log.error("Failed Removing File missing in Server List, ignoring: " + item->fullPath + " " + error);
                return;
            }
            // Only what the server had: items new or edited here since the
            // last run stay, and with their records gone the upload pass
            // sends them again, the folder with them.
            int removed = 0;
            // This has to come before the two record deletions: the records are what tells synced
            // files from new or edited ones, and without them everything would be kept.
            const bool gone = removeSyncedItems(item->fullPath, removed);
            m_db->FODeleteRecord(item.get());
            m_db->FODeleteChildren(item->fullPath);
            // A folder that went completely counts as one deletion, however many files it held. If
            // it stays, the files removed from it count: two of three files removed add 2.
            m_deletedCount += gone ? 1 : removed;
            return;
        }
        // Covers a change of kind too: a recorded folder that is now a file, and a recorded file
        // that is now a folder, are both kept.
        if (item->type == FOOfflineEntry::KindFolder || !unchangedSinceTransfer(*item, info))
        {
            // Edited since its last transfer: the edit wins over the
            // deletion and goes up again as a new file.
            log.information("Keeping item changed since the last run, missing in Server List: " + item->fullPath);
            m_db->FODeleteRecord(item.get());
            return;
        }
        if (!noLinkOnWay(item->fullPath))
            return;
        Poco::File(path).remove();
        log.trace("Removed File missing in Server List: " + item->fullPath);
        bool found = true;
        // The record goes and the deletion is counted once the file is confirmed absent. If it is
        // still there, or the check itself fails, the record stays for a later run.
        if (!m_fileSystem.exists(path, found, error) || found)
            return;
        m_db->FODeleteRecord(item.get());
        ++m_deletedCount;
    }
    catch (...)
    {
        log.error("Failed Removing File missing in Server List, ignoring: " + item->fullPath);
    }
}

// Walks the stored listing without asking the server for it again, and lets processRemoteFolder
// and processRemoteFile decide about each entry. Only file transfers go to the pool; folder
// creation and deletions on the server happen directly in this loop.
void OfflineJobActivity::downloadFiles()
{
    Poco::Logger& log = jobLog();
    uiPostEvent(0, m_displayPrefix + "Processing", m_remoteEntryCount, false);
    FSSimulWorker pool(this, FSSimulWorker::jobLimit(m_maxThreads, static_cast<std::size_t>(m_remoteEntryCount)),
                       m_settings);
    pool.init(m_connector);
    int i = 0;
    const std::string jobName = serverFolderName();
    for (const auto& folder : m_remoteListing)
    {
        for (const RecordPtr& entry : folder.second)
        {
            uiPostEvent(1, "Check: (" + std::to_string(i) + "/" + std::to_string(m_remoteEntryCount) + ") " +
                               " : " + jobName + " - " + FOTrimName(field(*entry, "name"), 80),
                        i, false);
            // Counted before the skip tests, so that skipped entries still move the progress
            // towards the total.
            ++i;
            const std::string path = field(*entry, "path");
            // Items of a folder that could not be listed would look missing
            // locally and be deleted on the server.
            bool skipped = inUnlistedFolder(path);
            if (skipped)
                log.trace("Skipping Item of a folder that could not be listed: " + path);
            // A folder deleted on the server earlier in this loop still has its content in the
            // stored listing, while its child records are gone. Without this test those files
            // would look new on the server and be downloaded, which would create the folder
            // locally again.
            for (const std::string& deleted : m_deletedRemoteFolders)
            {
                log.trace("Checking Item: " + path + " against " + deleted);
                // Only the folder itself and what lies below it.
                if (path == deleted || path.compare(0, deleted.size() + 1, deleted + "/") == 0)
                {
                    log.trace("Skipping Deleted Item: " + path);
                    skipped = true;
                    break;
                }
            }
            if (!skipped)
            {
                if (field(*entry, "type") == "dir")
                    processRemoteFolder(*entry);
                else
                    processRemoteFile(*entry, pool);
            }
            if (isStopped())
                break;
        }
        if (isStopped())
            break;
    }
    // The wait also takes place after a stop, since jobs already queued refer to this object.
    // Failures are logged only when no stop was asked for, as a stop makes unfinished jobs
    // expected.
    if (!pool.waitForAllJobs() && !stopping())
        log.error("Found Errors with Download Remote Files List");
    uiPostEvent(3, "Completed", 0, false);
}

// Four cases from two facts. Present with a record: nothing to do. Present without one: it is just
// recorded. Absent with a record: it was deleted here, so it is deleted on the server if the job
// allows that. Absent without one: it is new on the server, so it is created and recorded.
void OfflineJobActivity::processRemoteFolder(const Record& entry)
{
    Poco::Logger& log = jobLog();
    try
    {
        std::string localPath;
        std::string reason;
        if (!acceptListedEntry(entry, localPath, reason))
            return;
        const std::string path = field(entry, "path");
        const std::string name = field(entry, "name");
        if (!noLinkOnWay(localPath))
            return;
        FOOfflineEntryPtr record = m_db->getFORecord(localPath);
        const FilePresence presence = caseSensitivePresence(getLongPrefix(localPath), m_fileSystem);
        // Taking this state for Absent would, with a record at hand, delete the folder on the
        // server merely because the local disk could not be read.
        if (presence == FilePresence::Unknown)
        {
            log.error("Cannot tell whether the local folder exists, skipping: " + localPath);
            return;
        }
        OfflineFileSystem::EntryKind kind = OfflineFileSystem::EntryKind::Missing;
        int kindError = 0;
        if (presence == FilePresence::Present && m_fileSystem.kindOf(getLongPrefix(localPath), kind, kindError) &&
            kind == OfflineFileSystem::EntryKind::Link)
        {
            nameLink(localPath);
            return;
        }
        if (presence == FilePresence::Present && record)
            return;
        if (presence == FilePresence::Absent && record)
        {
            if (!m_job.remoteDelete)
            {
                log.error("Remote delete option not enabled : Failed deleting Remote folder " + path + " at " + name);
                return;
            }
            // The server comes first. If it refuses, the records stay, and the next run finds the
            // same situation and tries again.
            if (!m_connector->deleteRemoteFile(FOParentPath(path), name))
                return;
            addActivity(FSActivity::TypeLocalDelete, name, localPath);
            m_db->FODeleteRecord(record.get());
            m_db->FODeleteChildren(localPath);
            // downloadFiles checks the remaining entries against this list.
            m_deletedRemoteFolders.push_back(path);
            ++m_deletedCount;
            return;
        }
        if (presence == FilePresence::Absent && !makeFolders(localPath))
        {
            log.error(FailedLocalCreateErrorCode().getCode() + " FO Failed creating directory " + localPath);
            return;
        }
        FOOfflineEntry added(localPath, FOOfflineEntry::KindFolder, name, FOParentPath(localPath), 0, listedTime(entry),
                             m_job.localLinkPath, "", "");
        m_db->FOAddRecord(&added);
    }
    catch (...)
    {
    }
}

// Compares three states of a file: the server's entry, the record of the last transfer and the
// local file. If only the server changed, the local file is replaced; if only the local one did,
// it is left to the upload pass; if both did, the server's version goes beside it as a conflict
// copy. With a record of 100 bytes, a local file of 120 and a listed one of 130, "a.txt" keeps its
// 120 bytes and the 130 go to "Conflict_a.txt".
void OfflineJobActivity::processRemoteFile(const Record& entry, FSSimulWorker& pool)
{
    Poco::Logger& log = jobLog();
    std::string localPath;
    try
    {
        std::string reason;
        if (!acceptListedEntry(entry, localPath, reason))
            return;
        const std::string path = field(entry, "path");
        const std::string name = field(entry, "name");
        if (!noLinkOnWay(localPath))
            return;
        const std::string parent = FOParentPath(localPath);
        const std::string conflictCopy = parent + "/" + FOConflictCopyName(name, 1);
        const std::string serverFolder = FOParentPath(path);
        std::string copy;
        log.trace("Checking File: " + localPath);
        const Poco::Int64 remoteSize = listedSize(entry);
        FOOfflineEntryPtr record = m_db->getFORecord(localPath);
        // The value -1 stands for "no record", and a recorded size below zero is handled in the
        // same way further down.
        const Poco::Int64 recordedSize = record ? record->size : -1;

        const FilePresence presence = caseSensitivePresence(getLongPrefix(localPath), m_fileSystem);
        // An unknown state must not pass for a missing file: with a record present, that would
        // delete the server's file.
        if (presence == FilePresence::Unknown)
        {
            log.error("Cannot tell whether the local file exists, skipping: " + localPath);
            return;
        }
        bool conflict = false;
        ScanFileInfo info;
        if (presence == FilePresence::Present)
        {
            OfflineFileSystem::EntryKind kind = OfflineFileSystem::EntryKind::Missing;
            int kindError = 0;
            if (m_fileSystem.kindOf(getLongPrefix(localPath), kind, kindError) &&
                kind == OfflineFileSystem::EntryKind::Link)
            {
                nameLink(localPath);
                return;
            }
            std::string error;
            if (!m_fileSystem.inspect(getLongPrefix(localPath), info, error))
            {
                log.error("Cannot read the local file, skipping: " + localPath + " " + error);
                return;
            }
            const Poco::Int64 localSize = info.size;
            if (record && recordedSize >= 0)
            {
                const Poco::Int64 remoteTime = listedTime(entry);
                // The record keeps the server's time of the copy last moved
                // (as listed after a download, as sent with an upload). With
                // times compared they may be a minute apart; without, an
                // edit on the server that keeps the size shows only in
                // another time, so any other second counts.
                const bool serverTimeChanged = serverTimeMoved(remoteTime, record->modified);
                // An edit that keeps the size still shows in the time.
                const bool localChanged = !unchangedSinceTransfer(*record, info);
                // The server still has the recorded version, so both ways through this block end
                // without a download. The look for a conflict copy affects nothing but the log
                // line; the upload walk makes its own test before it sends the file.
                if (remoteSize == recordedSize && !serverTimeChanged)
                {
                    if (!localChanged)
                        return;
                    bool found = false;
                    if (m_fileSystem.exists(getLongPrefix(conflictCopy), found, error) && found)
                        log.trace("OfflineJobActivity:: Skipping local file upload because conflict file exists: " +
                                  conflictCopy);
                    return;
                }
                // Control goes on to the download at the end, which replaces the unedited local
                // file. Equal sizes get a log line because then the time alone was the reason.
                if (!localChanged)
                {
                    if (remoteSize == recordedSize)
                        log.trace("File Changed based on Remote Date Time:  " + std::to_string(remoteTime) +
                                  " Local DB " + std::to_string(record->modified) + "Str : " +
                                  AttributeManager::getLocalTimeStrFromUTCTimestamp(remoteTime) + " Local Str: " +
                                  AttributeManager::getLocalTimeStrFromUTCTimestamp(record->modified));
                }
                else if (!conflictCopyFor(parent, serverFolder, name, remoteSize, remoteTime, copy))
                {
                    return;
                }
                else
                {
                    log.error("OfflineJobActivity:: Local and Remote Changed: Creating Conflict File: " + copy +
                              " Local File Size: " + std::to_string(localSize) +
                              " Remote File Size: " + std::to_string(remoteSize) +
                              " DB File Size: " + std::to_string(recordedSize));
                    conflict = true;
                }
            }
            else
            {
                // Without a record there is no telling which side changed. Equal sizes are taken
                // as the same file and times are not compared: 500 bytes on both sides end here.
                // No record is written, so the upload walk still meets the file as a new one.
                if (localSize == remoteSize ||
                    !conflictCopyFor(parent, serverFolder, name, remoteSize, listedTime(entry), copy))
                    return;
                log.error("OfflineJobActivity:: No entry for Local (new?) and Remote Changed: Creating Conflict File: " +
                          copy + " Local File Size: " + std::to_string(localSize) +
                          " Remote File Size: " + std::to_string(remoteSize));
                conflict = true;
            }
        }
        else if (record)
        {
            if (m_job.remoteDelete)
            {
                // As with folders, the record is dropped only after the server has deleted the
                // file; a failure is reported and leaves the record for another attempt.
                if (m_connector->deleteRemoteFile(FOParentPath(path), name))
                {
                    addActivity(FSActivity::TypeLocalDelete,
                                name + " (" + Util::readableFileSize(static_cast<long>(remoteSize), 2) + ")",
                                localPath);
                    m_db->FODeleteRecord(record.get());
                    ++m_deletedCount;
                }
                else
                {
                    const std::string code = FailedRemoteCreateErrorCode().getCode();
                    log.error(code + " Failed deleting Remote File " + path + " at " + name);
                    addActivity(FSActivity::TypeSyncError, code + " Failed to Delete " + path + " " + name, localPath);
                    uiPostEvent(16, "", 0, false);
                }
                return;
            }
            // Unlike the folder case, this one does not return: control reaches the download
            // below, which brings the file back in a job that downloads.
            log.error("Remote delete option not enabled : Failed deleting Remote File " + path + " at " + name);
        }
        if (conflict)
            recordConflict(localPath);
        // The file state is passed only if a local file was found; a null pointer tells download
        // that the place was empty.
        download(entry, localPath, conflict ? copy : localPath, conflict, record,
                 presence == FilePresence::Present ? &info : nullptr, pool);
    }
    catch (...)
    {
        log.error("Unhandled Exception Processing " + localPath);
    }
}

// The old entry for the path is cleared before the new one is added, so a file that conflicts in
// several runs does not gather entries.
void OfflineJobActivity::recordConflict(const std::string& localPath)
{
    m_db->deleteConflictEntryForPath(localPath);
    addActivity(FSActivity::TypeConflict, localPath, localPath);
    ++m_conflictCount;
}

// Prepares a transfer and queues it; the data moves later on a pool thread. A backup never gets
// past the first test. The stored record is not changed here: the values to be recorded travel
// with the job.
void OfflineJobActivity::download(const Record& entry, const std::string& localPath, const std::string& destination,
                                  bool conflict, const FOOfflineEntryPtr& record, const ScanFileInfo* seen,
                                  FSSimulWorker& pool)
{
    Poco::Logger& log = jobLog();
    if (m_job.syncType == FOOfflineJobData::SyncBackup)
        return;
    log.debug("Downloading Remote File to " + destination);
    const std::string parent = FOParentPath(localPath);
    // The folder of the local path also serves a conflict copy, because both lie side by side.
    if (!makeFolders(parent))
    {
        const std::string failedCreate = FailedLocalCreateErrorCode().getCode();
        log.error(failedCreate + " FO Failed creating directory " + parent);
        addActivity(FSActivity::TypeSyncError, failedCreate + " : Failed to Create Folder " + parent, parent);
        uiPostEvent(16, "", 0, false);
        return;
    }
    const std::string name = field(entry, "name");
    ActiveThreadContext job;
    if (conflict)
    {
        // The job records what it places: the copy beside the local file,
        // under the name it finally takes. The local file is the user's; it
        // keeps the record it had, if any.
        job.offlineEntry = FOOfflineEntry(destination, FOOfflineEntry::KindFile, lastComponent(destination), parent,
                                          listedSize(entry), listedTime(entry), m_job.localLinkPath, "", "");
    }
    else if (record)
    {
        // Works on a copy of the record. The fields not overwritten below keep their recorded
        // values, and if the transfer fails the original still describes the file on disk.
        job.offlineEntry = *record;
        job.offlineEntry.size = listedSize(entry);
        job.offlineEntry.modified = listedTime(entry);
    }
    else
    {
        job.offlineEntry = FOOfflineEntry(localPath, FOOfflineEntry::KindFile, name, parent, listedSize(entry),
                                          listedTime(entry), m_job.localLinkPath, "", "");
    }
    job.mode = ACTIVE_DOWNLOAD;
    job.remotePath = field(entry, "path");
    // Remains the original file's path even for a conflict; the place of the copy is carried by
    // offlineEntry, together with the conflictCopy flag.
    job.localPath = localPath;
    job.chunked = true;
    job.name = name;
    job.conflictCopy = conflict;
    job.syncType = m_job.syncType;
    if (!conflict)
    {
        // What the download may replace when it ends: this, and nothing else.
        SeenTarget target;
        target.present = seen != nullptr;
        if (seen)
            target.info = *seen;
        // The state is stored before the job is queued, because a worker could finish a small file
        // before addJob returns here. The lock is needed as this map is shared with those threads.
        std::lock_guard<std::mutex> lock(m_seenMutex);
        m_seenTargets[localPath] = target;
    }
    if (!pool.addJob(job))
        log.error("Start Failed. Failed to Start Job: " + localPath);
}

// Answers from the stored listing without a server request. A folder that was not listed gives
// false, which makes the caller send or create the item. uploadFolderEntry passes -1 as size: a
// listed folder matches by name alone, while a file of that name with an ordinary size does not.
bool OfflineJobActivity::remoteExists(const std::string& serverFolder, const std::string& name, Poco::Int64 size,
                                      Poco::Int64 modified, Poco::Int64* listedModified)
{
    auto listing = m_remoteListing.find(serverFolder);
    if (listing == m_remoteListing.end())
        return false;
    for (const RecordPtr& entry : listing->second)
    {
        if (field(*entry, "name") != name)
            continue;
        if (field(*entry, "type") == "dir")
            return true;
        if (listedSize(*entry) != size)
            continue;
        const Poco::Int64 remoteTime = listedTime(*entry);
        // The comparison is skipped for a modified value of -1 and for jobs that do not check
        // times. When it applies, the two values must be exactly equal, without the tolerance of
        // serverTimeMoved.
        if (modified != -1 && m_checkModTime && remoteTime != modified)
        {
            jobLog().trace("Remote File Doesn't Match Timestamp: " + std::to_string(remoteTime) +
                           " Local DB Value: " + std::to_string(modified));
            return false;
        }
        // Written for a matching file only; on the other ways out the caller's variable keeps its
        // value.
        if (listedModified)
            *listedModified = remoteTime;
        return true;
    }
    return false;
}

// Finds a record of the same name in another Unicode form, such as "é" stored as one character or
// as "e" with a combining accent. The name passed in is already normalised and its exact path was
// not found among the records, so a hit here means a second record for one file is about to be
// made. The parent is compared byte for byte.
bool OfflineJobActivity::checkIfUTF8PathExists(const std::multimap<std::string, std::string>& namesByParent,
                                               const std::string& parent, const std::string& name)
{
    auto range = namesByParent.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it)
    {
        // A recorded name that is not UTF-8 has no normal form; it can only
        // match byte for byte.
        std::string normalised;
        if (!toNFC(it->second, normalised))
            normalised = it->second;
        if (normalised == name)
        {
            jobLog().trace("Skipping adding new file because of a UTF-8 normalization conflict with existing entry " +
                           parent + "/" + name);
            return true;
        }
    }
    return false;
}

// Called after a folder could not be created, in case the server holds that name in another case:
// with "photos" there and "Photos" wanted, the existing item is renamed. Letters outside A to Z
// must match exactly. True means the rename worked; false lets the caller report the failed
// creation.
bool OfflineJobActivity::renameIfExists(const std::string& serverFolder, const std::string& name)
{
    RecordList entries;
    std::string error;
    // Asks the server again, since the stored listing may lack this folder or be older than
    // changes made during the run.
    if (!listFolder(serverFolder, entries, error))
        return false;
    const std::string wanted = lowerAscii(name);
    for (const RecordPtr& entry : entries)
    {
        if (!entry || lowerAscii(field(*entry, "name")) != wanted)
            continue;
        const bool renamed = m_connector->renameRemoteFile(serverFolder, field(*entry, "name"), name);
        // The first name that matches decides, whether or not its rename succeeds. The database is
        // cleared of other spellings only for a backup, and only once the server has the new name.
        if (renamed && m_job.syncType == FOOfflineJobData::SyncBackup)
            clearDifferentCaseItemsDB(serverFolder, name);
        return renamed;
    }
    return false;
}

} // namespace Sync
} // namespace Varmel
