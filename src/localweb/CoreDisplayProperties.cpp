/*
 * Resolves the path parameter to a server path, posts it as event 23 and then confirms with a
 * command answer. A missing parameter or a path that localPath rejects gives the forbidden answer
 * and posts nothing.
 */
#include "localweb/CoreDisplayProperties.h"
#include <Poco/Net/HTTPServerRequest.h>
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreDisplayProperties::handleRequest(Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response)
{
    const Poco::Net::NameValueCollection query = readQuery(request);
    const bool acted = actOrForbid(response, [&] {
        const LocalPath item = localPath(requiredParameter(query, "path"));
        uiPostEvent(23, item.serverPath, 1, false);
    });
    if (acted)
        answerLogged([&] { sendCommand(response, "properties"); });
}

} // namespace Sync
} // namespace Varmel
