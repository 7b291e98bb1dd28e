#include "localweb/CoreDisplayProperties.h"
#include <Poco/Net/HTTPServerRequest.h>
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreDisplayProperties::handleRequest(Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response)
{
    const Poco::Net::NameValueCollection query = readQuery(request);
    try
    {
        const LocalPath item = localPath(requiredParameter(query, "path"));
        uiPostEvent(23, item.serverPath, 1, false);
    }
    catch (...)
    {
        answerLogged([&] { sendForbidden(response); });
        return;
    }
    answerLogged([&] { sendCommand(response, "properties"); });
}

} // namespace Sync
} // namespace Varmel
