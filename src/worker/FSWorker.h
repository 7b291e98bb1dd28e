#pragma once
// The sync worker: one object per local sync root that owns the two-way sync
// cycle of all its sync folders and runs it on its own thread "Sync". The
// controller constructs it, calls startup once, forwards wake-ups (fileChanged,
// checkForFSChanges, changesApproved), reads its status text, and calls
// shutdown before it drops the worker.
//
// Threads that enter the object: the controller's (construction, startup,
// shutdown, status, wake-ups), the worker thread (run and every phase),
// transfer jobs on the transfer pool's threads (simulImpl and its completion
// handlers), the change monitor (posts into the queue) and the folder scan
// (works on its own members). Job threads touch only the database, the
// just-uploaded set (under its mutex), the atomic flags, the queue and the
// event hook; for their server requests they use the job's own connector,
// never the worker's, so no connector is used by two threads at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/ActiveMethod.h>
#include <Poco/ActiveResult.h>
#include <Poco/DateTime.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include "connector/QSConnector.h"
#include "core/DataSyncRecord.h"
#include "core/Quietly.h"
#include "core/RecordList.h"
#include "core/ThreadJoin.h"
#include "scan/FolderListingCache.h"
#include "scan/LeftOutItems.h"
#include "store/FSActivity.h"
#include "worker/ActiveThreadContext.h"
#include "worker/FlushedFiles.h"
#include "worker/HeldUploads.h"
#include "worker/RecentPlacements.h"
#include "worker/LocalPathGuard.h"
#include "worker/LoneWriter.h"
#include "worker/MixedVersions.h"
#include "worker/RemovalPass.h"
#include "worker/RetryBackoff.h"
#include "worker/SentVersion.h"
#include "worker/ServerChecksum.h"
#include "worker/SimulCallbackBase.h"
#include "worker/UiEvent.h"
#include "worker/WaitingChanges.h"
#include "worker/WorkerServices.h"

namespace Poco {
class Logger;
namespace Net {
class HTTPClientSession;
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

class FSBrowserDataStore;

namespace Varmel {
namespace DataSync {
class DataSyncStore;
} // namespace DataSync

namespace Sync {

class FolderCacheActivity;
class FSMonitor;
class FSSyncDB;
class FSSyncRecord;
struct LocalFileState;
class RefreshLockActivity;
typedef boost::shared_ptr<FSSyncRecord> FSSyncRecordPtr;

class FSWorker : public Poco::Runnable, public SimulCallbackBase
{
public:
    typedef std::vector<boost::shared_ptr<DataSync::DataSyncRecord>> RecordVector;
    typedef std::vector<std::pair<std::string, bool>> FolderList;

    // An answer of one of the worker's own requests below "/app/sync/".
    struct SyncReply
    {
        int status = 0;
        long long contentLength = -1; // -1: the answer declared none
        bool tooLarge = false;        // declared or read beyond the limit; body not (fully) read
        std::string body;
    };

    // The time-out of the worker's own requests.
    static constexpr int SYNC_REQUEST_SECONDS = 300;
    // Largest answer of the folder-list requests.
    static constexpr long long MAX_FOLDER_LIST_ANSWER = 104857600;
    // Largest declared length of a delta answer.
    static constexpr long long MAX_DELTA_ANSWER = 524288000;
    // Uploads larger than this go in pieces of this size (unless the
    // services set another size).
    static constexpr long long CHUNK_SIZE = WorkerServices::DEFAULT_UPLOAD_PIECE_SIZE;
    // A server pass that took in at least this many delta records hands the
    // memory it freed back to the system at its end.
    static constexpr std::size_t RETURN_MEMORY_RECORDS = 1000;

    FSWorker(const std::string& syncPath, const std::string& dataPath, boost::shared_ptr<FSSyncDB>& syncDB,
             bool myFilesDisabled, const WorkerServices& services = WorkerServices());
    ~FSWorker() override;
    FSWorker(const FSWorker&) = delete;
    FSWorker& operator=(const FSWorker&) = delete;

    // --- Life cycle (controller thread) ---
    // Reads the settings, connects and logs in, starts the thread and the
    // change monitor. True when the thread was started (or, without a thread
    // of its own, when the worker is ready to be driven).
    bool startup(RecordList& settings, bool quiet, const std::string& networkFolderName,
                 const std::string& teamFolderName, const std::string& teamFolderAccount);
    // Stops the lock refresher, the monitor and the thread, releases the
    // connector. Always true; a second call does no harm.
    bool shutdown();
    bool isRunning();
    bool isIdle();

    // --- Status text ---
    // A reader never waits: "Idle" while a writer holds the lock.
    std::string getSyncStatus();
    // A writer waits at most 500 ms and drops its update on time-out.
    void putSyncStatus(const std::string& text);

    // --- Wake-ups (controller thread) ---
    void fileChanged();
    void checkForFSChanges();
    void changesApproved(int count);

    // --- The cycle ---
    void run() override;
    // What run does before its first turn: signals the start, empties the
    // lists, marks local changes as pending. A driven worker runs it in startup.
    void beginRun();
    // One turn of the loop: waits (through the clock) at most 5 s for a
    // notification and handles it. False once a stop is seen.
    bool runOnce();
    // The wait of one turn; a notification, or null when none came.
    Poco::Notification* waitForWork();
    // What run does when it sees the stop: stops and deletes a running scan.
    void endRun();

    // --- Worker-thread helpers ---
    void restartFolderCheckActivity();
    void setupHTTPProps(boost::shared_ptr<Poco::Net::HTTPClientSession>& session);
    void startRefreshLockActivity();
    void stopRefreshLockActivity();
    bool doBeginTransaction();
    bool doEndTransaction();

    // --- Sync folder list and status sets (worker thread) ---
    bool doGetSyncFolderList(bool& result);
    bool doGetSyncFolderStatusSet(bool& result);
    // Asks the server to send the record again; never fails. confirmed, when
    // given, tells whether the server answered that it will.
    bool doRecheckRecord(const std::string& path, bool* confirmed = nullptr);
    void cleanOldSyncFolders();
    void cleanShared(const std::string& folderName, bool teamFolder);
    // One form POST below "/app/sync/" with the request headers and cookies
    // of the given connector, on the connection it keeps (or a new one).
    // False, with nothing sent, when that connector holds no login; network
    // failures are thrown. A question by default: sent once more on a new
    // connection when the kept one turns out closed before any answer came.
    bool sendSyncRequest(Quellstor::QSConnector& connector, const std::string& uri, const std::string& form,
                         long long maxLength, SyncReply& reply,
                         Quellstor::QSConnector::Resend resend = Quellstor::QSConnector::Resend::Safe);
    // The same as a GET without a body.
    bool getSyncRequest(Quellstor::QSConnector& connector, const std::string& uri, long long maxLength,
                        SyncReply& reply,
                        Quellstor::QSConnector::Resend resend = Quellstor::QSConnector::Resend::Safe);

