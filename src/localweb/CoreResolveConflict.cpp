/*
 * Posts event 19 with the local path when the item has a server path, and an error text otherwise,
 * then refreshes the overlay in both cases. The command answer follows unless an exception has
 * already produced the forbidden one.
 */
#include "localweb/CoreResolveConflict.h"
#include <Poco/Net/HTTPServerRequest.h>
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreResolveConflict::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response)
{
    const Poco::Net::NameValueCollection query = readQuery(request);
    const bool acted = actOrForbid(response, [&] {
        const std::string path = requiredParameter(query, "path");
        const LocalPath item = localPath(path);
        if (!item.serverPath.empty())
            uiPostEvent(19, path, 1, false);
        else
            uiPostEvent(4, "Resolve Conflict Failed: Invalid Path", 0, false);
        refreshOverlay(path);
    });
    if (acted)
        answerLogged([&] { sendCommand(response, "resolveconflict"); });
}

} // namespace Sync
} // namespace Varmel
