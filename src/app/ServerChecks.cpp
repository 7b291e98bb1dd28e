#include "app/ServerChecks.h"

namespace Varmel {
namespace Sync {

bool checkForSyncPlugin(Quellstor::QSConnector& connector, RecordList&)
{
    RecordList plugins;
    if (!connector.isAuthenticated() || !connector.getInstalledPluginList(plugins))
        return false;
    for (const RecordPtr& plugin : plugins)
    {
        if (!plugin)
            continue;
        auto name = plugin->find("name");
        if (name != plugin->end() && name->second == "sync")
            return true;
    }
    return false;
}

std::string getBackendOS(Quellstor::QSConnector& connector)
{
    RecordList status;
    if (!connector.isAuthenticated() || !connector.getServerStatus(status, true) || status.empty() || !status.front())
        return std::string();
    auto os = status.front()->find("OS");
    return os == status.front()->end() ? std::string() : os->second;
}

} // namespace Sync
} // namespace Varmel
