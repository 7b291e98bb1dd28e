/*
 * Compares the tree under the sync root with the records of the sync database and gathers the
 * records that differ into a change list. start() puts run() on a pool thread, where scanTree
 * reads the settings, checks the top-level folders, pauses, reads the disk into m_cache, loads the
 * records into m_store and m_index and then walks the cached folders. Differences are marked on
 * the records in m_store, with m_index kept in step, and the dirty records reach m_fileSendList
 * only after the walk. Stops are polled between these steps, so a stopped scan can end with an
 * empty or partial list.
 */
#include "scan/FolderCacheActivity.h"

#include <unistd.h>
#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include "core/Exception.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "scan/ScanErrorCodes.h"
#include "store/CloudPath.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

// Poco looks the logger up by name under a global lock, so loops keep the reference in a local or
// use m_log.
Poco::Logger& scanLog()
{
    return Poco::Logger::get("FolderCacheActivity");
}

// Whole seconds, cut off: 1.9 seconds reads as "1".
std::string seconds(const Poco::Stopwatch& watch)
{
    return std::to_string(watch.elapsedSeconds());
}

// Appends every non-empty "|" piece of text, unchanged.
template <typename Add>
void splitPieces(const std::string& text, Add add)
{
    // Without options the tokenizer neither drops empty pieces nor trims: "exe|| tmp" gives "exe",
    // an empty piece and " tmp". The test below drops the empty one; the space stays.
    Poco::StringTokenizer pieces(text, "|");
    for (const std::string& piece : pieces)
        if (!piece.empty())
            add(piece);
}

std::string withOneEndingSlash(const std::string& path)
{
    return FSUtilRemoveEndingSlash(path) + "/";
}

