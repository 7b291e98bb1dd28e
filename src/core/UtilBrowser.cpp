#include "core/Util.h"

#include <climits>
#include <unistd.h>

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

std::string programFolder()
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof(target) - 1);
    if (n <= 0)
        return std::string();
    const std::string path(target, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (path[0] != '/' || slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void launchDefaultBrowser(const std::string& url)
{
    launchDefaultBrowser(url, ProcessLauncher());
}

void launchDefaultBrowser(const std::string& url, const ProcessLauncher& launch)
{
    const std::string folder = programFolder();
    launchDefaultBrowser(url, launch, folder.empty() ? std::string() : folder + "/localconfig.xml");
}

void launchDefaultBrowser(const std::string& url, const ProcessLauncher& launch, const std::string& configPath)
{
    std::string command;
    Data::VariantRow config;
    if (!configPath.empty() && config.read(configPath) && config.hasField("BrowserLaunchCommand"))
        command = config["BrowserLaunchCommand"].getString();

    const ProcessLauncher& run = launch ? launch : ProcessLauncher(launchProcess);
    if (!command.empty())
        tryLaunch(run, command, url, " - Caught unknown exception launching browser command");
    else
        tryLaunch(run, "xdg-open", url, " - Caught unknown exception launching xdg-open");
}

} // namespace Util
} // namespace Varmel
