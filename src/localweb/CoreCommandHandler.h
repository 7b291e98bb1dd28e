#pragma once
// The requests without parameters that only pass a word to the controller or
// the user interface and answer the command answer of their type: "/syncnow",
// "/filebrowser", "/filechanged" and "/showui".
#include <functional>
#include <string>
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreCommandHandler : public CoreRequestHandler
{
public:
    typedef std::function<void(LocalWebController&)> Action;

    CoreCommandHandler(WebServiceContextPtr context, const std::string& type, Action action)
        : CoreRequestHandler(std::move(context)), m_type(type), m_action(std::move(action))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // The four requests of this kind.
    static CoreCommandHandler* syncNow(WebServiceContextPtr context);
    static CoreCommandHandler* fileBrowser(WebServiceContextPtr context);
    static CoreCommandHandler* fileChanged(WebServiceContextPtr context);
    static CoreCommandHandler* showUI(WebServiceContextPtr context);

private:
    std::string m_type;
    Action m_action;
};

} // namespace Sync
} // namespace Varmel
