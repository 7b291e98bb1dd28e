#include "offline/OfflineJobHandle.h"

namespace Varmel {
namespace Sync {

OfflineJobHandle::~OfflineJobHandle() = default;

} // namespace Sync
} // namespace Varmel