    // --- Server to local (worker thread) ---
    // The server-to-local half of a cycle: folder list, then per folder the
    // delta, the downloads and the end-sync, with continuation rounds while the
    // server's status set is incomplete; logs in again when a request logged
    // the worker out. The outcome of the last step of the last folder.
    bool doSyncFromServer();
    // One further round of delta, downloads and end-sync for the folder.
    bool continueServerSync(const std::string& folder, bool skipDetect, bool& accepted);
    // The folder's server changes beyond its stored status set, into the
    // delta list. True when accepted and there is work; accepted is only ever
    // set to true.
    bool doGetSyncDelta(const std::string& folder, bool& accepted);
    // Downloads the delta's new file versions into the cache. True when every
    // job that was started succeeded.
    bool doDownloadFiles(const std::string& folder, bool skipDetect);
    // Merges the delta into the folder's records and applies it to the sync
    // folder; saves the records and the status set once all of it was
    // applied but the items that could not be placed, which are held for a
    // later pass. False when nothing was saved.
    bool doEndSync(const std::string& folder);
    // Puts the cached download in place of the local file. placedNs, when
    // given, takes the time the file got to the nanosecond (as
    // LocalFileReplacer::moveOver gives it).
    bool copyToFile(FSSyncRecord& record, const std::string& localPath, bool addActivity,
                    Poco::Int64* placedNs = nullptr);
    // Whether a download job of this step flushed the cache file to disk
    // once it was complete; asking forgets it.
    bool takeSyncedDownload(const std::string& cacheFile);
    // Flushes the folders that files were moved into during the step, so
    // that the names are on disk before any record claims them; false when a
    // folder could not be flushed, or is gone.
    bool syncPlacedFolders();
    // Takes the local file's check values into the record, as the settings
    // ask. The local file's time is kept whatever the settings: versionTime
    // and versionNs when given (the time of the version just put in place or
    // sent, as a UTC time value and to the nanosecond, so that an edit made
    // since is not taken for it), else the time on disk.
    void updateObjectProps(const std::string& localPath, FSSyncRecord& record, const Poco::Int64* versionTime = nullptr,
                           Poco::Int64 versionNs = FSSyncRecord::NO_LOCAL_TIME);
    bool createFilePathIfNeeded(const std::string& path);
    // A folder of the download cache with the folders above it.
    bool createCacheFolder(const std::string& path);
    // Removes a downloaded file of the cache; a failure is ignored.
    void removeCacheFile(const std::string& cacheFile);
    bool processDirectoryRecord(FSSyncRecord& record, const std::string& localPath);
    // Restores a read-only item that was deleted locally from the server.
    bool doHandleDeleted(::FSBrowserDataStore* store, FSSyncRecord& record);

    // --- Conflict copies (worker thread) ---
    // Whether the server version may not simply replace the local file, whose
    // state local was just read; same: the local file already is that version.
    // ownSince (when asked): whether the local file holds this client's own
    // text (a change not yet sent, or the version it sent) and since when
    // (FSSyncRecord::sentAt; 0: not its own), so that a server version found
    // to be that text is recorded as its own.
    bool isConflictedFile(FSSyncRecord& record, const std::string& localPath, const LocalFileState& local,
                          bool& same, Poco::Int64* ownSince = nullptr);
    // Whether a local file that changed since the last sync, or was never
    // synced, already is the server's version: by its bytes against the
    // download in the cache, or, where the download was spared, as
    // placedServerVersion tells.
    bool holdsServerVersion(FSSyncRecord& record, const std::string& localPath, const LocalFileState& local);
    // Whether the local file is the server's version as the worker places
    // it: Differs when its size or its time to the nanosecond tells it
    // apart; Same when it is the version of the last sync, untouched since,
    // and the server sends that very version again, or when the server's
    // checksum of the version, asked by the download step, names its bytes;
    // CannotTell when it agrees by size and placement time and nothing more
    // is known (a file moved or copied there, or the last sync's version
    // under a new stamp: a server edit may keep its size and second).
    VersionMatch::Verdict placedServerVersion(FSSyncRecord& record, const std::string& localPath,
                                              const LocalFileState& local);
    // Whether the cache holds the finished download of the record's version.
    bool downloadedToCache(FSSyncRecord& record);
    // Keeps the cached server version beside the local file under a dated name.
    bool copyToConflictFile(FSSyncRecord& record, const std::string& localPath);
    // Before a server version goes beside a local file that the stored record
    // still takes for this client's own upload: stores, at once, that the file
    // is a change not yet sent (see the definition).
    void storeOwnTextAsUnsent(FSSyncRecord& record, const std::string& localPath);
    // Gives a record whose version the local file is not the moment now as
    // its check values: a time the file does not have, so that the scan
    // finds the file changed, whatever its size.
    void checkValuesAtNow(FSSyncRecord& record);
    // Whether a conflict copy of the local file lies beside it (its upload waits).
    bool doesConflictFileExist(FSSyncRecord& record, const std::string& localPath);
    // The conflict copy name of a file name for a server time (local time).
    static std::string conflictFileName(const std::string& fileName, Poco::Int64 modified, bool readOnly);
    // Copies the local file beside itself under a conflict name dated by its
    // own time, before the server's version replaces it; the copy's path, or
    // empty when it could not be made (reported).
    std::string keepLocalVersionAsConflictCopy(FSSyncRecord& record, const std::string& localPath);
    // A local item of another kind (file or folder) than the server's stands
    // in its way: renamed under a conflict name beside it, with its pending
    // changes dropped from the change list. False when that failed (reported).
    bool moveAsideForServerItem(const std::string& localPath);
    // Tells the user, once, that a copy was made (its path), for which item
    // and why.
    void tellConflictCopy(const std::string& copyPath, const std::string& forPath, ConflictCopyReason why);
    // The same for an item that holds the user's changes; one that still is
    // what the last sync left is removed instead.
    bool makeWayForServerItem(const std::string& localPath);

    // --- Local deletions from server changes (worker thread) ---
    void doEndSyncDeleteFiles(int& removed);
    bool processRecordDelete(const FSSyncRecordPtr& record, const std::string& path);
    // Whether a folder holds nothing but files that may go unsynced.
    bool canDeleteDirectory(const std::string& path);
    // Removes below a folder what the last sync left there and the files that
    // may go unsynced; false when anything stays, the first of it in kept.
    bool removeSyncedContent(const std::string& folder, const std::string& relative, std::string& kept);

    // --- Transfer jobs ---
    Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) override;
    bool runsJobs() const override { return true; }
    ActiveThreadContext runJob(const ActiveThreadContext& job) override { return simulImpl(job); }
    // The body of one transfer job, on a thread of the transfer pool.
    ActiveThreadContext simulImpl(const ActiveThreadContext& job);
    // Completion handlers, on the job's thread.
    void uploadOK(ActiveThreadContext& job);
    void uploadFailed(ActiveThreadContext& job);
    void downloadOK(ActiveThreadContext& job);
    void downloadFailed(ActiveThreadContext& job);
    // A transfer that the stop of the worker or of the program cut is no
    // failure: it is logged as stopped and reported nowhere else.
    bool cutByStop(const std::string& transfer, const std::string& path);
    // Whether the worker or the program is stopping (the program cuts the
    // connections before it tells the worker).
    bool stopping() const;
    // A file that changed while it was sent goes once a scan finds it unchanged.
    void changedWhileSent(ActiveThreadContext& job);
    // Whether the server refused the upload because the file's folder is no
    // longer there; such a file is tried again once the next server pass
    // has brought what became of the folder, and costs no other file.
    bool uploadFolderGone(ActiveThreadContext& job);
    // An upload in pieces that the server cut off (see CutUploads) waits for
    // a pause before the whole file goes again, and costs no other file.
    void uploadCut(ActiveThreadContext& job, long long sentForSeconds);
    // Writes the activity entries of finished transfers that still wait
    // (see queueActivity).
    void flushActivities();
    void reportError(const std::string& message, const std::string& path, const std::string& friendly,
                     FSActivity::Type type, bool notify);
    bool inSendList(const std::string& path, bool byParent);
    bool inUploadedList(const std::string& localPath);
    // Whether the record names what this client sent in this cycle: a
    // folder it made, or a file in the version it sent; one that agrees with
    // it by size and second and that nothing tells apart from it is taken
    // for it. Another version of an item just sent is a change that came
    // after the upload (overtaken, when asked). sent, when given, takes what
    // the client knows of the version it sent.
    bool sentThisVersion(FSSyncRecord& record, bool* overtaken = nullptr, SentVersion* sent = nullptr);
    // What the server's version of a file this client sent needs before it
    // is taken for the upload: nothing (the version sent tells it, or it is
    // none), the delta's word that it is its only change since the client's
    // last pass or that the upload made it with its only write, or the
    // server's checksum of it.
    enum class EchoQuestion
    {
        NotAnEcho,
        Taken,
        OnlyChangeSincePosted,
        MadeByItsOnlyWrite,
        Asked
    };
    EchoQuestion echoQuestion(FSSyncRecord& record);
    // For a download job that asks first (see ActiveThreadContext::askFirst):
    // whether the server's checksum of its version names other bytes than
    // those this client has, so that the file comes down. Job thread; the
    // answer is kept for the apply step.
    bool serverHoldsOtherBytes(ActiveThreadContext& job);
    bool inRenamedList(const std::string& path);

