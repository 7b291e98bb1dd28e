#pragma once
// What the local web service shares with its handler factory and with every
// request handler. The factory and each handler hold it by shared pointer,
// so a request still running while the service stops finds it intact.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include "core/Util.h"
#include "localweb/StatusCache.h"

namespace Poco { namespace Net { class HTTPRequestHandler; } }

namespace Varmel {
namespace Sync {

class LocalWebController;
struct WebServiceContext;

// Makes the handler of the web-edit request; installed by the web-edit
// service. Without one that request is not found.
typedef std::function<Poco::Net::HTTPRequestHandler*(const std::shared_ptr<WebServiceContext>&)>
    WebEditHandlerMaker;

struct WebServiceContext
{
    WebServiceContext(LocalWebController* controller, const std::string& webEditPath, StatusCache::Clock clock)
        : controller(controller), webEditPath(webEditPath), statusCache(StatusCache::DEFAULT_EXPIRY_MS, clock)
    {
    }

    // Not owned; fixed for the life of the service.
    LocalWebController* const controller;
    const std::string webEditPath;
    // The overlay state words, shared by all requests.
    StatusCache statusCache;
    // Opens the browser; an empty launcher starts the real program.
    Util::ProcessLauncher launcher;
    // The origin ("https://host:port") from which the web-edit request may
    // come; empty means the origin of the controller's server URL.
    std::function<std::string()> serverOrigin;
    WebEditHandlerMaker webEdit;
    // The port the service listens on, once it does; the Host check uses it.
    std::atomic<unsigned short> port{0};
};

typedef std::shared_ptr<WebServiceContext> WebServiceContextPtr;

} // namespace Sync
} // namespace Varmel
