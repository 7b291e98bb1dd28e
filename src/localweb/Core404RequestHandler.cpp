/*
 * Writes the fixed not-found answer through the shared static helpers, so it needs no service
 * context of its own.
 */
#include "localweb/Core404RequestHandler.h"
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

void Core404RequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response)
{
    CoreRequestHandler::answerLogged([&] { CoreRequestHandler::sendNotFound(response); });
}

} // namespace Sync
} // namespace Varmel
