/*
 * Runs a stored action against the controller and then writes a command answer with the stored
 * type. The static factories differ only in the type word and the lambda they bind: two call the
 * controller, two post a user interface event.
 */
#include "localweb/CoreCommandHandler.h"
#include "localweb/LocalWebController.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreCommandHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response)
{
    // Action and answer share one guard: if the action throws, sendCommand is never reached, the
    // failure is logged and no answer is written.
    answerLogged([&] {
        m_action(controller());
        sendCommand(response, m_type);
    });
}

CoreCommandHandler* CoreCommandHandler::syncNow(WebServiceContextPtr context)
{
    return new CoreCommandHandler(std::move(context), "syncnow", [](LocalWebController& controller) {
        controller.checkForFSChanges();
        controller.runAllOfflineJobs();
    });
}

CoreCommandHandler* CoreCommandHandler::fileBrowser(WebServiceContextPtr context)
{
    return new CoreCommandHandler(std::move(context), "filebrowser",
                                  [](LocalWebController&) { uiPostEvent(9, "", 0, false); });
}

CoreCommandHandler* CoreCommandHandler::fileChanged(WebServiceContextPtr context)
{
    return new CoreCommandHandler(std::move(context), "filechanged",
                                  [](LocalWebController& controller) { controller.fileChanged(); });
}

CoreCommandHandler* CoreCommandHandler::showUI(WebServiceContextPtr context)
{
    return new CoreCommandHandler(std::move(context), "showui",
                                  [](LocalWebController&) { uiPostEvent(22, "", 0, false); });
}

} // namespace Sync
} // namespace Varmel
