#include "app/Custom.h"

namespace Varmel {
namespace Sync {
namespace Custom {

std::string gProductName;
std::string gStoreData;
std::string gUserData;
std::string gUpdateURL;

void assignProductNames()
{
    gProductName = "Quellstor";
    gStoreData = "QuellstorSyncData";
    gUserData = "Quellstor";
    // This build checks no update server.
    gUpdateURL.clear();
}

} // namespace Custom
} // namespace Sync
} // namespace Varmel
