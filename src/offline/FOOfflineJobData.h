#pragma once
// One offline job: a local folder paired with a server folder, how it is
// mirrored, when it runs and how its last run went. One row of OFFLINEFOLDERS
// in "offline.db", keyed by the local folder.
#include <string>
#include <boost/shared_ptr.hpp>

namespace Varmel {
namespace Sync {

class FOOfflineJobData
{
public:
    // Every producer sets syncType and recurse before the record is used.
    FOOfflineJobData();
    virtual ~FOOfflineJobData();
    FOOfflineJobData(const FOOfflineJobData&) = default;
    FOOfflineJobData& operator=(const FOOfflineJobData&) = default;

    enum SyncType
    {
        SyncNetworkFolder = 0, // two-way: download pass, then upload pass
        SyncBackup = 1,        // upload only
        SyncDownloadOnly = 2
    };

    std::string remotePath;
    // The job's key everywhere: table key, manager's job map, owner tag of
    // items and activity rows.
    std::string localLinkPath;
    int syncType;
    bool recurse;
    // "manual", "realtime", "30m" ... "24h" or a text beginning "Custom Schedule".
    std::string schedule;
    // UTC "%Y-%m-%d %H:%M:%S" of the last run's end; empty: never ran.
    std::string lastRun;
    std::string lastRunTimeTaken;
    // Local deletions may be carried out on the server as well.
    bool remoteDelete;
    bool sendEmail;
};

typedef boost::shared_ptr<FOOfflineJobData> FOOfflineJobDataPtr;

} // namespace Sync
} // namespace Varmel
