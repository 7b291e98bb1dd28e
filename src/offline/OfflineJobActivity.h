#pragma once
// One run of one offline job: a local folder mirrored with a server folder,
// two ways (network folder), up only (backup) or down only. The offline files
// manager builds one object per queued job, starts its activity on the
// default thread pool, may kill it, and drops it once it has finished.
//
// A run connects with a connector of its own, checks that the server allows
// the job's kind, makes sure both base folders exist, lists the server tree,
// runs the download pass and the upload pass, each through a transfer pool of
// its own, and records the run's end, totals and (for backups) a backup
// record on the server.
//
// The member functions are spread by concern:
//   OfflineJobActivity.cpp          frame: construction, start, kill, small helpers
//   OfflineJobActivityRun.cpp       the run, permission check, base folders, backup record
//   OfflineJobActivityTransfer.cpp  one transfer and its completion handlers
//   OfflineJobActivityRemote.cpp    server listing, vanished items, download pass
//   OfflineJobActivityLocal.cpp     local change list, in-use test, upload pass
//   OfflineJobActivityGuard.cpp     no link followed below the job's folder, leftover temporary files
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/ActiveMethod.h>
#include <Poco/ActiveResult.h>
#include <Poco/Event.h>
#include <Poco/Types.h>
#include "core/PooledActivity.h"
#include "connector/QSConnector.h"
#include "core/RecordList.h"
#include "offline/FOOfflineJobData.h"
#include "scan/ScanFileSystem.h"
#include "worker/ActiveThreadContext.h"
#include "worker/FOOfflineEntry.h"
#include "worker/SimulCallbackBase.h"

namespace Poco {
class RegularExpression;
namespace Net { class HTTPClientSession; }
} // namespace Poco

namespace Quellstor { class ErrorInfo; }

namespace Varmel {
namespace Sync {

class FOOfflineDB;
class FSSimulWorker;
class OfflineFileSystem;

class OfflineJobActivity : public SimulCallbackBase
{
public:
    // Uploads above this size go in pieces of this size.
    static const Poco::Int64 CHUNK_SIZE = 20971520;
    // Conflict copy names tried for one file before the copy is given up.
    static const int MAX_CONFLICT_COPIES = 1000;

    // Copies the settings and the job; nothing starts until the activity does.
    // notify: post the run's summary as a message when it ends.
    OfflineJobActivity(const RecordList& settings, const FOOfflineJobData& job,
                       const boost::shared_ptr<FOOfflineDB>& db, bool notify);
    // fileSystem is the local disk as the run sees it, and must outlive the job.
    OfflineJobActivity(const RecordList& settings, const FOOfflineJobData& job,
                       const boost::shared_ptr<FOOfflineDB>& db, bool notify, OfflineFileSystem& fileSystem);
    // Asks a run still in progress to stop and waits for it, so that nothing
    // of the job goes while the run or one of its transfers still uses it.
    ~OfflineJobActivity() override;
    OfflineJobActivity(const OfflineJobActivity&) = delete;
    OfflineJobActivity& operator=(const OfflineJobActivity&) = delete;

    // --- What the manager uses ---

    // The run: start() on the default thread pool, isRunning(), wait().
    PooledActivity<OfflineJobActivity>& activity() { return m_activity; }
    // Sets the abort event (cancels running downloads and chunked uploads) and
    // the activity's stop flag; does not wait.
    void killJob();
    // Set once the run has ended on any path except a failed connection,
    // which leaves the job to be started again.
    bool isFinished() const { return m_finished.load(); }
    // A stop was asked for: the activity's stop flag while it runs (set by
    // killJob or the activity's stop()), and killJob's own flag when a step
    // is driven without the activity.
    bool isStopped() const { return m_activity.isRunning() ? m_activity.isStopped() : m_killed.load(); }
    // Whether the run or the program is stopping (the program cuts the
    // connections before it stops the run): what the stop cut short did not fail.
    bool stopping() const;

    const FOOfflineJobData& job() const { return m_job; }
    int downloadedCount() const { return m_downloadedCount.load(); }
    int uploadedCount() const { return m_uploadedCount.load(); }
    int conflictCount() const { return m_conflictCount.load(); }
    int deletedCount() const { return m_deletedCount.load(); }

