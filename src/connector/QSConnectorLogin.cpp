// Password and device-code login, and the factory that hands every worker its
// own logged-in connector.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Stopwatch.h>
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/Cookies.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

// An optional sign and digits only, within the int range; anything else is 0.
int parseLoginMode(const std::string& text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // An empty text or a lone sign has no digits to read.
    if (i == text.size())
        return 0;
    // strtol alone would accept leading blanks and stop at the first other character, reading "2x"
    // as 2. With this check "2x" gives 0, while "+1" gives 1 and "-2" gives -2.
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return 0;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a range error.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Where long has 64 bits, a number can fit it and still exceed int: 4294967297 would shrink to
    // 1 in the cast and choose a login mode nobody configured.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

} // namespace

bool QSConnector::Authenticate(bool, bool noTwoFA)
{
    log().trace("Authenticate");
    if (m_config.empty())
    {
        log().error("No configuration data loaded. Authentication cannot be performed");
        return false;
    }
    try
    {
        m_loginKind = 1;
        return doGuestLogin(noTwoFA);
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(log(), e.displayText());
        return false;
    }
}

// Sends the credentials and sorts the server's verdict. True comes with the session cookies
// stored; after false, the flags tell the caller whether a second factor, a browser login, a new
// code or other credentials are called for. Missing credentials end it before the form is sent.
bool QSConnector::doGuestLogin(bool noTwoFA)
{
    Poco::Logger& logger = log();
    Poco::Stopwatch watch;
    watch.start();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_LOGINGUEST_COMMAND);
        session->setTimeout(Poco::Timespan(20, 0));

        std::string body = "userid=" + encode(configValue(PROFILE_KEY));
        // Mode 0 means a password login, and a missing key or a text that parseLoginMode turns
        // down leads there too. Any other number, negative ones included, needs the device code.
        const int mode = configHas(LOGINMODE_KEY) ? parseLoginMode(configValue(LOGINMODE_KEY)) : 0;
        if (mode != 0)
        {
            if (!configHas(DEV_AUTH_CODE_KEY))
            {
                logger.error("Cannot find plain text key for Guest Login");
                return false;
            }
            const std::string code = configValue(DEV_AUTH_CODE_KEY);
            if (code.empty())
            {
                logger.error("No dev auth code available");
                return false;
            }
            body += "&dsc=" + encode(code);
        }
        else
        {
            if (!configHas(PASSWORD_KEY) || configValue(PASSWORD_KEY).empty())
            {
                logger.error("Cannot find plain text key for Guest Login");
                return false;
            }
            body += "&password=" + encode(configValue(PASSWORD_KEY));
        }
        body += remoteClientFields();
        body += std::string("&no2facode=") + (noTwoFA ? "1" : "0");

        // Has to come before the answer is judged: the branches below only raise flags, so one
        // left from an earlier attempt would stand beside the new verdict.
        setLoginFlagsFalse();
        sendForm(*session, request, body);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        std::istringstream answer(readAll(in));
        QSXmlHandler handler(COMMAND_RECORD);
        parseAnswer(handler, answer);
        if (logger.debug())
            logger.debug("doGuestLogin : Elapsed time = " + elapsedSeconds(watch) + " secs");

        const RecordList records = handler.getParsedData();
        const CommandAnswer result = judgeCommand(records);
        // Without a single command record there is no verdict to sort. The login fails, but
        // m_badLogin is not raised, since the server has not turned the credentials down.
        if (!result.single())
        {
            logger.error("Unexpected XML response for loginguest. More than the expected records received!");
            handler.printParsedData();
            return false;
        }
        if (result.result == SUCCESS_VALUE)
        {
            m_loggedIn = true;
            std::vector<Poco::Net::HTTPCookie> cookies;
            response.getCookies(cookies);
            // The cookies of this answer carry the session. They replace the former ones as a
            // whole, so nothing of an earlier login is sent along.
            m_cookies = cookies;
            return true;
        }
        if (result.result == TWO_FA_LOGIN_REQ_VALUE)
        {
            m_twoFARequired = true;
            // With this result the message is the token for the second step and not a text to
            // show.
            m_twoFAToken = result.message;
            logger.information("TWO FA Required");
        }
        else if (result.result == DEV_AUTH_SESSION_TIMEOUT_VALUE)
        {
            m_devAuthSessionTimeout = true;
            logger.information("Authentication code timed out (Requires user to refresh login in browser)");
        }
        else if (result.result == DEV_AUTH_INVALID_VALUE && mode == 1)
        {
            // Taken in mode 1 only. In another mode the same result falls to the last branch,
            // which counts it as a bad login and keeps the server's message in m_lastError.
            m_devAuthCodeRequired = true;
            m_devAuthInvalidCode = true;
            logger.information("Authorization code is invalid. Required re authorization flow");
        }
        else
        {
            m_badLogin = true;
            m_lastError = result.message;
            logger.error("Guest Login failed. " + refusalText(result));
        }
        return false;
    }
    catch (const Poco::Exception& e)
    {
        recordFailure(e);
    }
    return false;
}

// The pointer and loggedIn have to be read together. A failed password or code login still returns
// the connector, so its flags can be asked for the reason, whereas mode "2" without cookie text
// returns null.
QSConnectorPtr initializeConnectionToServer(const RecordList& settings, bool& loggedIn, bool noTwoFA)
{
    loggedIn = false;
    QSConnectorPtr connector;
    Poco::Logger& logger = Poco::Logger::root();

    std::string loginMode;
    std::string clientName;
    // Only the first record is looked at. An empty list or a null first record leaves the mode
    // blank, which leads to Authenticate below.
    if (!settings.empty() && settings.front())
    {
        const Record& first = *settings.front();
        auto it = first.find(LOGINMODE_KEY);
        if (it != first.end())
            loginMode = it->second;
        it = first.find(RMC_CLIENT_DISP_NAME);
        if (it != first.end())
            clientName = it->second;
    }

    // Compared as text: only exactly "2" takes the cookie path, while "02" or a blank goes to
    // Authenticate.
    if (loginMode != "2")
    {
        connector.reset(new QSConnector(settings, false, clientName, {}));
        if (connector->Authenticate(true, noTwoFA))
            loggedIn = true;
        else
            RequestAbort::logFailure(logger, "Failed to authenticate client");
        return connector;
    }

    std::string cookieText;
    if (!settings.empty() && settings.front())
    {
        auto it = settings.front()->find(SSO_COOKIE_KEY);
        if (it != settings.front()->end())
            cookieText = it->second;
    }
    if (cookieText.empty())
    {
        logger.error("Cookies not available in SSO mode!");
        return connector;
    }
    std::string loginUser;
    const std::vector<Poco::Net::HTTPCookie> cookies = tokenizeCookies(cookieText, loginUser);
    // The cookies stand in for a login, so Authenticate is not called on this path.
    connector.reset(new QSConnector(settings, false, clientName, cookies));
    // A cookie text without any name=value pair leaves the connector without a session.
    loggedIn = connector->isAuthenticated();
    if (!loggedIn)
        logger.error("Cookies not available in SSO mode!");
    return connector;
}

} // namespace Quellstor
