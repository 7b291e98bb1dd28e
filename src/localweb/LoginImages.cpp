/*
 * Logs in to the server with the stored settings and saves two images into the data directory, one
 * after the other. Missing settings or a login that does not succeed end the work quietly; failed
 * downloads and exceptions are logged, and nothing is reported to the caller.
 */
#include "localweb/LoginImages.h"
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include "connector/QSConnector.h"
#include "localweb/LocalWebController.h"
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& rootLog()
{
    return Poco::Logger::get("root");
}

bool download(Quellstor::QSConnector& connector, const std::string& url, const std::string& target)
{
    std::string failure;
    if (connector.downloadToFile(url, target, failure))
        return true;
    rootLog().error("downloadLoginImage: Unable to download to file  " + target + " " + failure);
    return false;
}

} // namespace

void LoginImages::downloadLoginImage(LocalWebController& controller)
{
    try
    {
        const RecordList settings = controller.getSettings();
        const std::string url = settingText(settings, "url");
        if (url.empty() || settingText(settings, "profile").empty())
            return;
        // One of the three is enough: an empty password with an "ssocookie" still goes on to the
        // login.
        if (settingText(settings, "password").empty() && settingText(settings, "devauthcode").empty() &&
            settingText(settings, "ssocookie").empty())
            return;

        bool loggedIn = false;
        Quellstor::QSConnectorPtr connector = Quellstor::initializeConnectionToServer(settings, loggedIn, true);
        // A connector alone is not enough, as it can come back without a login.
        if (!connector || !loggedIn)
            return;
        const std::string folder = controller.getDataDirectory() + "/";
        // The first result decides whether the second download is tried; the second result is
        // dropped because download has already logged a failure.
        if (download(*connector, url + "/core/getprofileimage", folder + "profile.png"))
            download(*connector, url + "/core/getcustomimage?type=login", folder + "login.png");
    }
    catch (const Poco::Exception& e)
    {
        rootLog().error("downloadLoginImage Exception " + e.displayText());
    }
    catch (...)
    {
        rootLog().error("downloadLoginImagestd::exception ");
    }
}

} // namespace Sync
} // namespace Varmel