    // --- Transfer pool callback ---

    // Runs simulImpl on a copy of the job as an active call on the default
    // thread pool and returns its handle at once. Throws when no thread is free.
    Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) override;
    // The transfer pool runs simulImpl on its own threads.
    bool runsJobs() const override { return true; }
    ActiveThreadContext runJob(const ActiveThreadContext& job) override { return simulImpl(job); }

    // --- Small operations ---

    // "N secs" up to 120 s, then "N mins" up to 60 minutes, then "N hours".
    static std::string getTimeTakenStr(Poco::UInt64 elapsedMicroseconds);
    // True for the documents (by extension, in any letter case) that editors
    // keep open while the user works, which the in-use test lets through.
    static bool isInUseExempt(const std::string& name);
    // Logs the job's connector in again when it is no longer logged in.
    bool reconnect();
    // Time-out 300 s and the proxy settings, for the run's own requests.
    void setupHTTPProps(std::shared_ptr<Poco::Net::HTTPClientSession>& session);
    // Removes the item records below the server folder whose names equal name
    // only when letter case is ignored (with the records below such folders).
    void clearDifferentCaseItemsDB(const std::string& parentPath, const std::string& name);

    // --- The run and its steps (public so that a step can be driven alone) ---

    // The activity body: one complete run.
    void run();
    // Reads the run's settings into the members (start of every run).
    void readSettings();
    // Makes and logs in the job's connector; false when the run cannot go on
    // (finished is then set, except for a failed connection).
    bool connect();
    bool checkServerStatus();
    bool createRemoteBaseFolder();
    bool createFolderRecursive(const std::string& serverPath);
    void addBackupRecord(int fileCount);

    // Server side (download pass). getRemoteFileList answers false when the
    // listing of the folder, or of a folder below it, failed; such folders
    // are kept out of both passes of the run.
    bool getRemoteFileList(const std::string& serverFolder);
    void removeMissingRemoteFiles(const std::string& serverFolder, const RecordList& entries);
    // Removes a local item the server no longer lists, as far as it is still
    // what was last transferred; anything edited or new since stays, without
    // a record, so that the upload pass sends it again.
    void deleteEntry(const FOOfflineEntryPtr& item);
    void downloadFiles();
    void processRemoteFolder(const Record& entry);
    void processRemoteFile(const Record& entry, FSSimulWorker& pool);
    // listedModified, when given, receives the listed time of the file found.
    bool remoteExists(const std::string& serverFolder, const std::string& name, Poco::Int64 size,
                      Poco::Int64 modified, Poco::Int64* listedModified = nullptr);
    bool checkIfUTF8PathExists(const std::multimap<std::string, std::string>& namesByParent,
                               const std::string& parent, const std::string& name);
    bool renameIfExists(const std::string& serverFolder, const std::string& name);

    // Local side (upload pass).
    void loadChangedList(const std::string& startFolder);
    bool inUse(const std::string& path);
    void uploadFiles();
    const std::vector<FOOfflineEntryPtr>& uploadList() const { return m_uploadList; }

    // Refreshes the entry's size and modification text (and checksum when
    // asked) from the file at path.
    void updateObjectProps(const std::string& path, FOOfflineEntry& entry, bool checksum);

    // --- Staying inside the job's folder ---

    // Whether nothing on the way from the job's folder to path leads
    // elsewhere: path lies below the job's folder and no folder on its way
    // below the job's folder is a link (a missing one ends the way, nothing
    // lies beyond it). Asked right before each write, move and removal, since
    // the user may put a link there at any time. A link met is named.
    bool noLinkOnWay(const std::string& path);
    // Names a link below the job's folder in the log, once per run: the job
    // leaves it, and whatever it leads to, alone.
    void nameLink(const std::string& link);
    // Makes a folder below the job's folder and the missing ones on its way,
    // following no link; true when it is a folder then.
    bool makeFolders(const std::string& folder);

