#include "localweb/RequestHandlerFactory.h"
#include <functional>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/URI.h>
#include "localweb/Core404RequestHandler.h"
#include "localweb/CoreCommandHandler.h"
#include "localweb/CoreConfigRequestHandler.h"
#include "localweb/CoreDisplayProperties.h"
#include "localweb/CoreForbiddenRequestHandler.h"
#include "localweb/CoreGetShareLink.h"
#include "localweb/CoreGetSharedLink.h"
#include "localweb/CoreLockHandler.h"
#include "localweb/CoreOverlayStatusRequestHandler.h"
#include "localweb/CoreResolveConflict.h"
#include "localweb/CoreSSOLoginRequestHandler.h"
#include "localweb/CoreStatusRequestHandler.h"
#include "localweb/CoreViewWebFile.h"
#include "localweb/LocalWebController.h"
#include "localweb/RequestGuard.h"

namespace Varmel {
namespace Sync {

namespace {

typedef std::function<Poco::Net::HTTPRequestHandler*(const WebServiceContextPtr&)> Maker;

struct Route
{
    const char* prefix;
    Maker make;
};

template <class Handler> Maker plain()
{
    return [](const WebServiceContextPtr& context) { return new Handler(context); };
}

const std::string WEB_EDIT = "/webedit";

// In the order they are tested; the first prefix the target begins with wins.
const std::vector<Route>& routes()
{
    static const std::vector<Route> table = {
        {"/status", plain<CoreStatusRequestHandler>()},
        {"/share", [](const WebServiceContextPtr&) { return new Core404RequestHandler; }},
        {"/getoverlaystatus", plain<CoreOverlayStatusRequestHandler>()},
        {"/getsharelink", plain<CoreGetShareLink>()},
        {"/viewwebfile", plain<CoreViewWebFile>()},
        {"/webedit",
         [](const WebServiceContextPtr& context) -> Poco::Net::HTTPRequestHandler* {
             if (context->webEdit)
                 return context->webEdit(context);
             return new Core404RequestHandler;
         }},
        {"/syncnow", [](const WebServiceContextPtr& c) { return CoreCommandHandler::syncNow(c); }},
        {"/lock", [](const WebServiceContextPtr& c) { return new CoreLockHandler(c, false); }},
        {"/unlock", [](const WebServiceContextPtr& c) { return new CoreLockHandler(c, true); }},
        {"/filebrowser", [](const WebServiceContextPtr& c) { return CoreCommandHandler::fileBrowser(c); }},
        {"/filechanged", [](const WebServiceContextPtr& c) { return CoreCommandHandler::fileChanged(c); }},
        {"/resolveconflict", plain<CoreResolveConflict>()},
        {"/showui", [](const WebServiceContextPtr& c) { return CoreCommandHandler::showUI(c); }},
        {"/properties", plain<CoreDisplayProperties>()},
        {"/excon", plain<CoreConfigRequestHandler>()},
        {"/getsharedlink", plain<CoreGetSharedLink>()},
        {"/ssologin", plain<CoreSSOLoginRequestHandler>()},
    };
    return table;
}

} // namespace

std::string RequestHandlerFactory::serverOrigin() const
{
    return m_context->serverOrigin ? m_context->serverOrigin() : m_context->controller->getServerURL();
}

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest& request)
{
    const std::string& target = request.getURI();
    try
    {
        Poco::URI check(target);
    }
    catch (const Poco::Exception&)
    {
        return new Core404RequestHandler;
    }

    const bool webEdit = target.compare(0, WEB_EDIT.size(), WEB_EDIT) == 0;
    if (!RequestGuard::allows(request, m_context->port.load(), webEdit, webEdit ? serverOrigin() : std::string()))
        return new CoreForbiddenRequestHandler;

    if (target == "/")
        return new Core404RequestHandler;
    for (const Route& route : routes())
    {
        const std::string prefix = route.prefix;
        if (target.compare(0, prefix.size(), prefix) == 0)
            return route.make(m_context);
    }
    Poco::Logger::get("Sync").error("URL Handler not found for " + target);
    return new Core404RequestHandler;
}

} // namespace Sync
} // namespace Varmel
