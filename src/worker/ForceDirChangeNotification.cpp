/*
 * Carries no data of its own: the notification's type is the whole message.
 */
#include "worker/ForceDirChangeNotification.h"

namespace Varmel {
namespace Sync {

ForceDirChangeNotification::ForceDirChangeNotification() = default;
ForceDirChangeNotification::~ForceDirChangeNotification() = default;

} // namespace Sync
} // namespace Varmel
