#include "app/ServerChecks.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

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

bool isRemoteManagementAddress(const std::string& url)
{
    try
    {
        const Poco::URI uri(url);
        const std::string scheme = Poco::toLower(uri.getScheme());
        if (scheme == "https")
            return !uri.getHost().empty();
        if (scheme != "http")
            return false;
        const std::string host = Poco::toLower(uri.getHost());
        if (host == "localhost")
            return true;
        Poco::Net::IPAddress address;
        return Poco::Net::IPAddress::tryParse(host, address) && address.isLoopback();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

} // namespace Sync
} // namespace Varmel
