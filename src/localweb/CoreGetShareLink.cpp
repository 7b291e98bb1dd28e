#include "localweb/CoreGetShareLink.h"
#include <Poco/File.h>
#include <Poco/Net/HTTPServerRequest.h>
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

void CoreGetShareLink::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const Poco::Net::NameValueCollection query = readQuery(request);
    const bool acted = actOrForbid(response, [&] {
        const std::string path = requiredParameter(query, "path");
        // A path that does not exist fails here, before the sync folder test.
        const bool folder = Poco::File(path).isDirectory();
        const LocalPath item = localPath(path);
        uiPostEvent(20, item.serverPath, folder ? 1 : 0, false);
    });
    if (acted)
        answerLogged([&] { sendShareLink(response, ""); });
}

} // namespace Sync
} // namespace Varmel