    // --- What this client sent (FSWorkerOwnText.cpp) ---
    // Whether the server version a delta brings may take the place of the
    // stored version this client holds as its own text: it is that very
    // version, or it can have been made after it, by its time (whole
    // seconds): no earlier than the second in which the client's upload was
    // confirmed, whatever the own text's date. Another version (an upload
    // that crossed this client's and landed after it, even one saved a moment
    // after the own text, or a file restored with an old date of its own)
    // may not: the local text stays and the server's version is kept beside
    // it. So may not one
    // of the own text's size and second whose bytes are others (byBytes:
    // how the incoming version's bytes compare with the own text's): two
    // saves of one size in one second cross so.
    static bool followsOwnVersion(FSSyncRecord& incoming, FSSyncRecord& own,
                                  VersionMatch::Verdict byBytes = VersionMatch::Verdict::CannotTell);
    // Whether a server removal of a file whose stored version is this
    // client's own text removed that text (or a version made from it), and
    // not another one that landed over it unseen. A removal names the size
    // and second of what it removed; byBytes: how the bytes of the version
    // it took away compare with the own text's, where a move or rename
    // brought that version elsewhere in the pass.
    static bool removedOwnVersion(FSSyncRecord& removed, FSSyncRecord& own,
                                  VersionMatch::Verdict byBytes = VersionMatch::Verdict::CannotTell);
    // Whether the server's version, another than the one this client just
    // sent, crossed that upload: dated before the server confirmed it, over
    // a local file that still holds what was sent.
    static bool crossedOwnUpload(FSSyncRecord& incoming, const SentVersion& sent, const std::string& localPath);
    // How the bytes of the record's version, downloaded to the cache, compare
    // with those of the local file; CannotTell when they are not at hand.
    VersionMatch::Verdict cachedAgainstLocal(FSSyncRecord& record, const std::string& localPath,
                                             const LocalFileState& local);
    // How the bytes of the version a removal took away compare with those of
    // the local file, where the running pass brought that version elsewhere:
    // a new record of the pass of its size and second whose download is in
    // the cache (a move or rename keeps both). Same when one of them holds
    // the local file's bytes; Differs when all hold others; CannotTell when
    // there is none.
    VersionMatch::Verdict movedVersionAgainstLocal(FSSyncRecord& removed, const std::string& localPath,
                                                   const LocalFileState& local);
    // Since when the local file, whose record is stored (null: none), holds
    // this client's own text (see isConflictedFile); 0 when it does not.
    Poco::Int64 ownTextSince(const FSSyncRecordPtr& stored, const std::string& localPath,
                             const LocalFileState& local);
    // Fills in an upload job what the client last had of the file on the
    // server; no comparison for a file the server cannot have had (a new
    // file in a folder this pass made) or whose last version lies under
    // another name (below a folder this pass renamed). Worker thread.
    void setUploadBase(ActiveThreadContext& job, FSSyncRecord& record);
    // Whether the job's file was written over the version placed in it
    // without it (see CrossedPlacement): then it is not sent, and the server
    // is asked to send that version again, to be kept beside it.
    bool crossedPlacement(ActiveThreadContext& job);
    // The same for the files placed moments ago (RecentPlacements).
    void recheckCrossedPlacements();
    // As the worker stops: the stored record of each such file is left
    // changed, so that the next start's scan finds the write.
    void keepCrossedPlacements();
    // The stored record of such a file while it still holds that placement.
    FSSyncRecordPtr crossedRecord(const RecentPlacements::Crossed& crossed);
    // Whether the server's version of the job's file still is the one the
    // client last had (size and time, whole seconds): false, with the
    // server's version in seen, when another one took its place since (or a
    // file appeared where the client had none). A failed question answers
    // true: the upload goes as before. Job thread.
    bool serverStillHasBase(ActiveThreadContext& job, std::string& seen);
    // The time an upload gives the server's new version: the file's own
    // (modified; modifiedNs to the nanosecond), unless the file is older than
    // the version it replaces (a file restored from a backup): then the
    // second after that version, and no earlier than now (the real clock);
    // or unless it was saved before the client took that version in (a
    // conflict settled by keeping the local file): then no earlier than now.
    // Either way the client whose version it replaces can tell that the new
    // one was made after its own was seen, and does not keep its own beside it.
    static Poco::Int64 uploadDate(const ActiveThreadContext& job, Poco::Int64 modified, Poco::Int64 modifiedNs,
                                  Poco::Int64 now);
    // An upload that would have replaced a server version this client has
    // not seen: nothing is sent; the server's version comes down with the
    // next delta and lands beside the local file as a conflict copy. The
    // file is held (see HeldUploads), and the user is told when the server's
    // answers about it keep disagreeing. Job thread.
    void serverChangedBeforeUpload(ActiveThreadContext& job, const std::string& seen);
    // The job's file went up: it is held no longer. Job thread.
    void uploadNoLongerHeld(ActiveThreadContext& job);
    // Whether the record is the one the server was asked to send again for a
    // held file, of the version the client has (size and second): then it
    // keeps the check values of the stored record, so that the local file
    // stays a change not yet sent. Worker thread.
    bool resentHeldVersion(FSSyncRecord& record);
    // The end of a server pass: held files whose version came down are held
    // no longer; the server is asked to send the record of the others again
    // (once per hold). Worker thread.
    void recheckHeldUploads();

