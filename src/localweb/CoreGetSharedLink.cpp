/*
 * Looks up the shared link of a local item on the server and returns it as XML, while the user
 * interface gets the link and the item's name as events. The lookup runs inside actOrForbid and
 * leaves its outcome in url and loginFailed, from which the answer is chosen afterwards. An item
 * without a server path or link still gets a normal answer, with an empty URL.
 */
#include "localweb/CoreGetSharedLink.h"
#include <Poco/Net/HTTPServerRequest.h>
#include "core/Util.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreGetSharedLink::handleRequest(Poco::Net::HTTPServerRequest& request,
                                      Poco::Net::HTTPServerResponse& response)
{
    const Poco::Net::NameValueCollection query = readQuery(request);
    std::string url;
    bool loginFailed = false;
    const bool acted = actOrForbid(response, [&] {
        const std::string path = requiredParameter(query, "path");
        const LocalPath item = localPath(path);
        if (item.serverPath.empty())
        {
            uiPostEvent(4, "", 1, false);
        }
        else
        {
            Quellstor::QSConnectorPtr connector =
                loginForRequest("Authentication Failed or bad 2FA code or Bad Dev Auth Code");
            if (!connector)
            {
                // Returning early still counts as success for actOrForbid, so this flag is what
                // tells a failed login from a missing link.
                loginFailed = true;
                return;
            }
            std::string link;
            if (connector->getSharedLink(item.serverPath, link) && !link.empty())
            {
                url = link;
                std::string name, folder;
                Util::splitFolder(path, name, folder);
                uiPostEvent(5, link, 0, false);
                uiPostEvent(4, name, 1, false);
            }
        }
    });
    if (!acted)
        return;
    if (loginFailed)
        answerLogged([&] { sendForbidden(response); });
    else
        answerLogged([&] { sendShareLink(response, url); });
}

} // namespace Sync
} // namespace Varmel
