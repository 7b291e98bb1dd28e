#pragma once
// Keeps web pages away from the loopback service. Any page the user opens can
// make the browser send requests to 127.0.0.1, and a rebinding host name can
// even read the answers; local companions that are plain programs send none
// of the browser's marks. So a request is refused when
// - its Host is not this service's loopback address (a rebound name), or
// - the browser names another page as its source: an "Origin" or "Referer"
//   other than the service's own, or a "Sec-Fetch-Site" other than "none" or
//   "same-origin" (a page on another port of 127.0.0.1 sends "same-site"),
// except that the web-edit request, which the server's web interface opens,
// may come from the configured server's origin, "cross-site" or "same-site".
#include <string>

namespace Poco { namespace Net { class HTTPRequest; } }

namespace Varmel {
namespace Sync {

class RequestGuard
{
public:
    RequestGuard() = delete;

    // serverOrigin is read only for the web-edit request.
    static bool allows(const Poco::Net::HTTPRequest& request, unsigned short port, bool webEdit,
                       const std::string& serverOrigin);

    // "scheme://host[:port]" of an address, lower case, the port left out
    // when it is the scheme's own; empty when the text is not an absolute URL.
    static std::string originOf(const std::string& url);
};

} // namespace Sync
} // namespace Varmel
