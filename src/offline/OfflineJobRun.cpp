#include "offline/OfflineJobRun.h"

namespace Varmel {
namespace Sync {

OfflineJobRun::~OfflineJobRun() = default;

} // namespace Sync
} // namespace Varmel
