/*
 * Answers a status request with a small XML document that holds the controller's sync folder,
 * escaped so that a character such as "&" in the path keeps the XML well formed.
 */
#include "localweb/CoreStatusRequestHandler.h"
#include "localweb/LocalWebController.h"

namespace Varmel {
namespace Sync {

void CoreStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response)
{
    answerLogged([&] {
        sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK, "text/xml",
                   "<system><status><syncfolder>" + escapeXml(controller().getSyncFolder()) +
                       "</syncfolder></status></system>");
    });
}

} // namespace Sync
} // namespace Varmel