    // --- Whether the server holds what an upload sent (FSWorkerStoredUpload.cpp) ---
    enum class StoredAsSent
    {
        Same,
        Differs,
        // The server's file does not end with the piece that completed the
        // upload: another machine's upload, stored after it.
        Another,
        CannotTell
    };
    // After the piece that completed an upload sent in pieces by the job's
    // connector: whether the server's checksum of the whole file names the
    // bytes sent. Differs only where the server reckons as the client does,
    // or, where that is not known yet, where the server's file fetched then
    // holds other bytes; CannotTell for an upload of one piece, no checksum,
    // one of a form the client cannot read, or a server that reckons
    // otherwise; whole: the server's checksum of the file, where it gave one.
    // Job thread.
    StoredAsSent storedAsSent(ActiveThreadContext& job, const std::string& name, std::string& whole);
    // The server's file of that name in the job's folder fetched and
    // compared with what was sent; answer: the checksum the server gave of
    // it, which the fetched bytes then teach the server's reckoning by. Job
    // thread.
    StoredAsSent storedByItsBytes(ActiveThreadContext& job, const std::string& name, const Util::ContentDigest& sent,
                                  const std::string& answer);
    // Where the server holds other bytes than an upload in pieces sent:
    // Another where its file (fetched) does not end with the piece that
    // completed the upload, else Differs. The first fetches only
    // that last piece. Job thread.
    StoredAsSent afterTheCompletingPiece(ActiveThreadContext& job, const std::string& fetched,
                                         const Util::ContentDigest& sent);
    StoredAsSent lastPieceOnTheServer(ActiveThreadContext& job, const std::string& name,
                                      const Util::ContentDigest& sent);
    // Sends the job's file in pieces under the record's name, and sends it
    // again while the server holds other bytes than were sent, each time
    // after a look that the server still holds what the last send made.
    // False with error when a send failed, or with changedMeanwhile and the
    // server's version in seen when it may not be sent over that version
    // (or the server kept storing other bytes). Job thread.
    bool sendInPieces(ActiveThreadContext& job, const std::string& date, const std::string& name,
                      const Quellstor::QSConnector::CompletionCheck& beforeCompleting, std::string& error,
                      std::string& seen, bool& changedMeanwhile);
    // How a server version of the file at serverPath compares with the one
    // this client's upload made of other bytes than it sent (MixedVersions),
    // asked of the server's checksum with the connector's login. Job thread.
    VersionMatch::Verdict againstOwnMix(Quellstor::QSConnector& connector, const std::string& serverPath,
                                        KnownVersion server);
    // The delta brought that version: the record keeps what the client knew
    // of the local file when it last synced it, so that the file stays a
    // change not yet sent over it. Worker thread.
    void keepLocalOverOwnMix(FSSyncRecord& record, const std::string& cacheFile);
    // Whether the version the delta brought, downloaded to cacheFile, starts
    // with the pieces of this client's own upload of the file that the
    // server took in before it cut that upload off (CutUploads): it may be
    // those pieces gathered into another machine's upload, and is neither
    // placed nor kept beside the file until that upload's look tells what
    // the server holds. Worker thread.
    bool heldOverOwnCutPieces(FSSyncRecord& record, const std::string& localPath, const std::string& cacheFile);

    // --- Local to server (worker thread) ---
    // The local-to-server half of a cycle: the upload pass once the server
    // state is known and the worker is logged in, then a new login when
    // needed. The loop does not look at the result.
    bool doSyncToServer();
    // The upload pass: read-only repair, delete approval, remote deletions and
    // renames, then remote folders and uploads through a transfer pool. True
    // when every step and every upload succeeded.
    bool doSendFiles();
    // Undoes local changes to items the server marks read-only or not
    // deletable, and takes them out of the change list.
    bool doHandleReadOnlyFiles();
    // Sends the change list's local deletions; a folder takes its contents.
    bool doDeleteFiles();
    // Sends the change list's folder renames.
    bool doRenameFilesandFolders();
    // Whether this many deletions and updates may be sent without the user's
    // approval. A refusal is announced (warning, event 6 with the number of
    // changes) once per request: again only when the change list holds a
    // deletion the last announcement did not, not each time a scan finds
    // them again or as items are put back. A pending request that lets its
    // deletions through ends with DELETE_APPROVAL_ENDED_EVENT.
    bool requestForChangesApproved(unsigned int removals, unsigned int updates);
    // Warns about items at the top of the sync root, where nothing is synced.
    void checkForUnsynced();

    // --- Server lock, checksums and skipped uploads (worker thread) ---
    bool doLock();
    bool doUnlock();
    bool getCheckSum(const FSSyncRecordPtr& record, Poco::Int64 length, std::string& checksum, bool download);
    // The server's checksum of length bytes from start (the first ones by
    // default) of the file at serverPath, asked with the login of the given
    // connector: Given with its text; NotGiven when the server answered
    // without one (no such file, or it will not say); Failed when no usable
    // answer came. Changes no state of the worker, so a transfer job may ask
    // it on its own connector.
    enum class ChecksumAnswer
    {
        Given,
        NotGiven,
        Failed
    };
    ChecksumAnswer askServerChecksum(Quellstor::QSConnector& connector, const std::string& serverPath,
                                     Poco::Int64 length, std::string& checksum, Poco::Int64 start = 0);
    bool doSkipUpload(const FSSyncRecordPtr& record);

