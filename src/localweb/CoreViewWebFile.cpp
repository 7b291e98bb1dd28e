#include "localweb/CoreViewWebFile.h"
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPServerRequest.h>
#include "core/Util.h"
#include "localweb/LocalWebController.h"

namespace Varmel {
namespace Sync {

void CoreViewWebFile::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    const Poco::Net::NameValueCollection query = readQuery(request);
    const bool acted = actOrForbid(response, [&] {
        const std::string path = requiredParameter(query, "path");
        std::string relative = localPath(path).relative;
        // The web interface shows folders: a file opens its folder, which
        // keeps its trailing "/". A path that is not there is used as it is.
        bool folder = true;
        try
        {
            folder = Poco::File(path).isDirectory();
        }
        catch (const Poco::Exception&)
        {
        }
        if (!folder)
        {
            std::string name, parent;
            Util::splitFolder(relative, name, parent);
            relative = parent;
        }
        const std::string url = controller().getServerURL() + "#expl-tabl." + serverPathOf(relative);
        if (context().launcher)
            Util::launchDefaultBrowser(url, context().launcher);
        else
            Util::launchDefaultBrowser(url);
    });
    if (acted)
        answerLogged([&] { sendCommand(response, "viewwebfile"); });
}

} // namespace Sync
} // namespace Varmel
