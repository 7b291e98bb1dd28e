#include "localweb/RequestGuard.h"
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Varmel {
namespace Sync {

namespace {

bool isLoopbackHost(const std::string& host, unsigned short port)
{
    const std::string lower = Poco::toLower(host);
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"})
    {
        if (lower == name + suffix)
            return true;
        // A client leaves the port out of Host when it is the scheme's own.
        if (port == 80 && lower == name)
            return true;
    }
    return false;
}

bool isLoopbackOrigin(const std::string& origin, unsigned short port)
{
    if (origin.compare(0, 7, "http://") != 0)
        return false;
    return isLoopbackHost(origin.substr(7), port);
}

} // namespace

std::string RequestGuard::originOf(const std::string& url)
{
    try
    {
        Poco::URI uri(url);
        const std::string scheme = Poco::toLower(uri.getScheme());
        if (scheme.empty() || uri.getHost().empty())
            return std::string();
        std::string origin = scheme + "://" + Poco::toLower(uri.getHost());
        const unsigned short port = uri.getPort();
        const bool ownPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
        if (!ownPort)
            origin += ":" + std::to_string(port);
        return origin;
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

bool RequestGuard::allows(const Poco::Net::HTTPRequest& request, unsigned short port, bool webEdit,
                          const std::string& serverOrigin)
{
    // Browsers always send Host; a request without one is not a web page's.
    if (request.has("Host") && !isLoopbackHost(request.get("Host"), port))
        return false;

    const bool crossSite = Poco::icompare(request.get("Sec-Fetch-Site", ""), "cross-site") == 0;
    const bool hasOrigin = request.has("Origin");
    const std::string origin = request.get("Origin", "");
    if (!webEdit)
        return !crossSite && (!hasOrigin || isLoopbackOrigin(Poco::toLower(origin), port));

    // The server's web interface opens web edit by navigation, which carries
    // no Origin; its Referer then tells where the page came from.
    const std::string server = originOf(serverOrigin);
    const std::string from = hasOrigin ? Poco::toLower(origin) : originOf(request.get("Referer", ""));
    const bool fromServer = !server.empty() && originOf(from) == server;
    if (hasOrigin && !fromServer && !isLoopbackOrigin(from, port))
        return false;
    return !crossSite || fromServer;
}

} // namespace Sync
} // namespace Varmel
