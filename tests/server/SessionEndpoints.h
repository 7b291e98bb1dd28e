#pragma once
#include <string>

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;

// Logins and the questions a client asks about the server and its account:
// "/core/loginguest", "/core/2falogin", "/core/requestdeviceaccess",
// "/core/authenticateprofile", "/core/getauthenticationinfo",
// "/core/getsystemstatus", "/core/getpluginlaunchlist", "/core/serverts",
// "/core/getrandompassword", "/core/getcustomimage" and the start page "/".
class SessionEndpoints
{
public:
    explicit SessionEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void login(Exchange& ex);
    void twoFactorLogin(Exchange& ex);
    void requestDeviceAccess(Exchange& ex);
    void authenticateProfile(Exchange& ex);
    void authenticationInfo(Exchange& ex);
    void systemStatus(Exchange& ex);
    void pluginList(Exchange& ex);
    void serverTime(Exchange& ex);
    void randomPassword(Exchange& ex);
    void customImage(Exchange& ex);
    void startPage(Exchange& ex);
    // Opens a session for the account and answers the successful login.
    void loggedIn(Exchange& ex, const std::string& account);

    ServerState& m_state;
};

} // namespace FerryTest