    // --- Read-only views, for the controller and tests ---
    bool isAuthenticated() const { return m_authenticated; }
    bool folderListReceived() const { return m_folderListReceived; }
    bool scanRequested() const { return m_scanRequested; }
    bool localChangesPending() const { return m_localChangesPending; }
    bool rescanRequested() const { return m_rescanRequested; }
    bool downloadFailureNotified() const { return m_downloadFailureNotified; }
    int pollInterval() const { return m_pollInterval; }
    int syncFrequency() const { return m_syncFrequency; }
    int maxThreads() const { return m_maxThreads; }
    int totalSecsWithoutScan() const { return m_totalSecsWithoutScan; }
    int deleteApprovalPct() const { return m_deleteApprovalPct; }
    int approvedChanges() const { return m_approvedChanges; }
    // The deletions the pending approval request is about; 0: none pending.
    int pendingApproval() const { return m_pendingApproval; }
    Poco::Timestamp approvalTime() const { return Poco::Timestamp(m_approvalTime.load()); }
    bool checkModTime() const { return m_checkModTime; }
    bool skipDeleteApproval() const { return m_skipDeleteApproval; }
    bool ignoreFileChangeNotifications() const { return m_ignoreFileChangeNotifications; }
    bool removeUnshared() const { return m_removeUnshared; }
    const std::string& hostName() const { return m_hostName; }
    const std::string& friendlyName() const { return m_friendlyName; }
    const std::string& skipDownloadsForAdvancedChecks() const { return m_skipDownloadsForAdvancedChecks; }
    const FolderList& syncFolders() const { return m_syncFolders; }
    RecordVector& deltaList() { return m_deltaList; }
    RecordVector& sendList() { return m_sendList; }
    const std::set<std::string>& noAccessPaths() const { return m_noAccessPaths; }
    const std::string& localStatus() const { return m_localStatus; }
    const std::string& remoteStatus() const { return m_remoteStatus; }
    const std::string& remoteFullStatusSet() const { return m_remoteFullStatusSet; }
    const std::string& remotePeer() const { return m_remotePeer; }
    const std::set<std::string>& renamedFolders() const { return m_renamedFolders; }
    bool locked() const { return m_locked; }
    const std::string& lockUploadPath() const { return m_lockUploadPath; }
    std::set<std::string> uploadedList();
    Quellstor::QSConnectorPtr connector() const { return m_connector; }
    FolderCacheActivity* folderCheckActivity() const { return m_folderCheckActivity.get(); }
    RefreshLockActivity* refreshLockActivity() const { return m_refreshLockActivity.get(); }
    bool hasMonitor() const { return m_monitor != nullptr; }
    Poco::NotificationQueue& queue() { return m_queue; }
    Poco::Event& cancelEvent() { return *m_cancelEvent; }
    const std::string& syncRoot() const { return m_syncRoot; }
    const std::string& dataPath() const { return m_dataPath; }

private:
    static Poco::Logger& syncLog();
    void readSettings();
    void logSettings();
    // The poll interval of a back-off: `factor` times the sync frequency,
    // held within the interval's range however long the frequency is.
    int backOffInterval(int factor) const;
    // Stops, waits for and deletes the lock refresher or the scan, when there is one.
    void dropRefreshLockActivity();
    void dropFolderCheckActivity(bool traced);
    // The folder-list answers of both list requests, from the request on;
    // `chosen`, when given, are the selective-sync entries the request asked for.
    bool requestFolders(const char* function, const std::string& uri, const std::string& form,
                        const char* disabledLine, bool reportEmpty, bool& result,
                        const std::vector<std::string>* chosen = nullptr);
    // Tells each selective-sync entry that names no folder of the answer
    // once (until the server has it again); when the answer names none of
    // them and nothing else, that nothing is synced, once, and the worker
    // waits as after a failed login instead of asking again every few seconds.
    void noteChosenFolders(const std::vector<std::string>& chosen, const RecordList& records);
    // Logs the exception of a list request and logs in again when the worker
    // counted as logged in.
    void listRequestFailed(const char* function, const std::string& line);
    bool recheckRecordWith(Quellstor::QSConnector& connector, const std::string& path, bool* confirmed = nullptr);
    // Whether the server reports the file locked, asked through the given connector.
    static bool lockedOnServer(Quellstor::QSConnector& connector, const std::string& path);
    void runDownload(ActiveThreadContext& result);
    void runUpload(ActiveThreadContext& result);
    std::string setting(const std::string& key) const;
    // Logging in again after a request logged the worker out.
    enum class LoginOutcome
    {
        LoggedIn,
        Refused,  // second factor, bad login or device code: the user must act
        TimedOut, // device session timed out
        Failed    // anything else; tried again at the next poll
    };
    LoginOutcome loginAgain(bool serverHalf);
    void syncFolderFromServer(const std::string& folder, bool skipDetect, bool& accepted);
    // The retry bookkeeping's key of a folder whose merge failed.
    static std::string mergeRetryKey(const std::string& folder);
    // An answer of such a request, read whole up to maxLength.
    static void receiveSyncReply(Poco::Net::HTTPResponse& response, std::istream& in, long long maxLength,
                                 SyncReply& reply);
    void reportDeltaError(const std::string& codeText, const std::string& path = std::string());
    // Sends the folder's delta request with the status text and hands the
    // answer to read. False when nothing was sent (refusal empty: no login)
    // or the server's answer was refused (refusal: the error code's text).
    bool fetchDelta(const std::string& folder, const std::string& status,
                    const std::function<void(std::istream&)>& read, std::string& refusal);
    // Reads the delta answer; false when it was refused (reported).
    bool readDeltaAnswer(const std::string& folder, std::istream& in, bool& accepted);
    std::string cacheFolder() const;
    // Whether a file that matches a record's size may count as unchanged
    // without looking at its content (the advanced checks are off, or the
    // settings skip them for downloads).
    bool unchangedTestApplies() const;
    // Local and cache paths of a record, each refused (false) when it would
    // leave the sync root or the cache, or go through a link there; with
    // cacheOnly, the local path was checked already and only the cache path is.
    bool recordPaths(FSSyncRecord& record, std::string& localPath, std::string& cacheFile, bool cacheOnly = false);
    // The same paths, unchecked: every write, move or removal there checks
    // its own path right before.
    void pathsOf(FSSyncRecord& record, std::string& localPath, std::string& cacheFile) const;
    // Takes out of the delta list every record that cannot be placed now: a
    // link (or nothing reachable) stands where a folder on its way should
    // be. Such a record is no hostile one (those never reach the list): it
    // waits, and comes again once a real folder is back.
    void holdRecordsWithoutAPlace();
    // The item waits in this sweep: the server is asked, once a sweep, to
    // send its record again so that the folder's status set may move past
    // it; when that cannot be had, the status set stays where it was.
    void keepWaiting(const std::string& serverPath);
    // The first folder on the way to a local path (relative to the sync
    // root) that is a link, the item itself left out; empty when none is.
    std::string linkOnTheWay(const std::string& localFullPath) const;
    // A folder of the sync folder found to be a link: marked (see
    // WaitingChanges), and said once when the mark is new.
    void noteLinkedFolder(const std::string& localPath);
    // The file-record part of the apply step; false when the file could not
    // be placed (reported). policy: the "alwaysresolveconflictwith" value,
    // read once for the step.
    bool applyFileRecord(FSSyncRecord& record, const std::string& localPath, const std::string& cacheFile,
                         std::size_t index, bool renamed, const std::string& policy, int& changed, int& conflicts);
    // The folder-record part of the apply step; false when the folder could
    // not be made (reported).
    bool applyFolderRecord(FSSyncRecord& record, const std::string& localPath, bool renamed);
    // The retry bookkeeping's key of an item the apply step could not place.
    static std::string placeRetryKey(const std::string& serverPath);
    // What failed while the apply step placed one item: the first report of
    // the operations that failed, which the step says once for the try.
    struct PlacementReport
    {
        bool failed = false;
        std::string message;
        std::string path;
        std::string friendly;
        FSActivity::Type type = FSActivity::TypeSyncError;
        bool notify = false;
    };
    // An item that could not be placed costs only itself: said once for the
    // try (as an error entry the first time in a row), held, and tried again
    // after a pause that grows while it fails.
    void placementFailed(FSSyncRecord& record, const std::string& cacheFile, const PlacementReport& report,
                         DataSync::DataSyncStore& store);
    // Keeps an item out of the running apply step, as a held download is:
    // its record stays as it was saved, the server is asked to send it again
    // (or the status set stays), its download stays in the cache and its
    // local change waits for it.
    void holdPlacement(FSSyncRecord& record, const std::string& cacheFile, DataSync::DataSyncStore& store);
    // Whether a folder above the record that this pass sent to the server is
    // gone from the sync folder: the user removed it since, and its removal is
    // the scan's to send, not to be undone here.
    bool sentFolderRemovedAbove(FSSyncRecord& record);
    // Drops the path from the just-uploaded set and its first record from the
    // local change list; modified and modifiedNs, when given, take that
    // record's time (as a UTC time value and to the nanosecond).
    void forgetLocalChange(const std::string& serverPath, Poco::Int64* modified = nullptr, bool* forgotten = nullptr,
                           Poco::Int64* modifiedNs = nullptr);
    // Removes the records forgetLocalChange emptied from the change list.
    void dropForgottenChanges();
    // Takes the changes of a local path and of everything below it out of
    // the change list; how many there were.
    std::size_t dropChangesAt(const std::string& relative);
    // The look before a removal (RemovalPass): what the server holds of one
    // sync folder that this client has not seen, read as the folder's
    // changes since its last server pass, or since the look before.
    bool readRemovalLook(const std::string& folder, RemovalPass::Look& look);
    // The sync folder a record of the change list belongs to (path: its
    // server path in the look's form).
    std::string syncFolderOf(FSSyncRecord& record, const std::string& path);
    // Whether this client has taken in the delta record's version: a record
    // of the same kind stands at its path, of the same version for a file.
    bool seenHere(FSSyncRecord& item);
    // Whether an item below a folder this client renamed on the server is
    // the one it renamed: it stands here under the new name, and a file's
    // version is the one this client had under the old name (not one that
    // another machine saved there before the rename reached the server).
    bool ownRenamedItem(FSSyncRecord& record);
    // Takes the removals kept by the look out of the change list.
    void keepRemovals(const std::set<const FSSyncRecord*>& kept);
    // What a server pass does to what this client removes. Right after a
    // delta was merged: notes the folders removed here (by the change list,
    // or by the user while a pass placed files into them) and the removals
    // here that the delta takes in from the server.
    void noteRemovalsMeetingThePass();
    // An item the pass placed (its local full path): counted for each folder
    // removed here above it, which comes back with it.
    void notePlacedBelowRemoved(const std::string& localFullPath);
    // Whether a server pass of this sweep took the record's removal, or one
    // of a folder above it, in from the server: nothing is left to remove.
    bool removalTakenIn(FSSyncRecord& record);
    // Whether the server's item at the record's path is one of the other kind
    // that a pass placed here: the removed item was replaced on the server,
    // and its removal would take the replacement with it.
    bool replacedAndTakenIn(FSSyncRecord& record, const std::string& localPath);
    // Tells the user which folders removed here come back and with how many
    // items (local full path to count); each only once, the topmost, and not
    // again while its removal waits. removalsWait: the rest of what they held
    // waits for delete approval instead of being removed now.
    void tellFoldersBack(const std::map<std::string, int>& folders, bool removalsWait = false);
    // Forgets the folders told back once no removal here waits any more.
    void forgetFoldersToldBack();
    // Whether the files the step placed (for the sync folder) are all still
    // there. Files gone before it is stored were removed by the user, or with
    // their folder, meanwhile, and never shown here: the step is not stored
    // (false), so that the next one places them again; should that happen a
    // few passes in a row, only those files are held, as items that could
    // not be placed, and the step goes ahead (true).
    bool placedFilesStayed(const std::string& folder, DataSync::DataSyncStore& store);
    // The placed folder (a path in the sync root) is gone with the files
    // placed into it (local full paths, NFC): the user removed it, or a
    // folder above it, while they were placed; `next` says what comes next.
    void folderGoneWhilePlaced(const std::string& folder, const std::set<std::string>& files,
                               const std::string& next);
    // The path below the sync root of a path in it.
    std::string belowRoot(const std::string& path) const;
    // Whether a synced local file still is what its stored record says (size
    // and modification time, to the nanosecond where the record keeps it so),
    // so that the server may replace or delete it.
    bool unchangedSinceSync(const std::string& localPath, const LocalFileState& local, FSSyncRecord& stored);
    // The stored record of a server path (liveRecord) or of a local path
    // (liveRecordAt); null when there is none, or when the row is the one an
    // item removed there left: it keeps that item's size and time and
    // describes nothing that stands at the path now (a file put back or
    // restored there with both is new).
    FSSyncRecordPtr liveRecord(const std::string& fullPath);
    FSSyncRecordPtr liveRecordAt(const std::string& localFullPath);
    void addActivity(FSActivity::Type type, const std::string& message, const std::string& path,
                     const std::string& friendly);
    // The entries of finished transfers wait and go to the database together,
    // in one transaction, when many wait, when a download step ends, or for
    // uploads when the server pass that follows them sends its first request
    // (while the server prepares the answer): one flush to disk for the lot
    // instead of several per file, and none while files are being sent. A
    // crash loses at most the entries of the pass then in flight.
    void queueActivity(FSActivity::Type type, const std::string& message, const std::string& path,
                       const std::string& friendly);
    struct ActivityFlush
    {
        FSWorker& worker;
        // Entries that cannot be stored now (a full disk) are dropped: the
        // step this ends has its own outcome to report.
        ~ActivityFlush() { Util::quietly([this] { worker.flushActivities(); }); }
    };
    // Queues a scan for the files an ended upload pass may have left behind,
    // unless a notification already waits.
    void requestRescanAfterUploadFailure();
    // Where the item a record names (in NFC form) lies on disk; the record's
    // own path when nothing matches.
    std::string diskPathOf(const std::string& localFullPath) const;
    // The size of the regular file at path; false when there is none.
    static bool regularFileSize(const std::string& path, Poco::Int64& size);
    // Marks a file of the download step as not downloaded in this pass.
    void holdDownload(const std::string& serverPath, bool rechecked);
    // Takes the held files out of the delta list: they are not applied, and
    // come again in a later pass.
    void takeHeldDownloads();
    // Whether a file's download is to wait for a later pass; such a file is held.
    bool downloadWaits(const std::string& serverPath, const std::string& localFullPath);
    // Whether an item the apply step could not place lately waits for its
    // next try (it is not fetched or placed before).
    bool placementWaits(const std::string& serverPath);
    // A live file held out of the step unfetched (see m_heldArrivals), and
    // whether one of a removed version's size and second was.
    void noteHeldArrival(FSSyncRecord& record);
    bool heldArrivalLike(FSSyncRecord& removed) const;
    // Whether the change list removes, on the server, the item at the server
    // path or a folder above it. A held item then waits no longer: without
    // the wait it would come back where the user removed its folder (and
    // the removal may well have ended what held it).
    bool removedHereOrAbove(const std::string& serverPath);
    // Whether the change list renames or moves, on the server, the item at
    // the server path or a folder above it. Placed at its old path now, the
    // item would bring back what the user renamed, and the rename would then
    // carry the server's newer version to where the user's older copy is
    // taken for it: the item waits, and the rename takes it along.
    bool renamedHereOrAbove(const std::string& serverPath);
    // Takes out of the change list, by the rule of WaitingChanges, what would
    // be sent over an item whose newer version this client has not taken in
    // (held in this sweep, or in a delta that could not be merged): a
    // removal of it or of a folder above it, an upload in its place. The
    // server keeps the item, and it comes here once it can. A removal below
    // a folder that was a link is kept back too, and the server is asked to
    // send the item again. A later scan finds the changes again.
    void keepChangesOfWaitingItems();
    // Records a file of the change list that is no longer there to upload (50029).
    void reportMissingUpload(FSSyncRecord& record, const std::string& localPath);
    // A file whose upload found it unreadable waits for its next try, after a
    // pause that grows with each failure, unless it changes meanwhile. Its
    // key in the retry bookkeeping, and its state as such a change alters it
    // (empty when it is gone).
    static std::string unreadableRetryKey(const std::string& localPath);
    static std::string fileStateOf(const std::string& path);
    // Reports the upload of a file that cannot be read (errno value error),
    // on the job's thread, and sets its next try.
    void uploadUnreadable(ActiveThreadContext& job, int error);
    // Whether the upload of the file waits for its next try; its entry in
    // the activity log is made again for the pass.
    bool unreadableUploadWaits(FSSyncRecord& record, const std::string& localPath);
    // Asks for a scan once a waiting file's pause is over or it changed.
    void requestUnreadableRescans();