// The path is the folder itself or lies below it (whole names only).
bool atOrBelow(const std::string& path, const std::string& folder)
{
    // The first test fails for a path shorter than the folder, so the index in the last one is in
    // range. For the folder "a/b", the path "a/b" passes by its size and "a/b/c" by the slash at
    // index 3, while "a/bc" has a "c" there and is refused.
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace

bool foundIn(const Poco::RegularExpression& pattern, const std::string& text)
{
    Poco::RegularExpression::Match match;
    // match returns the number of captures, the whole match included, so a hit gives at least 1
    // and no hit gives 0. Offset 0 is where the search begins, not an anchor.
    return pattern.match(text, 0, match) > 0;
}

// Nothing is read from the disk or the database here; that waits for run(). The file system and
// the events of the services are dereferenced for m_cache, so both must be set by now.
FolderCacheActivity::FolderCacheActivity(const std::string& syncRoot, boost::shared_ptr<FSSyncDB>& syncDB,
    const std::string& hostName, const std::string& friendlyName, const std::string& osName,
    const std::string& profile, const std::string& networkFolderName, const std::string& teamFolderName,
    const std::string& teamFolderAccount, bool checkModTime, const RecordList& settings,
    const ScanServices& services)
    : m_activity(this, &FolderCacheActivity::run), m_syncRoot(syncRoot), m_syncDB(syncDB), m_hostName(hostName),
      m_friendlyName(friendlyName), m_changesLimited(false), m_reScanDueToRename(false), m_osName(osName),
      m_profile(profile), m_networkFolderName(networkFolderName), m_teamFolderName(teamFolderName),
      m_teamFolderAccount(teamFolderAccount), m_checkModTime(checkModTime), m_numConflicts(0),
      m_settings(settings), m_cache(*services.fileSystem, *services.events), m_ignoredCount(0), m_ignoredSize(0),
      m_stopEvent(true), m_services(services), m_log(scanLog())
{
}

FolderCacheActivity::~FolderCacheActivity()
{
    // The body works on members of this object, so a scan still running has to finish before they
    // are destroyed.
    if (m_activity.isRunning())
    {
        m_activity.stop();
        m_activity.wait();
    }
    // Closed only after the wait, since a running scan may still open files through this
    // descriptor. -1 means that none is open.
    if (m_inUseFolderFd >= 0)
        ::close(m_inUseFolderFd);
}

void FolderCacheActivity::start()
{
    // Cleared before the thread starts: a reset after that could wipe out a stop that came in
    // between, and the pause would run its full length.
    m_stopEvent.reset();
    m_activity.start(Poco::ThreadPool::defaultPool());
}

void FolderCacheActivity::stop()
{
    // Two signals are needed: the event is what the pause and the disk walk are given, while
    // stopped() reads the flag of the activity.
    m_stopEvent.set();
    m_activity.stop();
    scanLog().information("FolderCacheActivity stopped due to FSWorker shutdown");
}

void FolderCacheActivity::getChangeList(ChangeList& out) const
{
    // Appends and leaves what out already holds. The pointers share the record objects with
    // m_store, and the list is complete only once hasEnded() is true.
    out.insert(out.end(), m_fileSendList.begin(), m_fileSendList.end());
}

void FolderCacheActivity::loadCache(DataSync::DataSyncStore& store)
{
    // The stop check goes along so that a long load can break off. A false result is only logged,
    // because scanTree tests stopped() itself after loadStore.
    if (!m_index.load(store, [this] { return stopped(); }))
        Poco::Logger::get("LoadCache").trace(std::string("Exiting from ") + "loadCache");
}

// Answers from m_index and not from the store passed in, so the records must have been loaded, and
// one added or changed since must have been reported to the index. The two look-ups below work the
// same way.
FSSyncRecordPtr FolderCacheActivity::getRecordforFullPath(DataSync::DataSyncStore&, const std::string& path)
{
    return m_index.find(path);
}

void FolderCacheActivity::getChildrenRecordsforParent(DataSync::DataSyncStore&, const std::string& parent,
    std::vector<FSSyncRecordPtr>& out)
{
    m_index.liveChildren(parent, out);
}

// Two names can differ in bytes and still be the same text: "é" is one code point in NFC, but "e"
// plus a combining accent in NFD. True means that a live record under the parent already has this
// name in its NFC form; addFolderRecord then creates none.
bool FolderCacheActivity::checkIfUTF8PathExists(DataSync::DataSyncStore&, const std::string& parent,
    const std::string& name)
{
    // A look-up: asked for every new entry, a walk of the folder's records
    // would make the first scan of a large folder take the square of its size.
    if (!m_index.hasLiveChildNamedInNfc(parent, name))
        return false;
    m_log.trace("Skipping adding new file because of a UTF-8 normalization conflict with existing entry " + parent +
                "/" + name);
    return true;
}

// Fills m_store and m_index in one of two ways: a full load reads the whole store and indexes it,
// a lean load indexes the rows and leaves the store to be filled on demand. readSettings must have
// run before, because m_contentChecks picks the way. The counters of storedRecordOfNewItem start
// afresh, as they belong to one load.
void FolderCacheActivity::loadStore()
{
    m_store.reset(new DataSync::DataSyncStore);
    DataSync::DataSyncStore& store = *m_store;
    // The content checks compare every file with columns the index does not
    // keep: those scans read every record.
    m_leanLoad = !m_contentChecks;
    m_storedIds.clear();
    m_storedIdsRead = false;
    m_storedIdsTried = false;
    m_newItemsAsked = 0;
    if (!m_leanLoad)
    {
        m_syncDB->getDataStore("", m_hostName, store);
        if (stopped())
            return;
        m_log.trace("FCA: DB Store Load complete. Took " + seconds(m_loadWatch) + " secs");
        m_loadWatch.restart();
        loadCache(store);
        m_log.trace("FCA: LoadCache complete. Took " + seconds(m_loadWatch) + " secs");
        return;
    }
    // What a load of the whole store would have set; the records follow one
    // by one, when the scan first needs one.
    store.storeName = "FSDATASTORE";
    store.peerName = m_hostName;
    auto fetch = [this](const Poco::UUID& id) { return heldRecord(id); };
    // A false result counts as a failure only when no stop was asked for, so scanTree can end
    // quietly on a stop and with an error otherwise.
    m_loadFailed = !m_index.load(*m_syncDB, fetch, [this] { return stopped(); }) && !stopped();
    if (stopped() || m_loadFailed)
        return;
    m_log.trace("FCA: DB Store Load complete. Took " + seconds(m_loadWatch) + " secs");
    // The lean load builds the index while it reads the rows, so there is no second step to time.
    m_log.trace("FCA: LoadCache complete. Took 0 secs");
}

// The store is asked first, so that a UUID keeps a single record object and a change made to it is
// not missed through a second copy. After a full load, or when mayAskDatabase is false, a UUID the
// store lacks gives null without a query.
FSSyncRecordPtr FolderCacheActivity::heldRecord(const Poco::UUID& id, bool mayAskDatabase)
{
    DataSync::DataSyncStore& store = *m_store;
    if (DataSync::DataSyncRecordPtr held = store.getRecord(id))
        return boost::dynamic_pointer_cast<FSSyncRecord>(held);
    if (!m_leanLoad || !mayAskDatabase)
        return FSSyncRecordPtr();
    FSSyncRecordPtr record = m_syncDB->getFSSyncRecordByID(id);
    // Kept in the store so that the next call gets this same object and a later change to it shows
    // up among the dirty records.
    if (record)
        store.insert(record);
    return record;
}

FSSyncRecordPtr FolderCacheActivity::storedRecordOfNewItem(const Poco::UUID& id)
{
    // One read of every UUID costs about as much as this many queries by UUID per row.
    const std::size_t ROWS_PER_QUERY = 32;
    // With 6400 rows read, 200 new items make 6400, which is not above it; the 201st makes 6432
    // and sets off the read of all UUIDs. With no rows at all, the first new item does. Once
    // tried, the counter is no longer raised.
    if (m_leanLoad && !m_storedIdsTried && ++m_newItemsAsked * ROWS_PER_QUERY > m_index.rowsRead())
    {
        // The worker writes no record while a scan runs: the ids read now
        // stay true for the rest of the scan. When they cannot be read,
        // every UUID is asked for as before.
        m_storedIdsTried = true;
        m_storedIdsRead = m_syncDB->getRecordIds(m_storedIds);
        // The binary search below needs this order.
        std::sort(m_storedIds.begin(), m_storedIds.end());
    }
    // When the list was read, a UUID that is not in it has no row, so the query is saved. A record
    // the store already holds is returned either way.
    return heldRecord(id, !m_storedIdsRead || std::binary_search(m_storedIds.begin(), m_storedIds.end(), id));
}

void FolderCacheActivity::readSettings()
{
    const Record empty;
    // Only the first record of the settings is read. An empty list or a null first record acts
    // like a record without keys, and a missing key reads as an empty string.
    const Record& values = m_settings.empty() || !m_settings.front() ? empty : *m_settings.front();
    auto text = [&values](const std::string& key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };

    // Lowered before it is split, so the pieces are in lower case and a name has to be lowered
    // before it is compared with them. The file names below are treated alike, but the allowed
    // list keeps its case.
    m_uploadRestrictions = Poco::toLower(text(Quellstor::UPLOAD_RESTRICTIONS));
    splitPieces(m_uploadRestrictions, [this](const std::string& piece) { m_bannedExtensions.push_back(piece); });
    m_restrictedFilenames = Poco::toLower(text(Quellstor::UPLOAD_RESTRICTIONS_FILENAMES));
    splitPieces(m_restrictedFilenames, [this](const std::string& piece) { m_restrictedNames.insert(piece); });
    if (values.count(Quellstor::ALLOWED_FILELIST))
    {
        m_allowedFileList = text(Quellstor::ALLOWED_FILELIST);
        splitPieces(m_allowedFileList, [this](const std::string& piece) { m_allowedFiles.insert(piece); });
    }
    m_skipRegex = text("skipregex");
    m_skipInUseCheck = text("skipinusecheck");
    m_disableDotDot = text(Quellstor::DISABLEDOTDOT);
    // loadStore chooses between the full and the lean load by this value, so it has to be set
    // first.
    m_contentChecks = AttributeManager::advancedSizeChecks(m_settings);

    // Compiled once for the whole scan. An invalid expression would otherwise
    // fail at every folder of every scan; it is reported once and ignored.
    m_skipPattern.reset();
    if (!m_skipRegex.empty())
    {
        try
        {
            m_skipPattern.reset(new Poco::RegularExpression(
                m_skipRegex, Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8));
        }
        catch (Poco::Exception& e)
        {
            scanLog().error("FCA: Ignoring invalid skip expression \"" + m_skipRegex + "\": " + e.displayText());
        }
    }
    // The class is a double negation: it matches a character that is in the Unicode category C
    // (control, format and the like) and is not white space. A bell character matches; a tab,
    // being white space, does not, nor does a letter.
    m_controlPattern.reset(new Poco::RegularExpression(
        "[^\\PC\\s]", Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8));
}

// Goes on after a missing folder so that each of them is dealt with, but one is enough to return
// false, and scanTree then ends before it reads the disk. m_linkedFolders must be filled before
// the call, as it decides whose records are kept.
bool FolderCacheActivity::checkTopLevelFolders(const std::vector<std::string>& syncFolders)
{
    Poco::Logger& log = scanLog();
    bool missing = false;
    for (const std::string& name : syncFolders)
    {
        const std::string local = CloudPath::translateToLocalPath(m_profile, name, m_networkFolderName,
            m_teamFolderName, m_teamFolderAccount, true);
        const std::string path = m_syncRoot + "/" + local;
        // Only a folder the file system says is gone loses its records; one
        // whose status cannot be read counts as present.
        bool exists = true;
        std::string error;
        if (!m_services.fileSystem->exists(path, exists, error))
        {
            log.trace("FC: Top Level Path cannot be checked, keeping its records: " + error);
            exists = true;
        }
        if (exists)
            continue;
        missing = true;
        // A sync folder that was a link is one the user is putting back: its
        // records stay, so that the folder that comes back is compared with them.
        if (m_linkedFolders.count(local))
        {
            log.trace("FC: Top Level Path doesn't exist, keeping the records of a folder that was a link: " + path);
            continue;
        }
        log.trace("FC: Top Level Path doesn't exist: " + path + " Cleaning Database Entries");
        // An exception from the clean-up is dropped so that the remaining sync folders are still
        // checked. The result is false in any case, because missing is already set.
        try
        {
            DataSync::DataSyncStore store;
            m_syncDB->getDataStore(name, m_hostName, store);
            m_syncDB->deleteDataStore(name, store);
        }
        catch (...)
        {
        }
    }
    if (missing)
        log.trace("FC: Top Level Path doesn't exist: Quitting Activity ");
    return !missing;
}

// Gives a folder found on disk a new record, provided that it has a server path, lies in a sync
// folder and does not clash with an existing name. On false no record was made, and walkFolders
// does not compare the entries of the folder.
bool FolderCacheActivity::addFolderRecord(DataSync::DataSyncStore& store, const FolderData& folder,
    const std::vector<std::string>& syncFolders)
{
    Poco::Logger& log = scanLog();
    const Poco::UUID id = Util::createUUIDFromString(folder.localFullPath);
    const std::string serverPath = CloudPath::translateToRemotePath(m_profile, folder.localFullPath,
        m_networkFolderName, m_teamFolderName, m_teamFolderAccount, false);
    if (serverPath.empty())
    {
        log.trace("FCA: Ignoring not realtime sync path: " + folder.localFullPath);
        return false;
    }
    // Both sides end in one slash, as walkFolders prepared the list the same way. For the sync
    // folder "/Docs/", the folder "/Docs" itself becomes "/Docs/" and matches, while "/Docs2"
    // becomes "/Docs2/" and does not.
    const std::string candidate = withOneEndingSlash(serverPath);
    bool inSyncFolder = false;
    for (const std::string& syncFolder : syncFolders)
    {
        if (candidate.compare(0, syncFolder.size(), syncFolder) == 0)
        {
            inSyncFolder = true;
            break;
        }
    }
    if (!inSyncFolder)
    {
        log.trace("FCA: Ignore Path not in sync folder list: " + folder.localFullPath);
        return false;
    }
    if (checkIfUTF8PathExists(store, folder.localParent, folder.name))
        return false;

    const std::string parent = folder.localParent.empty()
        ? std::string()
        : CloudPath::translateToRemotePath(m_profile, folder.localParent, m_networkFolderName, m_teamFolderName,
              m_teamFolderAccount, false);
    // The flags come from the index, so the parent has to be in it already for them to carry over
    // to the new folder.
    const std::string flags = m_index.locate(folder.localParent).flags();
    FSSyncRecordPtr record(new FSSyncRecord(id, FSTypeFolder, folder.name, parent, serverPath, 0, 0, "", flags,
        m_friendlyName, "", folder.localParent, folder.localFullPath));
    // Called for its effect on the store, not for its result: after a lean load it brings in a
    // stored record of this UUID, so that addNewRecord finds the store as a full load would have
    // left it.
    storedRecordOfNewItem(id);
    store.addNewRecord(record);
    // From here on walkFolders finds the folder by its path, and a sibling whose name is the same
    // in NFC is refused.
    m_index.add(record);
    return true;
}

bool FolderCacheActivity::checkDeletions(DataSync::DataSyncStore& store, const FSChildren& children)
{
    Poco::Logger& log = m_log;
    const FolderData& folder = children.folder;
    // The records the index knows to be on disk under their names need no
    // reading; the others are checked one by one.
    std::vector<FSSyncRecordPtr> records;
    const std::size_t live = m_index.liveChildrenNotIn(folder.localFullPath,
        [&children](std::string_view name) { return children.children.count(name) > 0; }, records);
    // A stop is heard at the first live record, whether it needs reading or not.
    if (live > 0 && records.empty() && stopped())
    {
        log.trace("FC: Quitting FolderCacheActivity ");
        return false;
    }
    for (const FSSyncRecordPtr& record : records)
    {
        if (stopped())
        {
            log.trace("FC: Quitting FolderCacheActivity ");
            return false;
        }
        // A record flagged "SKIP" is left as it is, and one whose name is in the listing is not
        // gone.
        if (record->getFlags() == "SKIP" || children.children.count(record->getName()))
            continue;
        // A name missing from the listing is not proof enough, so the disk is asked about the path
        // itself. The record is marked deleted only if that look-up settles that the item is gone;
        // a found item, an unclear answer and an exception each keep it.
        const std::string diskPath = m_syncRoot + "/" + record->getLocalFullPath();
        // Through the scan's own file system, so that a fault the walk met is
        // met here too.
        FilePresence presence = FilePresence::Unknown;
        try
        {
            presence = caseSensitivePresence(diskPath, *m_services.fileSystem);
        }
        catch (...)
        {
            log.trace("FCA: Exception when checking for Direct File Check, not found in File system scan, ignoring : " +
                      diskPath + " " + record->getLocalFullPath());
            continue;
        }
        if (presence == FilePresence::Present)
        {
            log.trace("FCA: Direct File Check exists, but not found during File system scan, ignoring : " +
                      diskPath + " " + record->getLocalFullPath());
            continue;
        }
        if (presence == FilePresence::Unknown)
        {
            log.trace("FCA: Direct File Check cannot tell, not found in File system scan, ignoring : " + diskPath +
                      " " + record->getLocalFullPath());
            continue;
        }
        if (record->getType() == FSTypeFile)
        {
            if (!record->deleted)
            {
                store.deleteRecord(record);
                // Told after the mark is set, so that later look-ups of live records go by the new
                // state.
                m_index.changed(record);
                log.trace("FCA: Marking as Deleted : " + record->getLocalFullPath());
            }
        }
        else if (record->getType() == FSTypeFolder)
            deleteFolderRecords(store, record, true);
    }
    return true;
}

void FolderCacheActivity::deleteFolderRecords(DataSync::DataSyncStore& store, const FSSyncRecordPtr& folder,
    bool withFolder)
{
    std::vector<FSSyncRecordPtr> below;
    // The rows come from the database because a lean load may not have read the records below the
    // folder yet.
    m_syncDB->getFSAllChildren(folder->getLocalFullPath(), below);
    // The folder's own row is expected among the results. An empty list therefore means that the
    // look-up went wrong, and nothing is marked.
    if (below.empty())
    {
        m_log.error("---ERROR: Cannot get ourselves in our children list: " + folder->getFullPath() +
                    " Found Size: " + std::to_string(0));
        return;
    }
    for (const FSSyncRecordPtr& row : below)
    {
        if (!withFolder && row->id == folder->id)
            continue;
        // The row is a separate object from the one the store may hold. The store's own is
        // preferred, since it carries the changes of this scan and is the one the change list
        // hands out.
        DataSync::DataSyncRecordPtr held = store.getRecord(row->id);
        if (!held && m_leanLoad)
        {
            // Not read by the scan yet: the row just read is the record.
            store.insert(row);
            held = row;
        }
        // After a full load a row the store does not know is passed over, and a record already
        // marked is not marked twice.
        if (held && !held->deleted)
        {
            store.deleteRecord(held);
            if (FSSyncRecordPtr heldRecord = boost::dynamic_pointer_cast<FSSyncRecord>(held))
                m_index.changed(heldRecord);
            m_log.trace("FCA: Marking as Deleted : " + row->getLocalFullPath());
        }
    }
}

// Returns false only when a stop ended checkDeletions. A stop or the change limit met at the top
// of the loop ends the walk with true, and scanTree then still collects what was found so far.
bool FolderCacheActivity::walkFolders(DataSync::DataSyncStore& store, const std::vector<std::string>& syncFolders)
{
    Poco::Logger& log = scanLog();
    std::vector<std::string> folderPrefixes;
    for (const std::string& name : syncFolders)
        folderPrefixes.push_back(withOneEndingSlash(name));
    const std::set<std::string> onTheWay = wayToSyncFolders(syncFolders);

    int counter = 0;
    for (auto& entry : m_cache.folders)
    {
        boost::shared_ptr<FSChildren>& children = entry.second;
        FolderData& folder = children->folder;
        ++counter;
        if (stopped() || m_changesLimited)
        {
            log.trace("FC: Quitting Activity ");
            break;
        }
        // The expression is tried on the folder's own name, not on its path. A match leaves the
        // loop body before checkDeletions, so the records directly below the folder are not marked
        // deleted.
        if (m_skipPattern && foundIn(*m_skipPattern, folder.name))
        {
            log.trace("FCA: Skipping Matched SKIP Regex for Directory: " + folder.localFullPath);
            continue;
        }
        if (counter % 100 == 0)
            log.trace("FCA: Processing children for " + std::to_string(counter) + " folder(s)");
        if (counter % 10 == 0)
            m_services.events->uiPostEvent(11, "", counter, false);
        // The order of the tests matters: addFolderRecord changes the store and may run only for a
        // named folder the index lacks. An unnamed or refused folder is not compared, just
        // searched for links that stand where a sync folder should be.
        if (folder.name.empty() || (!m_index.locate(folder.localFullPath) &&
                                       !addFolderRecord(store, folder, folderPrefixes)))
        {
            nameLinksOnTheWay(*children, onTheWay);
            continue;
        }

        processChildren(store, children, folder);

        // A folder that could not be listed is "cannot tell", not "empty":
        // its records stay until a scan can read it.
        if (children->unreadable)
        {
            // This makes namesEveryDeletion() false, so a list with such a gap is not taken for a
            // complete one.
            m_everyFolderRead = false;
            log.warning("FCA: Folder could not be read, no deletions below it: " + folder.localFullPath);
            continue;
        }
        if (!checkDeletions(store, *children))
            return false;
        // Only a folder that was compared and read in full gets this far, which is what
        // unmarkFoldersBack relies on.
        if (m_linkedFolders.count(folder.localFullPath))
            m_linkedWalked.insert(folder.localFullPath);
    }
    return true;
}

std::set<std::string> FolderCacheActivity::wayToSyncFolders(const std::vector<std::string>& syncFolders) const
{
    std::set<std::string> way;
    for (const std::string& name : syncFolders)
    {
        const std::string local = CloudPath::translateToLocalPath(m_profile, name, m_networkFolderName,
            m_teamFolderName, m_teamFolderAccount, true);
        // Adds each leading part of the path and at last the whole. For "a/b/c" the slashes at 1
        // and 3 give "a" and "a/b", then the search finds none and substr takes everything. It
        // starts at index 1, so a slash at the very front does not yield an empty part.
        for (std::string::size_type slash = 0; slash != std::string::npos;)
        {
            slash = local.find('/', slash + 1);
            way.insert(local.substr(0, slash));
        }
    }
    return way;
}

void FolderCacheActivity::nameLinksOnTheWay(const FSChildren& children, const std::set<std::string>& onTheWay)
{
    // A sync folder replaced by a link, or a folder on the way to one, is left
    // out like any linked folder, though its own folder is not compared.
    const FSChildList& entries = children.children;
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        const FSChildList::Entry entry = entries.entry(index);
        if (!entry.isLink() || entry.type() != FSTypeFolder)
            continue;
        const std::string name(entry.name());
        // Entries of the root get their bare name, without a slash in front, to match the form of
        // the paths in onTheWay.
        const std::string localPath =
            children.folder.localFullPath.empty() ? name : children.folder.localFullPath + "/" + name;
        if (onTheWay.count(localPath))
        {
            // The item is listed as left out on each scan, whereas noteLinkedFolder acts only on a
            // folder not yet marked.
            leftOut(localPath, LeftOutRule::LINKED_FOLDER);
            noteLinkedFolder(localPath);
        }
    }
}

