#include "core/Util.h"

#include <Poco/Logger.h>
#include <Poco/Process.h>

#include "core/VariantRow.h"

namespace {

// The URL goes to the program as one argument of its own; no shell sees it,
// so nothing in it can change what runs.
void launchProcess(const std::string& command, const std::vector<std::string>& args)
{
    Poco::Process::launch(command, args);
}

void tryLaunch(const Varmel::Util::ProcessLauncher& launch, const std::string& command,
               const std::string& url, const char* failure)
{
    try
    {
        launch(command, std::vector<std::string>{url});
    }
    catch (...)
    {
        Poco::Logger::get("Util::launchDefaultBrowser").error(std::string("launchDefaultBrowser") + failure);
    }
}

} // namespace

namespace Varmel {
namespace Util {

void launchDefaultBrowser(const std::string& url)
{
    launchDefaultBrowser(url, launchProcess);
}

void launchDefaultBrowser(const std::string& url, const ProcessLauncher& launch)
{
    std::string command;
    Data::VariantRow config;
    if (config.read("localconfig.xml") && config.hasField("BrowserLaunchCommand"))
        command = config["BrowserLaunchCommand"].getString();

    if (!command.empty())
        tryLaunch(launch, command, url, " - Caught unknown exception launching browser command");
    else
        tryLaunch(launch, "xdg-open", url, " - Caught unknown exception launching xdg-open");
}

} // namespace Util
} // namespace Varmel
