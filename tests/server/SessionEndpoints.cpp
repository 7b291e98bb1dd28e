/*
 * Answers the login, status and other small "/core" requests from the shared ServerState. install
 * ties each path to a method, and the three ways to log in (password or device code, second
 * factor, security question) all end in loggedIn, which opens the session and sets its cookie. A
 * login with a second factor takes two requests, linked by a token kept in the account. Handlers
 * that only report copy what they need under the lock and send after releasing it.
 */
#include "server/SessionEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"
#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

namespace FerryTest {

// The handlers capture this, so the object must outlive every call the registry makes to them.
void SessionEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/core/loginguest", [this](Exchange& ex) { login(ex); }, false);
    registry.add("/core/2falogin", [this](Exchange& ex) { twoFactorLogin(ex); }, false);
    registry.add("/core/requestdeviceaccess", [this](Exchange& ex) { requestDeviceAccess(ex); }, false);
    registry.add("/core/authenticateprofile", [this](Exchange& ex) { authenticateProfile(ex); }, false);
    registry.add("/core/getauthenticationinfo", [this](Exchange& ex) { authenticationInfo(ex); });
    registry.add("/core/getsystemstatus", [this](Exchange& ex) { systemStatus(ex); }, false);
    registry.add("/core/getpluginlaunchlist", [this](Exchange& ex) { pluginList(ex); });
    registry.add("/core/serverts", [this](Exchange& ex) { serverTime(ex); }, false);
    registry.add("/core/getrandompassword", [this](Exchange& ex) { randomPassword(ex); });
    registry.add("/core/getcustomimage", [this](Exchange& ex) { customImage(ex); }, false);
    registry.add("/", [this](Exchange& ex) { startPage(ex); }, false);
}

// The caller must already hold the state lock, as openSession needs it. Locking again here would
// deadlock, since the mutex is not recursive.
void SessionEndpoints::loggedIn(Exchange& ex, const std::string& account)
{
    std::string token = m_state.openSession(account, ex.form().get("remote_client_id"));
    ex.addCookie(ServerState::SESSION_COOKIE, token);
    ex.sendCommand("1", "Login successful");
}

void SessionEndpoints::login(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Account* account = m_state.account(form.get("userid"));
    // A device code takes precedence: once "dsc" is present the password is not looked at, and no
    // second factor is asked for.
    if (form.has("dsc"))
    {
        // For an unknown account the iterator is a mere placeholder; the !account test below comes
        // first and keeps it from being compared.
        auto code = account ? account->deviceCodes.find(form.get("dsc")) : std::map<std::string, bool>::iterator();
        if (!account || code == account->deviceCodes.end())
            ex.sendCommand("0", "Invalid device authorization code");
        else if (!code->second)
            ex.sendCommand("10", "Device authorization timed out");
        else
            loggedIn(ex, account->name);
        return;
    }
    // An unknown user and a wrong password get the same answer.
    if (!account || !form.has("password") || account->password != form.get("password"))
    {
        ex.sendCommand("0", "Invalid username or password");
        return;
    }
    if (account->twoFactor)
    {
        // Each correct password makes a new token that replaces the pending one, so only the
        // latest login can be completed by twoFactorLogin.
        account->twoFactorToken = m_state.newToken();
        ex.sendCommand("3", account->twoFactorToken);
        return;
    }
    loggedIn(ex, account->name);
}

void SessionEndpoints::twoFactorLogin(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Account* account = m_state.account(form.get("userid"));
    // An empty stored token means no login is pending and is refused on its own; otherwise an
    // empty token in the request would equal it.
    if (!account || !account->twoFactor || account->twoFactorToken.empty() ||
        form.get("token") != account->twoFactorToken || form.get("code") != account->twoFactorCode)
    {
        ex.sendCommand("0", "Invalid second factor code");
        return;
    }
    // The token works once. A wrong code returns above without clearing it, so the client may try
    // again with the same token.
    account->twoFactorToken.clear();
    loggedIn(ex, account->name);
}

// Only tells the client what to do next; no state changes. The code itself is checked in login.
void SessionEndpoints::requestDeviceAccess(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Account* account = m_state.account(form.get("userid"));
    if (!account)
        ex.sendCommand("0", "Unknown user");
    else if (account->adminApproval)
        ex.sendCommand("2", "Device access waits for administrator approval");
    else
        ex.sendCommand("1", "Enter the device authorization code");
}

void SessionEndpoints::authenticateProfile(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    for (const std::string& name : m_state.accountNames())
    {
        Account* account = m_state.account(name);
        // An account without a question can't be entered this way. Several accounts may share one
        // question, so a mismatch moves on to the next name instead of ending the search.
        if (account->securityQuestion.empty() || account->securityQuestion != form.get("secretqn")) continue;
        Poco::SHA1Engine sha1;
        sha1.update(account->password);
        if (form.get("secretans") == account->securityAnswer &&
            form.get("password") == Poco::DigestEngine::digestToHex(sha1.digest()))
        {
            loggedIn(ex, account->name);
            return;
        }
    }
    ex.sendCommand("0", "Wrong answer");
}

void SessionEndpoints::authenticationInfo(Exchange& ex)
{
    ex.sendXml(XmlAnswer("infos").record("info", {{"profile", ex.accountName()}}).str());
}

void SessionEndpoints::systemStatus(Exchange& ex)
{
    Fields fields;
    {
        auto lock = m_state.lock();
        // Works on a copy, so the account's entries don't leak into the server-wide settings. They
        // are laid over it last: an account with "disablemyfiles" set to "1" replaces the base
        // "0".
        std::map<std::string, std::string> status = m_state.status;
        status["currentprofile"] = ex.accountName();
        if (Account* account = m_state.account(ex.accountName()))
            for (const auto& entry : account->status) status[entry.first] = entry.second;
        fields.assign(status.begin(), status.end());
    }
    ex.sendXml(XmlAnswer("statuses").record("status", fields).str());
}

void SessionEndpoints::pluginList(Exchange& ex)
{
    XmlAnswer answer("plugins");
    {
        auto lock = m_state.lock();
        for (const std::string& plugin : m_state.plugins) answer.record("plugin", {{"name", plugin}});
    }
    ex.sendXml(answer.str());
}

void SessionEndpoints::serverTime(Exchange& ex)
{
    ex.sendText(200, std::to_string(m_state.versions().nowSeconds()));
}

void SessionEndpoints::randomPassword(Exchange& ex)
{
    std::string password;
    {
        auto lock = m_state.lock();
        // Takes the first 12 of the token's 32 hex digits. The password is only handed out, not
        // stored for an account.
        password = m_state.newToken().substr(0, 12);
    }
    ex.sendCommand("1", password);
}

void SessionEndpoints::customImage(Exchange& ex)
{
    std::string image;
    {
        auto lock = m_state.lock();
        image = m_state.customImage;
    }
    if (image.empty())
        ex.sendText(404, "No custom image");
    else
        ex.sendText(200, image, "image/png");
}

void SessionEndpoints::startPage(Exchange& ex)
{
    std::string redirect;
    {
        auto lock = m_state.lock();
        redirect = m_state.lanRedirect;
    }
    if (!redirect.empty())
    {
        // The path is appended as is, so lanRedirect should not end in a slash: "/lan" gives
        // "/lan/ui/core/index.html".
        ex.setHeader("Location", redirect + "/ui/core/index.html");
        ex.sendText(302, std::string());
        return;
    }
    ex.sendText(200, "<html><body>test server</body></html>", "text/html");
}

} // namespace FerryTest