    // A listed server entry checked against the job's server folder: its path
    // lies below the folder, its name is the path's last component and holds
    // no separator or NUL, no component is "", "." or "..". On success the
    // local path of the item is set.
    bool acceptListedEntry(const Record& entry, std::string& localPath, std::string& reason) const;

private:
    // One transfer, run on a transfer pool thread (through runJob or startJob).
    ActiveThreadContext simulImpl(const ActiveThreadContext& job);
    void downloadOK(ActiveThreadContext& job);
    void downloadFailed(ActiveThreadContext& job);
    void uploadOK(ActiveThreadContext& job);
    void uploadFailed(ActiveThreadContext& job);
    // A transfer the stop cut short: its temporary file goes, and it is no failure.
    void transferStopped(ActiveThreadContext& job, const std::string& transfer);

    struct ChangeWalk;

    // Run steps.
    // Reports a refused login (events 7 and 8); false when the connector
    // names no reason.
    bool reportLoginFailure();
    void finishRun(Poco::UInt64 elapsedMicroseconds);
    void updateStatistics();
    std::string summaryText(const std::string& timeTaken) const;

    // Listing and download pass helpers.
    bool listFolder(const std::string& serverFolder, RecordList& entries, std::string& error);
    // destination: the local path, or the conflict copy's first choice of
    // name for a conflict.
    // seen: the local file as the pass found it, null when there was none.
    void download(const Record& entry, const std::string& localPath, const std::string& destination,
                  bool conflict, const FOOfflineEntryPtr& record, const ScanFileInfo* seen, FSSimulWorker& pool);
    // The conflict of a local file with the server's version, in the run's
    // count and the activity log.
    void recordConflict(const std::string& localPath);
    void refuseListedEntry(const Record& entry, const std::string& reason);
    // Whether the server's time of a file moved away from the recorded one:
    // with times compared beyond a minute, without to another second.
    bool serverTimeMoved(Poco::Int64 remoteTime, Poco::Int64 recordedTime) const;
    // The local path of a file's number-th conflict copy (FOConflictCopyName)
    // in its folder; empty when that name is the first copy name of another
    // file the server lists in the same server folder.
    std::string conflictCopyPath(const std::string& folder, const std::string& serverFolder,
                                 const std::string& name, int number) const;
    // Where the server's version of a file goes beside a local file that
    // must stay: the first conflict copy name that is free or holds an
    // earlier copy of this job's, untouched since. A file of the user's at
    // such a name (a copy edited since, or one of the user's own) is passed
    // over and never recorded. False when a copy this job placed holds the
    // server's version as listed now (the copy itself may be gone: the user
    // settled it), or no name is left.
    bool conflictCopyFor(const std::string& folder, const std::string& serverFolder, const std::string& name,
                         Poco::Int64 remoteSize, Poco::Int64 remoteTime, std::string& copy);
    // Whether a file is a conflict copy as this job placed and recorded it:
    // a plain file of the recorded size and time.
    static bool untouchedCopy(const FOOfflineEntry& record, const ScanFileInfo& info);
    // Moves a downloaded conflict copy from its temporary file onto the
    // first conflict copy name that is free or holds an untouched earlier
    // copy of this job's, never onto a file of the user's, and makes the
    // job's record name it. False, with the reason, when it could not.
    bool placeConflictCopy(const std::string& temporary, ActiveThreadContext& job, std::string& why);
    // Moves a finished download from its temporary file onto the local file,
    // as far as the local file is still what the pass saw when it chose to
    // replace it: absent, or the very file it found unchanged since its
    // record (the same file, size and time). Otherwise the user's file stays,
    // unrecorded, and the download becomes a conflict copy beside it (asCopy).
    // False, with the reason, when it could not be placed.
    bool placeDownload(const std::string& temporary, ActiveThreadContext& job, bool& asCopy, std::string& why);
    // Removes the temporary files that the job's downloads cut short (by a
    // kill, say) left behind, as the database recorded them: each only while
    // it is still the very file the download made, reached with no link on
    // the way. A file of the user's is never taken for one by its name.
    void removeLeftoverDownloads();
    // Whether the file still has the size and the modification time (to the
    // second) that its record kept from its last transfer: the record's time
    // (a downloaded file carries the server's), or its modification text.
    static bool unchangedSinceTransfer(const FOOfflineEntry& record, const ScanFileInfo& info);
    // Removes below a local folder the files that are as last transferred
    // and the folders that end up empty, and then the folder itself when it
    // is empty; true when it is gone. removed counts the files removed.
    bool removeSyncedItems(const std::string& folder, int& removed);
    // Whether a server path lies in (or is) a folder whose listing failed.
    bool inUnlistedFolder(const std::string& serverPath) const;

