#pragma once
// Watches the web-edit folder and every folder below it with inotify on a
// thread of its own and wakes the web-edit worker with one DirChangeNotification
// when something there is created, changed, moved or deleted.
//
// It shares the sync folder monitor's machinery, with its own log lines, and
// never descends into a link: an edit folder holds only what a launch put
// there, and a link in it must not make the client watch the user's other
// folders.
#include <string>
#include "scan/FSMonitor.h"

namespace Varmel {
namespace Sync {

class FSMonitorWebEdit : public FSMonitor
{
public:
    FSMonitorWebEdit(const std::string& root, Poco::NotificationQueue* queue);
    FSMonitorWebEdit(const std::string& root, Poco::NotificationQueue* queue, ScanFileSystem& fileSystem);
    // The monitor's own destructor stops and joins a thread still running.
    ~FSMonitorWebEdit() override;
};

} // namespace Sync
} // namespace Varmel
