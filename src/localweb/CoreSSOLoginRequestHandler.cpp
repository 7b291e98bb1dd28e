#include "localweb/CoreSSOLoginRequestHandler.h"
#include <Poco/Net/HTTPServerRequest.h>
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreSSOLoginRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response)
{
    answerLogged([&] {
        const std::string cookie = requiredParameter(readQuery(request), "cookie");
        // The cookie is a login: it goes to the user interface, never back
        // into an answer that the page which sent it could read.
        sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK, "text/plain", "SSO Login cookie received");
        uiPostEvent(24, cookie, 1, false);
    });
}

} // namespace Sync
} // namespace Varmel