    // Steps of one turn of the loop.
    void takeNotification(Poco::Notification* notification);
    void requestScanByAge();
    // Takes the change list of a finished scan and deletes the scan.
    void harvestFolderCheckActivity();
    void pollServer();
    void remindOfConflicts();
    void decideOnScan();

    // The end of a remote deletion or rename pass, and its failure.
    void finishRemotePass(const std::string& text);
    bool remotePassFailed(const char* function);

    // Steps of the upload pass.
    void countDestructiveChanges(unsigned int& removals, unsigned int& updates, bool& stopped);
    // The share of the synced files that the changes touch (a removed folder
    // counts by its files), in whole percent; changedFiles: how many.
    int changedFilesPercent(unsigned int removals, unsigned int updates, Poco::Int64 synced, int& changedFiles) const;
    // Whether the user's last approval covers a request of that many changes.
    bool approvalCovers(int changes) const;
    // Whether the removals of the change list wait for the user's approval:
    // a request is pending, or the test would hold them (nothing is asked).
    bool removalsWaitForApproval();
    // A deletion, or a file that became empty: what the delete approval is about.
    static bool isDestructiveChange(FSSyncRecord& record);
    // Takes the changes a pending approval is about out of the change list.
    void holdDestructiveChanges();
    // The deletions of the change list that an approval is about (hashes of
    // their local paths, sorted).
    std::vector<std::size_t> heldRemovals() const;
    // Ends the pending approval request, telling how.
    void endApprovalRequest(const std::string& how, int going);
    // A scan that saw every deletion found none of those held: the request
    // ends, as nothing of it waits any more.
    void noteHeldRemovalsGone(const FolderCacheActivity& scan);
    // Changes dropped for a reason (a pending approval, a failed read-only
    // repair) are looked for by a new scan once the reason's pause is over;
    // the pause grows while the reason stays.
    void requestRescanLater(const std::string& reason);
    void requestRescansDue();
    bool uploadChanges();
    // Whether a remote folder that could not be made waits for its next try.
    bool remoteFolderWaits(FSSyncRecord& record);
    // False when the folder could not be created and does not exist either;
    // said on its first failure, then tried again after a growing pause.
    bool createRemoteFolderOf(FSSyncRecord& record, const std::string& localPath);
    bool redownloadReadOnlyFile(::FSBrowserDataStore& store, FSSyncRecord& record);
    // Puts the server's version of a file record in place of the local path
    // through a complete download beside it; the local file stays as it was
    // when the download fails, which logs the worker out. `what` names the
    // repair in the log lines.
    bool fetchServerVersion(::FSBrowserDataStore& store, FSSyncRecord& record, const std::string& localPath,
                            const std::string& what);
    // A login that needs the user (second factor, refused password, device
    // code): the worker counts as logged out and the user is told.
    void loginRefused();
    // Tells the user interface how the connector's last login ended when the
    // user can act on it or wait for it: accepted, the account or its
    // password refused, or no working server (cause: the connector's error
    // text). A failure carries the seconds until the loop tries again, or
    // NO_LOGIN_RETRY.
    void postLoginOutcome(const std::string& cause, int nextTry);
    // The seconds the loop waits between two polls as things stand, and how
    // many of them are left until the next poll.
    int pollWait() const;
    int secondsToNextPoll() const;
    // The login check that replaces a lock request while the worker is logged out.
    void checkLoginForLock();
    // One GET below "/app/sync/" through the worker's connector and the first
    // record of its answer.
    enum class SyncQuery
    {
        NotPrepared, // nothing sent: no connector, or it holds no login
        Failed,      // transport failure, bad status or too long an answer (logged out)
        NoRecord,
        Record
    };
    SyncQuery querySync(const char* function, const std::string& uri, const std::string& recordName, Record& first,
                        Quellstor::QSConnector::Resend resend);
    std::string checkSumUri(const std::string& path, Poco::Int64 length, bool download, Poco::Int64 start = 0) const;
    // A "command" answer of such a request that confirms the operation on
    // the record's server path; failures are logged.
    bool commandConfirmed(const char* function, const std::string& uri, const std::string& fullPath,
                          Record& answer, Quellstor::QSConnector::Resend resend);

