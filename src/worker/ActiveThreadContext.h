#pragma once
// One file transfer (an upload or a download) as it travels through the
// transfer pool. The record is always handled by value: the filler builds it,
// the pool binds a slot connector to it, the job runs on its own copy and
// hands back a copy with the outcome set. Only the connector is shared.
#include <string>
#include "connector/QSConnector.h"
#include "store/FSSyncRecord.h"
#include "worker/FOOfflineEntry.h"

namespace Varmel {
namespace Sync {

// The transfer direction; a job body ends any other value with "Unknown Mode".
enum ActiveEvent : int
{
    ACTIVE_UPLOAD = 0,
    ACTIVE_DOWNLOAD = 1,
};

class ActiveThreadContext
{
public:
    ActiveThreadContext() = default;
    ActiveThreadContext(const ActiveThreadContext&) = default;
    ActiveThreadContext& operator=(const ActiveThreadContext&) = default;
    virtual ~ActiveThreadContext();

    // Fills a sync-worker job; connector, offline entry, sync type, slot and
    // outcome stay as they are, name and target path are emptied.
    void initRealtime(ActiveEvent mode, const std::string& remotePath, const std::string& localPath,
                      FSSyncRecord record, bool chunked);

    ActiveEvent mode = ACTIVE_UPLOAD;
    // Download: the server path of the file. Upload: the server folder that receives it.
    std::string remotePath;
    // Download: the local file to produce. Upload: the local file to send.
    std::string localPath;
    // The connector copy of the pool slot that runs the job; set by the pool.
    Quellstor::QSConnectorPtr connector;
    // Upload in 20 MiB pieces instead of one request (download jobs set it, and ignore it).
    bool chunked = false;
    // Uploads: what the client last had of the file on the server (its size
    // and time), or that it had none; the server's version is compared with
    // it right before the upload when compareWithServer is set.
    bool compareWithServer = false;
    bool baseKnown = false;
    Poco::Int64 baseSize = 0;
    Poco::Int64 baseModified = 0;
    // The local time the client recorded with that version (nanoseconds; the
    // record's NO_LOCAL_TIME when none): a file older than it was saved
    // before the client took that version in.
    Poco::Int64 baseLocalNs = 0;
    // When the client placed that version in the local file (FSSyncRecord::
    // placedAt).
    Poco::Int64 basePlacedAt = FSSyncRecord::NO_LOCAL_TIME;
    // Uploads: the local file's time as the upload found it right before
    // reading it (see SentVersion).
    Poco::Int64 sentLocalModified = 0;
    Poco::Int64 sentLocalNs = FSSyncRecord::NO_LOCAL_TIME;
    FSSyncRecord record;            // sync-worker jobs
    FOOfflineEntry offlineEntry;    // offline jobs
    std::string name;               // offline downloads: the file name sent with the request
    std::string targetPath;         // offline downloads: the temporary file written first
    // Offline downloads: the download becomes a conflict copy beside the
    // local file (the offline entry names it) instead of replacing it.
    bool conflictCopy = false;
    int syncType = 0;               // offline jobs: the owning job's sync type
    int slot = -1;                  // the pool slot; set by the pool
    // Downloads of a version whose bytes this client may have: the server is
    // asked for its checksum first, and the file comes down only when the
    // answer names other bytes than those (Sent: the ones this client sent
    // of the file in this cycle; Here: the local file at localCopy, which
    // comes down also when the answer cannot tell; Mix: the version this
    // client's upload made of other bytes than it sent, which never comes
    // down, see MixedVersions).
    enum class AskFirst
    {
        No,
        Sent,
        Here,
        Mix
    };
    AskFirst askFirst = AskFirst::No;
    std::string localCopy;
    // Set by the pool when the job waited behind another one on its slot, so
    // that a check made when it was given is older than that wait.
    bool queued = false;
    bool success = false;
    // Empty on success, otherwise why the transfer failed.
    std::string result;
};

} // namespace Sync
} // namespace Varmel
