#include "app/AppServices.h"

namespace Varmel {
namespace Sync {

AppServices programServices()
{
    // The offline job runs join here (offlineJobs) once they are built; until
    // then the controller starts no offline files manager and says so.
    return AppServices();
}

} // namespace Sync
} // namespace Varmel