    // Members in the order the worker's design lists them.
    Poco::ActiveMethod<ActiveThreadContext, ActiveThreadContext, FSWorker> m_simul;
    Poco::Thread m_thread;
    ThreadJoin m_threadJoin{m_thread};
    Poco::Event m_started;
    Poco::NotificationQueue m_queue;
    std::unique_ptr<Poco::Event> m_cancelEvent;
    std::atomic<bool> m_stop;
    std::string m_syncRoot;
    std::string m_dataPath;
    std::string m_monitorPath;
    std::unique_ptr<FolderCacheActivity> m_folderCheckActivity;
    std::unique_ptr<RefreshLockActivity> m_refreshLockActivity;
    boost::shared_ptr<FSSyncDB> m_syncDB;
    Poco::Timestamp m_lastScanTime;
    Poco::Timestamp m_lastServerSyncTime;
    Poco::Timestamp m_lastPollTime;
    Poco::Timestamp m_lastConflictReminderTime;
    Poco::Timestamp m_lastUnsyncedCheckTime;
    // What the log has named as left out, by the scans and at the top of the sync root.
    LeftOutItems m_leftOutByScans;
    LeftOutItems m_leftOutAtTop;
    Quellstor::QSConnectorPtr m_connector;
    RecordVector m_sendList;
    std::string m_remoteStatus;
    std::string m_remoteFullStatusSet;
    std::string m_remotePeer;
    std::string m_localStatus;
    bool m_locked;
    std::string m_lockUploadPath;
    std::atomic<bool> m_authenticated;
    RecordVector m_deltaList;
    FolderList m_syncFolders;
    std::set<std::string> m_noAccessPaths;
    std::set<std::string> m_uploadedList;
    // Each file of m_uploadedList as it was sent; guarded by m_uploadedListMutex.
    std::map<std::string, KeptSentVersion> m_sentVersions;
    // What the folder's delta shows of who wrote the files sent (worker thread).
    LoneWriter m_loneWriter;
    // Files of the running local-removal step kept as this client's own text
    // although the server removed them (another version had landed over
    // it): the removal of a folder above them keeps them too. Worker thread.
    std::set<std::string> m_keptOwnTexts;
    // The live files of the step's delta by size and second (whole seconds
    // of their UTC time value), made when a removal of an own text first
    // asks where its version went. Worker thread.
    std::multimap<std::pair<Poco::Int64, Poco::Int64>, FSSyncRecord*> m_arrivals;
    bool m_arrivalsIndexed = false;
    // The live files of the step's delta held out of it unfetched (their
    // download failed, waits for its next try, or has no place), by size and
    // second: their bytes are not at hand to tell them from an own text.
    std::set<std::pair<Poco::Int64, Poco::Int64>> m_heldArrivals;
    // Cache files that their download job flushed to disk (fsync) once they
    // were complete, so that moving them into place needs no flush of its
    // own; filled by job threads, read by the apply step.
    FlushedFiles m_syncedDownloads;
    std::vector<FSActivityPtr> m_pendingActivities;
    Poco::Mutex m_pendingActivitiesMutex;
    // What the server passes of this sweep did to what this client removes,
    // by local full path below the sync root (NFC): the folders the change
    // list removes here; the folders the user removed while a pass placed
    // files into them, with those files, until they are placed again; how
    // many items the passes put back into each; the removals here that the
    // passes took in from the server. Worker thread.
    std::set<std::string> m_removedFolders;
    struct GoneWhilePlaced
    {
        std::set<std::string> files;
        // The folder was synced here before: another machine's saves came
        // back into it, not the server's items still arriving.
        bool shown = false;
    };
    std::map<std::string, GoneWhilePlaced> m_foldersGoneWhilePlaced;
    std::map<std::string, int> m_placedInRemoved;
    // Folders told to come back, until no removal here waits any more.
    std::set<std::string> m_foldersToldBack;
    // Sync folders not yet synced whole (their stored status set was empty
    // when their passes began, and none stored the server's full status set
    // since): what their passes bring is what the server held, not saves
    // another machine made meanwhile. Whether the running step's folder is
    // one of them.
    std::set<std::string> m_catchingUp;
    bool m_stepCatchingUp = false;
    std::set<std::string> m_removalsTakenIn;
    // The records of the files the apply step put in place (records of the
    // delta list, which outlives the step).
    std::vector<FSSyncRecord*> m_placedFiles;
    // Folders of the sync root that the apply step moved files into.
    std::set<std::string> m_placedFolders;
    std::set<std::string> m_renamedFolders;
    // The server path each of them had before the rename.
    std::map<std::string, std::string> m_renamedFoldersFrom;
    std::string m_hostName;
    std::string m_friendlyName;
    boost::shared_ptr<FSMonitor> m_monitor;
    bool m_scanRequested;
    std::atomic<bool> m_localChangesPending;
    RecordList m_settings;
    bool m_folderListReceived;
    bool m_initialScanPending;
    bool m_quiet;
    std::atomic<int> m_pollInterval;
    bool m_removeUnshared;
    int m_syncFrequency;
    std::atomic<int> m_approvedChanges;
    bool m_ignoreFileChangeNotifications;
    std::atomic<Poco::Timestamp::TimeVal> m_approvalTime;
    std::string m_syncStatus;
    Poco::Mutex m_statusMutex;
    bool m_checkModTime;
    std::string m_networkFolderName;
    std::string m_teamFolderName;
    std::string m_teamFolderAccount;
    std::string m_skipDownloadsForAdvancedChecks;
    bool m_myFilesDisabled;
    bool m_skipDeleteApproval;
    int m_maxThreads;
    int m_totalSecsWithoutScan;
    int m_deleteApprovalPct;
    std::atomic<bool> m_downloadFailureNotified;
    bool m_rescanRequested;
    // Selective-sync entries told as no folder of the server, and whether
    // "nothing is synced" was told; both until the server's answer changes.
    std::set<std::string> m_chosenLeftOut;
    bool m_noChosenFolderTold = false;