    // Upload pass helpers. skippedByRules applies the skip rules that need
    // no database look-up, in their order, and records the skip.
    bool skippedByRules(const ChangeWalk& walk, const std::string& name, const std::string& path,
                        const ScanFileInfo& info);
    void uploadFolderEntry(const FOOfflineEntryPtr& entry);
    // False when queuing has to stop.
    bool queueFileUpload(const FOOfflineEntryPtr& entry, FSSimulWorker& pool);

    // Rows of the activity log, all for the job's local folder.
    void addActivity(int type, const std::string& message, const std::string& fullPath,
                     const std::string& friendly = "Ferry Link");
    // A skipped local item: type 9 for backups, 8 otherwise.
    void addSkipActivity(const std::string& message, const std::string& path);
    // The "%Y-%m-%d %H:%M:%S" UTC time of the job's local folder, URI-encoded,
    // for the server folders the run creates.
    std::string remoteFolderDate() const;
    // The last component of the job's server folder, for progress texts.
    std::string serverFolderName() const;
    std::string nativePath(const std::string& serverPath) const;
    std::string remotePath(const std::string& localPath) const;

    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, OfflineJobActivity> m_simulMethod;
    PooledActivity<OfflineJobActivity> m_activity;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_killed{false};
    RecordList m_settings;
    FOOfflineJobData m_job;
    std::map<std::string, RecordList> m_remoteListing;
    Quellstor::QSConnectorPtr m_connector;
    int m_remoteEntryCount = 0;
    boost::shared_ptr<FOOfflineDB> m_db;
    std::vector<FOOfflineEntryPtr> m_uploadList;
    // Full paths of the recorded files in m_uploadList that changed since
    // their last transfer.
    std::set<std::string> m_editedFiles;
    std::vector<std::string> m_deletedRemoteFolders;
    // Raised by completion handlers on several pool threads at once.
    std::atomic<int> m_downloadedCount{0};
    std::atomic<int> m_uploadedCount{0};
    std::atomic<int> m_conflictCount{0};
    std::atomic<int> m_deletedCount{0};
    bool m_notify;
    RecordList m_serverStatus;
    std::vector<std::string> m_bannedExtensions;
    std::set<std::string> m_restrictedNames;
    std::string m_displayPrefix;
    std::string m_skipRegex;
    std::string m_skipInUseCheck;
    std::string m_disableDotDot;
    std::string m_uploadRestrictions;
    std::string m_uploadRestrictionNames;
    int m_maxThreads = 0;
    bool m_scanRemote = false;
    bool m_checkModTime = false;
    bool m_checkCRC = false;
    // Manual reset: every transfer that tests it after a kill must see it,
    // not only the first one.
    Poco::Event m_abortEvent{Poco::Event::EVENT_MANUALRESET};
    std::set<std::string> m_excludePaths;
    // Server folders whose listing failed in this run: nothing of them or
    // below them is reconciled, deleted or sent up, since their server side
    // was not seen.
    std::vector<std::string> m_unlistedFolders;
    // The local files the download pass chose to replace, as it found them,
    // by local path; a download finds its own when it is about to move.
    struct SeenTarget
    {
        bool present = false;
        ScanFileInfo info;
    };
    std::mutex m_seenMutex;
    std::map<std::string, SeenTarget> m_seenTargets;
    // The links named in the log in this run.
    std::mutex m_linksMutex;
    std::set<std::string> m_namedLinks;
    OfflineFileSystem& m_fileSystem;
};

typedef boost::shared_ptr<OfflineJobActivity> OfflineJobActivityPtr;

} // namespace Sync
} // namespace Varmel
