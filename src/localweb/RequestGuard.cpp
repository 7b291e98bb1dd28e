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

    // Every page the browser names as the request's source must be this
    // service's own, or for web edit the server's web interface.
    const std::string server = webEdit ? originOf(serverOrigin) : std::string();
    bool fromServer = false;
    for (const char* mark : {"Origin", "Referer"})
    {
        if (!request.has(mark))
            continue;
        const std::string from = originOf(request.get(mark));
        if (!server.empty() && from == server)
            fromServer = true;
        else if (!isLoopbackOrigin(from, port))
            return false;
    }

    // "same-site" too is another page: one on another port of this host.
    if (!request.has("Sec-Fetch-Site"))
        return true;
    const std::string site = Poco::toLower(request.get("Sec-Fetch-Site"));
    if (site == "none" || site == "same-origin")
        return true;
    return fromServer && (site == "cross-site" || site == "same-site");
}

} // namespace Sync
} // namespace Varmel
