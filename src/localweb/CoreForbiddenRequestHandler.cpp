/*
 * Writes the fixed 403 answer through the shared static helpers; a failure to send it is logged,
 * not passed on.
 */
#include "localweb/CoreForbiddenRequestHandler.h"
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

void CoreForbiddenRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                                Poco::Net::HTTPServerResponse& response)
{
    CoreRequestHandler::answerLogged([&] { CoreRequestHandler::sendForbidden(response); });
}

} // namespace Sync
} // namespace Varmel
