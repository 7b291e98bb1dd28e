#pragma once
// One full scan of the local sync tree against the records of the sync
// database, run as a low-priority activity on the default thread pool. The
// worker starts it, waits until it no longer runs and takes its change list:
// the records the scan added, changed, revived or marked deleted. Apart from
// the clean-up of a vanished top-level folder the scan writes no record; it
// keeps the marks of the synced folders it finds to be links (see
// noteLinkedFolder).
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <Poco/Event.h>
#include <Poco/RegularExpression.h>
#include <Poco/Stopwatch.h>
#include <Poco/Types.h>
#include <Poco/UUID.h>
#include "core/PooledActivity.h"
#include "core/DataSyncRecord.h"
#include "core/DataSyncStore.h"
#include "core/RecordList.h"
#include "scan/FSMemoryFSCache.h"
#include "scan/LeftOutItems.h"
#include "scan/ScanRecordIndex.h"
#include "scan/ScanServices.h"
#include "store/FSSyncRecord.h"

namespace Poco { class Logger; }
namespace Quellstor { class ErrorInfo; }

namespace Varmel {
namespace Sync {

class FSSyncDB;

// Whether the expression matches anywhere in the text.
bool foundIn(const Poco::RegularExpression& pattern, const std::string& text);

// What the rename pass keeps of one record of the change list.
struct filedetails
{
    int type = -1;
    Poco::Int64 size = 0;
    std::string fileModTime;
    std::string fileCRC;
    std::string fileID;
    std::string parent;
};

class FolderCacheActivity
{
public:
    typedef std::vector<boost::shared_ptr<DataSync::DataSyncRecord>> ChangeList;
    // The pause before the scan reads the disk: what lands within it of a
    // change is taken in as one burst.
    static const long SETTLE_MILLISECONDS = 5000;

    FolderCacheActivity(const std::string& syncRoot, boost::shared_ptr<FSSyncDB>& syncDB,
        const std::string& hostName, const std::string& friendlyName, const std::string& osName,
        const std::string& profile, const std::string& networkFolderName, const std::string& teamFolderName,
        const std::string& teamFolderAccount, bool checkModTime, const RecordList& settings,
        const ScanServices& services = ScanServices());
    ~FolderCacheActivity();
    FolderCacheActivity(const FolderCacheActivity&) = delete;
    FolderCacheActivity& operator=(const FolderCacheActivity&) = delete;

    // Throws Poco::NoThreadAvailableException when the pool has no free thread.
    void start();
    // Asks the scan to end at its next check point; does not wait.
    void stop();
    PooledActivity<FolderCacheActivity>& activity() { return m_activity; }
    // The body has ended (or never ran): the change list is complete, though
    // the activity may still be reported running for a moment.
    bool hasEnded() const { return m_ended || !m_activity.isRunning(); }

    bool changesDetected() const { return !m_fileSendList.empty(); }
    void getChangeList(ChangeList& out) const;
    bool changesLimited() const { return m_changesLimited; }
    bool reScanDueToRename() const { return m_reScanDueToRename; }
    // The change list names every deletion there is: the scan compared the
    // whole tree, read every folder, and no rename pass cut the list down.
    bool namesEveryDeletion() const
    {
        return m_leftOutComplete && m_everyFolderRead && !m_changesLimited && !m_reScanDueToRename;
    }
    int numConflictsDetected() const { return m_numConflicts; }
    const std::map<std::string, std::string>& renamedFolders() const { return m_renamedList; }

    // Indexes of the loaded store by local path.
    void loadCache(DataSync::DataSyncStore& store);
    FSSyncRecordPtr getRecordforFullPath(DataSync::DataSyncStore& store, const std::string& path);
    void getChildrenRecordsforParent(DataSync::DataSyncStore& store, const std::string& parent,
        std::vector<FSSyncRecordPtr>& out);
    bool checkIfUTF8PathExists(DataSync::DataSyncStore& store, const std::string& parent, const std::string& name);

    // Skip rules and comparison of one folder's entries.
    void processChildren(DataSync::DataSyncStore& store, boost::shared_ptr<FSChildren>& children,
        FolderData& folder);
    // True when the file is to be skipped because it cannot be written. A
    // file it opened also gives its attributes, when asked for, so they
    // need no look-up of their own. The local path names the file in the log.
    bool inUse(const std::string& diskPath, boost::optional<std::string>* attributes = nullptr,
        const std::string& localPath = std::string());
    // The attributes inUse read, or else those of the file on disk.
    static std::string attributesOf(const std::string& diskPath, const boost::optional<std::string>& known);
    bool checkForConflict(const std::string& diskPath, boost::shared_ptr<FSChildren>& children);

    // The rename pass over the change list.
    void checkForModFiles(std::map<std::string, filedetails> deletedItems,
        std::map<std::string, filedetails> liveItems);
    void markFoldersAsRenamed(ChangeList& folderRecords);

