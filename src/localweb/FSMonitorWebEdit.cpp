/*
 * Sets up FSMonitor for the web-edit folder with its own name and log text; the shorter
 * constructor supplies the default file system, and the rest is left to the base class.
 */
#include "localweb/FSMonitorWebEdit.h"
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

FSMonitorWebEdit::FSMonitorWebEdit(const std::string& root, Poco::NotificationQueue* queue)
    : FSMonitorWebEdit(root, queue, ScanFileSystem::defaultFileSystem())
{
}

FSMonitorWebEdit::FSMonitorWebEdit(const std::string& root, Poco::NotificationQueue* queue,
                                   ScanFileSystem& fileSystem)
    : FSMonitor(root, queue, fileSystem, Flavour{"FSMonitorWebEdit", "FS Monitoring  "})
{
}

FSMonitorWebEdit::~FSMonitorWebEdit() = default;

} // namespace Sync
} // namespace Varmel