void FolderCacheActivity::noteLinkedFolder(const std::string& localPath)
{
    // The database is asked before the set is changed. If it does not take the mark, nothing is
    // logged or posted and the folder stays out of the set, so the next time it is met the mark is
    // tried again.
    if (m_linkedFolders.count(localPath) || !m_syncDB->markLinkedFolder(localPath))
        return;
    m_linkedFolders.insert(localPath);
    m_log.warning("FCA: " + localPath + " was a synced folder and is a link now: nothing behind it is synced, and "
                  "the server's changes below it wait until a real folder is back in its place");
    m_services.events->uiPostEvent(LINKED_FOLDER_EVENT, localPath, 0, false);
}

void FolderCacheActivity::unmarkFoldersBack(DataSync::DataSyncStore& store)
{
    for (const std::string& folder : m_linkedWalked)
    {
        bool lacking = false;
        for (const auto& dirty : store.getDirtyRecords())
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(dirty.second.get());
            // A deletion waiting at or below the folder, or a record that replaces one of another
            // kind, shows that the folder that came back still lacks something. Its mark then
            // stays, and a later scan can decide again.
            if (record && (record->deleted == 1 || record->replacesOtherKind()) &&
                atOrBelow(record->getLocalFullPath(), folder))
            {
                lacking = true;
                break;
            }
        }
        if (lacking)
            continue;
        m_syncDB->unmarkLinkedFolder(folder);
        m_log.information("FCA: " + folder + " is a real folder again and lacks nothing its records name; it syncs as "
                          "before");
        // The user was told when it became a link; the end of it is news too.
        m_services.events->uiPostEvent(FOLDER_BACK_EVENT, folder, 0, false);
    }
}

