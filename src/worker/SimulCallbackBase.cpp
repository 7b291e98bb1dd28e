#include "worker/SimulCallbackBase.h"

namespace Varmel {
namespace Sync {

SimulCallbackBase::~SimulCallbackBase() = default;

} // namespace Sync
} // namespace Varmel
