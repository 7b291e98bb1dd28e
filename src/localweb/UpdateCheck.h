#pragma once
// Asks the maker's update manifest whether a newer client is offered. The
// manifest decides what the user is told to install, so it and the download
// address it names are taken only over https.
#include <string>

namespace Varmel {
namespace Sync {

class LocalWebController;

class UpdateCheck
{
public:
    UpdateCheck() = delete;

    // The version this client reports and compares.
    static const std::string CLIENT_VERSION;

    // True when the manifest's first "info" record offers a four-part version
    // newer than CLIENT_VERSION with an https "linuxurl"; then downloadUrl is
    // that address and the controller's new-version flag is set. Any failure
    // gives false and changes nothing. The controller's checkForUpdates
    // delegates here with its update-manifest address.
    static bool checkForUpdates(LocalWebController& controller, const std::string& manifestUrl,
                                std::string& downloadUrl);
};

} // namespace Sync
} // namespace Varmel
