/*
 * Supplies the defaulted constructor and protected destructor of the change notification.
 */
#include "scan/DirChangeNotification.h"

namespace Varmel {
namespace Sync {

DirChangeNotification::DirChangeNotification() = default;
DirChangeNotification::~DirChangeNotification() = default;

} // namespace Sync
} // namespace Varmel
