#pragma once
// The account's profile picture and the server's login image, kept in the
// data directory as "profile.png" and "login.png" for a user interface.
namespace Varmel {
namespace Sync {

class LocalWebController;

class LoginImages
{
public:
    LoginImages() = delete;

    // Logs in with the stored account and downloads both images, the login
    // image only after the profile picture arrived. Without an account, a
    // login or on failure it changes nothing beyond what was written; the
    // controller's downloadLoginImage delegates here.
    static void downloadLoginImage(LocalWebController& controller);
};

} // namespace Sync
} // namespace Varmel