void FolderCacheActivity::run()
{
    // Told on every way out, an exception included.
    struct EndSignal
    {
        FolderCacheActivity& scan;
        ~EndSignal()
        {
            // Set before the callback, so that hasEnded() is already true for whoever the callback
            // wakes.
            scan.m_ended = true;
            if (scan.m_services.ended)
                scan.m_services.ended();
        }
    } endSignal{*this};
    // scanTree returns early in several places; naming the items here covers each of them. The end
    // signal follows last, when endSignal goes out of scope.
    scanTree();
    nameLeftOut();
}

void FolderCacheActivity::nameLeftOut()
{
    // Used when the services bring no list; it lives for this call only and carries nothing over
    // to the next scan.
    LeftOutItems once;
    (m_services.leftOut ? *m_services.leftOut : once).name(m_leftOut, m_leftOutComplete, m_log);
}

void FolderCacheActivity::scanTree()
{
    Poco::Logger& log = scanLog();
    m_ignoredCount = 0;
    m_ignoredSize = 0;
    // The totals are zeroed up front and written again only at the end, so a scan that ends early
    // does not leave those of the scan before.
    m_syncDB->setIgnoredFileCount(0, false);
    m_syncDB->setIgnoredFileCount(0, true);
    m_syncDB->setTotalIgnoredFilesSize(0);
    readSettings();

    Poco::Thread* thread = Poco::Thread::current();
    // Poco gives null for a thread it did not start, as when run() is called directly; the
    // priority is then left alone.
    if (thread)
    {
        thread->setPriority(Poco::Thread::PRIO_LOWEST);
        if (thread->getPriority() != Poco::Thread::PRIO_LOWEST)
            log.trace("FCA: failed to change thread priority ");
    }

    try
    {
        // Entries of earlier scans go first, so that an item no longer skipped does not stay
        // listed.
        m_syncDB->activityDeleteAllErrors(FSActivity::TypeSkippedNetworkFolder);
        m_syncDB->activityDeleteAllErrors(FSActivity::TypeSkippedBackup);
        m_syncDB->activityDeleteAllErrors(FSActivity::TypeSkippedLocal);
        m_syncDB->activityDeleteAllErrors(FSActivity::TypeUnsyncedWarning);

        std::vector<std::string> linked;
        // Has to come before checkTopLevelFolders, which keeps the records of a missing folder
        // only if it finds it in this set.
        m_syncDB->getLinkedFolders(linked);
        m_linkedFolders = std::set<std::string>(linked.begin(), linked.end());
        std::vector<std::string> syncFolders;
        m_syncDB->getSyncFolders(syncFolders);
        if (!checkTopLevelFolders(syncFolders))
            return;

        // A stop during the pause ends it: the program stops within moments,
        // not after the pause.
        m_services.clock->sleep(m_stopEvent, SETTLE_MILLISECONDS);
        Poco::Stopwatch watch;
        watch.start();

        m_services.events->uiPostEvent(10, "Scanning Directories", 100, false);
        m_cache.initFromPath(m_syncRoot, m_stopEvent, m_settings, m_disableDotDot == "1");
        m_services.events->uiPostEvent(13, "Scanning Directories", 100, false);

        if (stopped())
        {
            log.trace("FC: Quitting Activity ");
            return;
        }
        log.trace("FCA: Scan complete   ... " + std::to_string(m_cache.folders.size()) + " folders " +
                  std::to_string(m_cache.fileCount) + " files. Took " + seconds(watch) + " secs");
        // Nothing but the root was found. Ending here leaves the change list empty, so a root that
        // looks bare, for whatever cause, yields no deletions.
        if (m_cache.folders.size() <= 1 && m_cache.fileCount == 0)
        {
            // A sync folder that is a link leaves the root alone.
            if (!m_cache.folders.empty())
                nameLinksOnTheWay(*m_cache.folders.begin()->second, wayToSyncFolders(syncFolders));
            log.trace("FC: Path scan contains no folder entries, something is not right, maybe path scan failed "
                      "Quitting Activity " + m_syncRoot);
            return;
        }

        m_loadWatch.restart();
        log.trace("FCA: Starting to load from DB");
        loadStore();
        if (stopped())
        {
            log.trace("FC: Quitting Activity ");
            return;
        }
        if (m_loadFailed)
        {
            // Compared with part of the records, every file would look new.
            log.error("FCA: The records could not be read; no changes are looked for");
            return;
        }
        DataSync::DataSyncStore& store = *m_store;
        const int folderCount = static_cast<int>(m_cache.folders.size());
        m_services.events->uiPostEvent(10, "Checking for Changes", folderCount, false);

        // A stop during checkDeletions leaves before any record is copied, so the change list
        // stays empty.
        if (!walkFolders(store, syncFolders))
            return;
        // After a walk that was cut short the dirty records may not yet show what a folder lacks,
        // so no mark is taken away.
        if (!m_changesLimited && !stopped())
            unmarkFoldersBack(store);

        m_services.events->uiPostEvent(13, "Checking for Changes", folderCount, false);
        // The list gets the store's own objects, not copies. The rename pass works on this list
        // and so has to come after it.
        for (const auto& dirty : store.getDirtyRecords())
            m_fileSendList.push_back(dirty.second);

        log.debug("run Size of m_fileSendList = " + std::to_string(m_fileSendList.size()));
        if (!m_settings.empty() && m_settings.front())
        {
            auto rename = m_settings.front()->find("usenewrenamelogic");
            if (rename != m_settings.front()->end() && rename->second == "1")
                runRenamePass();
        }

        ScanFileInfo info;
        std::string error;
        for (const std::string& path : m_cache.excluded)
        {
            FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeSkippedLocal,
                SkipFileBadCharsErrorCode().getCode() + " ", path, "Local File"));
            m_syncDB->activityAdd(entry);
            // An entry gone since the walk (a finished download's part file)
            // is counted without a size rather than ending the scan.
            countIgnored(m_services.fileSystem->inspect(path, info, error) ? info.size : 0);
        }
        m_syncDB->setIgnoredFileCount(m_ignoredCount, false);
        m_syncDB->setTotalIgnoredFilesSize(m_ignoredSize);
        // The only place that sets it true. Early returns and exceptions leave it false, so
        // namesEveryDeletion() is false for them and nameLeftOut learns that the list is partial.
        m_leftOutComplete = !stopped();
        log.trace("FCA: Dirs: 0 Ignored: " + std::to_string(m_cache.excluded.size()) + " items Changes: " +
                  std::to_string(m_fileSendList.size()) + " items");
        m_services.events->uiPostEvent(16, "", 0, false);
    }
    catch (Poco::Exception& e)
    {
        // No exception gets past these handlers, so run() goes on to name the left-out items and
        // to signal the end. Records already copied to the change list stay in it.
        log.error("runException caught : " + e.displayText());
    }
    catch (Varmel::Exception& e)
    {
        log.error("runException caught : " + e.message());
    }
    catch (...)
    {
        log.error("runUnknown Exception caught : ");
    }
    log.trace("FCA: Ending Activity ");
}

} // namespace Sync
} // namespace Varmel