    // The activity body.
    void run();

private:
    void readSettings();
    bool checkTopLevelFolders(const std::vector<std::string>& syncFolders);
    bool walkFolders(DataSync::DataSyncStore& store, const std::vector<std::string>& syncFolders);
    bool addFolderRecord(DataSync::DataSyncStore& store, const FolderData& folder,
        const std::vector<std::string>& syncFolders);
    // False when a stop ended the check.
    bool checkDeletions(DataSync::DataSyncStore& store, const FSChildren& children);
    // Marks deleted the live records below a folder record, and the folder's
    // own when withFolder.
    void deleteFolderRecords(DataSync::DataSyncStore& store, const FSSyncRecordPtr& folder, bool withFolder);
    void compareFile(DataSync::DataSyncStore& store, const FSEntry& entry, FolderData& folder,
        boost::shared_ptr<FSChildren>& children, ScanRecordIndex::Folder& records, const std::string& localPath,
        const std::string& diskPath, const std::string& serverParent);
    void runRenamePass();
    // Loads the records to compare with into m_store and m_index.
    void loadStore();
    // The store's record of a UUID; after a lean load read from the database
    // into the store when the store does not hold it yet.
    FSSyncRecordPtr heldRecord(const Poco::UUID& id, bool mayAskDatabase = true);
    // heldRecord for the UUID of an item the scan is about to add (a stored
    // record of that UUID, for a path of its own, keeps it). Once many new
    // items asked against few stored rows, as on a first sync, every UUID of
    // the database is read at once and only those are asked for.
    FSSyncRecordPtr storedRecordOfNewItem(const Poco::UUID& id);
    std::string diskPathOfServerPath(const std::string& serverPath) const;

    void addSkipEntry(const Quellstor::ErrorInfo& code, const std::string& path, const std::string& detail = "");
    void countIgnored(Poco::Int64 size);
    void leftOut(const std::string& localPath, const std::string& rule);
    // The local paths of the sync folders and of the folders on the way to
    // them, which are walked without being compared.
    std::set<std::string> wayToSyncFolders(const std::vector<std::string>& syncFolders) const;
    // Names the linked folders among the entries of a folder walked but not
    // compared that are sync folders or lie on the way to one.
    void nameLinksOnTheWay(const FSChildren& children, const std::set<std::string>& onTheWay);
    // Marks a folder that holds synced items, or a sync folder or a folder on
    // the way to one, as found to be a link: until a scan walks a real folder
    // there again that lacks nothing its records name, the worker sends no
    // removal below it. Said once, when the mark is new.
    void noteLinkedFolder(const std::string& localPath);
    // Unmarks the folders that were links and that this scan walked as real
    // folders lacking nothing their records name.
    void unmarkFoldersBack(DataSync::DataSyncStore& store);
    // Names the items this scan left out in the log, once each.
    void nameLeftOut();
    bool stopped() { return m_activity.isStopped(); }
    void scanTree();

    PooledActivity<FolderCacheActivity> m_activity;
    std::atomic<bool> m_ended{false};
    std::string m_syncRoot;
    boost::shared_ptr<FSSyncDB> m_syncDB;
    std::string m_hostName;
    std::string m_friendlyName;
    bool m_changesLimited;
    bool m_reScanDueToRename;
    std::string m_osName;
    // The index holds the store's own record objects, which the scan never
    // replaces: a look-up needs no second search by UUID.
    ScanRecordIndex m_index;
    ChangeList m_fileSendList;
    std::map<std::string, std::string> m_renamedList;
    std::string m_profile;
    std::string m_networkFolderName;
    std::string m_teamFolderName;
    std::string m_teamFolderAccount;
    bool m_checkModTime;
    int m_numConflicts;
    RecordList m_settings;
    std::vector<std::string> m_bannedExtensions;
    std::set<std::string> m_restrictedNames;
    std::string m_skipRegex;
    std::string m_skipInUseCheck;
    // The folder whose files inUse opened last, held open so that each of
    // them is opened by its name alone instead of by the whole path.
    std::string m_inUseFolder;
    int m_inUseFolderFd = -1;
    std::string m_disableDotDot;
    FSMemoryFSCache m_cache;
    std::string m_uploadRestrictions;
    std::string m_restrictedFilenames;
    Poco::UInt64 m_ignoredCount;
    Poco::UInt64 m_ignoredSize;
    std::string m_allowedFileList;
    std::set<std::string> m_allowedFiles;
    Poco::Event m_stopEvent;
    LeftOutItems::Items m_leftOut;
    // The walk saw the whole tree: what it did not leave out is no longer left out.
    bool m_leftOutComplete = false;
    // No folder was left unread (its records then stay without deletions).
    bool m_everyFolderRead = true;
    // The folders marked as having been links, and those of them this scan
    // walked as real folders.
    std::set<std::string> m_linkedFolders;
    std::set<std::string> m_linkedWalked;

    ScanServices m_services;
    // Compiled once per scan; empty when "skipregex" is empty or invalid.
    std::unique_ptr<Poco::RegularExpression> m_skipPattern;
    std::unique_ptr<Poco::RegularExpression> m_controlPattern;
    // "checkmodtime" or "checkcrc" on: an unchanged size alone does not make
    // a file unchanged.
    bool m_contentChecks = false;
    Poco::Logger& m_log;
    // The loaded records; the change list hands out its objects. After a lean
    // load it holds only the records the scan read.
    boost::shared_ptr<DataSync::DataSyncStore> m_store;
    bool m_leanLoad = false;
    // See storedRecordOfNewItem: the UUIDs of every row, sorted, once read.
    std::vector<Poco::UUID> m_storedIds;
    bool m_storedIdsRead = false;
    bool m_storedIdsTried = false;
    std::size_t m_newItemsAsked = 0;
    bool m_loadFailed = false;
    Poco::Stopwatch m_loadWatch;
};

} // namespace Sync
} // namespace Varmel
