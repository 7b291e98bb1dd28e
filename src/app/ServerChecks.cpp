/*
 * Questions a logged-in server about itself and judges address texts without contacting anyone.
 * The two connector functions test the login before they fetch records, and a failed request gives
 * the same answer as a missing entry: false or an empty text. The two address functions lean on
 * the URI parser and turn its exceptions into their result.
 */
#include "app/ServerChecks.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "core/Util.h"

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
    // The order matters: front() may only be called once the list is known not to be empty, and
    // the record behind it may be null.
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

std::string serverAddressProblem(const std::string& url)
{
    const std::string hint = ". Write the url without a user part: the password belongs in password; a \"/\", \"#\" "
                             "or \"?\" in a user part of the url is written %2F, %23 or %3F";
    const std::size_t scheme = url.find("://");
    const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t at = url.rfind('@');
    const bool userPart = at != std::string::npos && at >= authority;
    // A "/", "#" or "?" ends the server's name, so what stands after it up to
    // the "@" could be the password as well as a path: neither is shown.
    if (userPart && url.find_first_of("/?#", authority) < at)
        return "an \"@\" follows a \"/\", \"#\" or \"?\" in " + url.substr(0, authority) + "...@" +
               url.substr(at + 1) + hint;
    // Without "://" the parser would take the host of "host:8080" for a scheme, so such a text is
    // not parsed.
    if (scheme == std::string::npos)
        return std::string();
    try
    {
        // Parsing it is the test.
        const Poco::URI parsed(url);
        return std::string();
    }
    catch (const Poco::Exception& e)
    {
        const std::string shown = Util::addressWithoutUser(url);
        // The parser's words may quote the user part.
        if (userPart)
            return shown + " is no address of the form " + url.substr(0, authority) + "host:port" + hint;
        return shown + " (" + e.displayText() + ")";
    }
}

} // namespace Sync
} // namespace Varmel