    Poco::Mutex m_uploadedListMutex;
    // Files of the running upload pass whose jobs found them gone.
    std::atomic<int> m_missingUploads;
    // Files of the running upload pass that could not be read, and every
    // file whose upload waits because it could not be read, with the text of
    // its entry in the activity log (filled on job threads).
    std::atomic<int> m_unreadableInPass{0};
    // Files of the running upload pass that changed while they were sent.
    std::atomic<int> m_changedWhileSent{0};
    // Files of the running upload pass whose folder was gone from the server.
    std::atomic<int> m_folderGoneInPass{0};
    // Files of the running upload pass not sent because the server's version
    // had changed since the last sync.
    std::atomic<int> m_serverChangedBeforeUpload{0};
    // Files whose upload the look before it held back, across passes.
    HeldUploads m_heldUploads;
    RecentPlacements m_recentPlacements;
    // What the server's checksum answers taught, kept for the account.
    ServerChecksum m_serverChecksum;
    Poco::Mutex m_unreadableUploadsMutex;
    std::map<std::string, std::string> m_unreadableUploads;
    WorkerServices m_services;
    // The removal pass with its looks, and what it learnt of the link.
    RemovalPass m_removals{m_services};
    // Uploads the server cut off, each waiting for its pause (filled on job threads).
    CutUploads m_cutUploads;
    // Versions this client's uploads made of other bytes than they sent,
    // kept for the account (filled on job threads).
    MixedVersions m_mixes;
    // Folder listings of the running download, upload or EndSync pass: one
    // listing per folder answers the per-file presence checks. Whatever the
    // pass creates, renames or removes is reported to it before the change.
    FolderListingCache m_listings;
    // Why the last file isConflictedFile found in conflict is (for the line
    // that tells of its copy). Worker thread.
    ConflictCopyReason m_conflictReason = CHANGED_ON_BOTH_SIDES;
    // Folders the running download or EndSync pass found inside the sync
    // folder or the cache; each later use checks the folder is still that one.
    LocalPathGuard::Verified m_verifiedFolders;
    // Positions in m_sendList by full path, first one last, made by the first
    // forgetLocalChange of an EndSync pass; a forgotten record is emptied in
    // place and the list closed up when the pass ends.
    std::unordered_map<std::string, std::vector<std::size_t>> m_sendListIndex;
    bool m_sendListIndexed = false;
    // Set while a pass applies changes and the download cache held no file,
    // with the folders it held then (a download asked about makes some).
    bool m_cacheHoldsNothing = false;
    std::set<std::string> m_cacheFolders;
    // Delta records the running server pass has read, all rounds and folders.
    std::size_t m_passRecords = 0;
    // Items that keep failing (downloads by server path, merges by folder)
    // wait longer after each failure before they are tried again.
    RetryBackoff m_retries{120, 3600};
    // Files of the running download step that failed or wait for their next
    // try, by server path, each with whether the server was asked to send its
    // record again (filled on job threads too).
    Poco::Mutex m_heldDownloadsMutex;
    std::map<std::string, bool> m_heldDownloads;
    // The server changes this client has not taken in: held in this sweep
    // (a later round of the sweep does not ask for their records again), or
    // brought by a delta whose merge waits for its next try.
    WaitingChanges m_waiting;
    // A held-back file of the current folder step will not come again by
    // itself: the folder's status set stays where it was.
    bool m_keepStatusSet = false;
    // Files held out of the current folder step; their error entries stay.
    std::size_t m_heldInStep = 0;
    // The deletions of the approval request pending now; 0: none pending.
    int m_pendingApproval = 0;
    // The folders whose removal the pending request holds (local full paths,
    // NFC): a save another machine makes into one brings it back.
    std::set<std::string> m_heldRemovedFolders;
    // Those the user was told about, as heldRemovals gives them.
    std::vector<std::size_t> m_announcedRemovals;
    // Reasons whose held changes wait for a new scan.
    std::set<std::string> m_rescansWaiting;
    // Set while the apply step places one item: reportError fills it
    // instead of reporting. No transfer job runs during the apply step.
    std::atomic<PlacementReport*> m_placementReport{nullptr};
    // Cache files of the items held out of the running apply step: they
    // stay for the item's next try.
    std::set<std::string> m_heldPlacements;
    // What the server's checksum told of the local files of the running
    // download step that agreed with the server's version by size and
    // placement time alone, by server path: the version asked about (its
    // stamp) and whether the local file holds its bytes. Filled on job threads.
    struct AskedHere
    {
        KnownVersion server;
        VersionMatch::Verdict verdict = VersionMatch::Verdict::CannotTell;
    };
    Poco::Mutex m_askedHereMutex;
    std::map<std::string, AskedHere> m_askedHere;
    // The server's checksum of a version this client sent (job.askFirst
    // Sent), or of one a local file may already be (Here).
    bool serverHoldsOtherThanSent(ActiveThreadContext& job);
    // The job's version with the server's checksum of it, when it gave one
    // (answer: its text).
    KnownVersion askedOfServer(ActiveThreadContext& job, std::string& answer);
    bool serverHoldsOtherThanHere(ActiveThreadContext& job);
    // The server's checksum of a version of the size and second of one this
    // client's upload made of other bytes than it sent (Mix).
    bool serverHoldsOtherThanOwnMix(ActiveThreadContext& job);
    // What the server's checksum told of the local file against the
    // record's version in the running step; CannotTell when it was not asked.
    VersionMatch::Verdict askedHere(FSSyncRecord& record);

public:
    // When "Failed to Login! " was last reported, for the whole process.
    static Poco::DateTime m_lastLoginFailureDisplayTime;
};

} // namespace Sync
} // namespace Varmel
