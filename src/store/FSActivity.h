#pragma once
// One entry of the user-visible activity log, stored as a row of ACTIVITY.
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/DateTime.h>

namespace Varmel {
namespace Sync {

class FSActivity
{
public:
    enum Level
    {
        LevelNormal = 2 // every entry the program writes
    };

    enum Type
    {
        TypeDownload = 1,             // a downloaded file was put in place
        TypeUpload = 2,               // a file was uploaded
        TypeConflict = 3,             // an item changed on both sides
        TypeLocalDelete = 4,          // deleted locally because the server deleted it
        TypeSyncError = 5,            // a sync failure
        TypeUploadError = 6,          // an upload failed
        TypeSkippedLocal = 7,         // the scan ignored a local item
        TypeSkippedNetworkFolder = 8, // ignored by a network-folder offline job
        TypeSkippedBackup = 9,        // ignored by a backup offline job
        TypeUnsyncedWarning = 10      // some items were left unsynced
    };

    FSActivity();
    FSActivity(Level level, Type type, const std::string& message, const std::string& fullPath,
               const std::string& friendly);
    // Rebuilds an entry from a stored row; `date` is the sortable UTC text.
    FSActivity(int itemId, Level level, Type type, const std::string& message, const std::string& fullPath,
               const std::string& date, const std::string& friendly);
    ~FSActivity();

    Poco::DateTime when;
    Level level;
    Type type;
    std::string message;
    std::string fullPath;
    int itemId;
    std::string friendly;
};

typedef boost::shared_ptr<FSActivity> FSActivityPtr;

} // namespace Sync
} // namespace Varmel
