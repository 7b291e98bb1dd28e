#include "localweb/LocalWebController.h"

namespace Varmel {
namespace Sync {

LocalWebController::~LocalWebController() = default;

} // namespace Sync
} // namespace Varmel
