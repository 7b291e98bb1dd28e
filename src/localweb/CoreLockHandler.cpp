/*
 * Locks or unlocks one server item, with m_unlock choosing the connector call, the messages and
 * the answer type. The action resolves the path, logs in, makes the call and refreshes the overlay
 * only if the call succeeded. When the server refuses, the command answer still goes out and the
 * user interface event alone tells of the failure; a failed login or an exception gives the
 * forbidden answer instead.
 */
#include "localweb/CoreLockHandler.h"
#include <Poco/Net/HTTPServerRequest.h>
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreLockHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const std::string type = m_unlock ? "unlock" : "lock";
    const std::string failure = m_unlock ? "Unlock Failed" : "Lock Failed";
    const Poco::Net::NameValueCollection query = readQuery(request);
    bool loginFailed = false;
    const bool acted = actOrForbid(response, [&] {
        const std::string path = requiredParameter(query, "path");
        const LocalPath item = localPath(path);
        if (item.serverPath.empty())
        {
            uiPostEvent(4, failure, 2, false);
        }
        else
        {
            Quellstor::QSConnectorPtr connector =
                loginForRequest("Authentication Failed or bad 2FA code or bad Device Auth Code");
            if (!connector)
            {
                loginFailed = true;
                return;
            }
            const bool done =
                m_unlock ? connector->unlockFile(item.serverPath) : connector->lockFile(item.serverPath, 0, "");
            if (done)
            {
                refreshOverlay(path);
                if (m_unlock)
                    uiPostEvent(4, "Unlock Successful", 2, false);
                else
                    uiPostEvent(4, "Lock Successful", 0, false);
            }
            else
            {
                uiPostEvent(4, failure, 2, false);
            }
        }
    });
    // actOrForbid has already sent the forbidden answer here, so only the event is left to post; a
    // response can be sent just once.
    if (!acted)
        uiPostEvent(4, failure, 2, false);
    else if (loginFailed)
        answerLogged([&] { sendForbidden(response); });
    else
        answerLogged([&] { sendCommand(response, type); });
}

} // namespace Sync
} // namespace Varmel
