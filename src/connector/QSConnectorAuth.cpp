// Further steps of the login dialogue: device access, second factor, the
// security-question exchange, and the probe for a LAN address of the server.
#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include "connector/CommandForm.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {
// A server that keeps asking questions must not keep the caller in the dialogue for ever.
const int MAX_SECURITY_QUESTION_ROUNDS = 5;
// detectLan cuts a redirect address where this path begins, so an address made of scheme, host and
// this path shrinks to scheme and host.
const std::string LAN_UI_PATH = "/ui/core/index.html";

// Device access and the second factor: untraced requests without a login test.
CommandForm loginStep(const std::string& endpoint)
{
    return CommandForm(endpoint, 20, "", "", "", "").tracing(CommandForm::RequestTrace::None);
}
} // namespace

// Asks the server to admit this client as a device. True means that the request now waits for an
// approval or a code, not that a login took place; m_devAuthCodeRequired and
// m_adminApprovalRequired then tell how the dialogue goes on. A refusal returns false with
// m_badLogin set.
bool QSConnector::requestDeviceAccess()
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        const std::string body = "userid=" + encode(configValue(PROFILE_KEY)) + remoteClientFields();
        QSXmlHandler handler(COMMAND_RECORD);
        Poco::Net::HTTPResponse response;
        sendCommand(*session, loginStep(VARMEL_REQUEST_DEVICE_ACCESS_COMMAND).withoutStatusTrace(), body, handler,
                    response);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        // Without a single usable record the login flags keep their earlier values; only
        // m_lastError has been cleared by then. An exception during the exchange has the same
        // effect.
        if (!answer.single())
        {
            logger.error("Unexpected XML response for requestdeviceaccess. Record count other than 1!");
            handler.printParsedData();
            return false;
        }
        m_loggedIn = false;
        m_devAuthSessionTimeout = false;
        m_devAuthInvalidCode = false;
        // Stored for both outcomes: the message that comes with a pending approval is kept just
        // like the text of a refusal.
        m_lastError = answer.message;
        if (answer.result == DEVAUTH_ADMIN_APPROVAL_REQ_VALUE || answer.result == DEVAUTH_USER_APPROVAL_REQ_VALUE)
        {
            // The two approval results differ in this flag alone: an admin result gives
            // m_adminApprovalRequired true, a user result gives false, and both ask for a device
            // code next.
            const bool admin = answer.result == DEVAUTH_ADMIN_APPROVAL_REQ_VALUE;
            logger.debug(admin ? "Authorization submitted. Admin Approval Required first"
                               : "Authorization submitted. Require User Auth code");
            m_badLogin = false;
            m_twoFARequired = false;
            m_devAuthCodeRequired = true;
            m_adminApprovalRequired = admin;
            return true;
        }
        logger.error("Authorization  failed. " + refusalText(answer));
        m_badLogin = true;
        return false;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, e.displayText());
    }
    return false;
}

// Finishes a login that readLoginAnswer left with m_twoFARequired set. The body carries the
// m_twoFAToken stored there, so the call has to follow such an answer. A refused code sets
// m_badLogin, while an unexpected answer or an exception returns false and leaves the flags alone.
bool QSConnector::do2FAVerification(const std::string& code)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        if (logger.debug())
            logger.debug(" RMC Display Name = " + configValue(RMC_CLIENT_DISP_NAME));
        const std::string body = "userid=" + encode(configValue(PROFILE_KEY)) + "&code=" + encode(code) +
                                 "&token=" + encode(m_twoFAToken) + remoteClientFields();
        QSXmlHandler handler(COMMAND_RECORD);
        Poco::Net::HTTPResponse response;
        sendCommand(*session, loginStep(VARMEL_2FALOGIN_COMMAND), body, handler, response);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error("Unexpected XML response for 2falogin. More than the expected records received!");
            handler.printParsedData();
            return false;
        }
        if (answer.result == SUCCESS_VALUE)
        {
            logger.trace("2FA Login successful!");
            m_loggedIn = true;
            // The cookies of this answer replace m_cookies as a whole; those from earlier steps
            // are not merged in.
            std::vector<Poco::Net::HTTPCookie> cookies;
            response.getCookies(cookies);
            m_cookies = cookies;
            return true;
        }
        logger.error("2FA login failed. " + refusalText(answer));
        m_lastError = answer.message;
        m_loggedIn = false;
        m_badLogin = true;
        return false;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, e.displayText());
    }
    return false;
}

bool QSConnector::doRemoteLogin(const std::string& question)
{
    // The caller already holds the first question, so the count starts at 1.
    return remoteLoginRound(question, 1);
}

bool QSConnector::parseLoginResponse(Poco::Net::HTTPClientSession* session)
{
    if (!session)
        return false;
    // Round 0 stands for the answer to the login post itself, before any question was met. The
    // first question then becomes round 1, the same start as in doRemoteLogin.
    return readLoginAnswer(session, 0);
}

// Posts the reply to one question and lets readLoginAnswer judge the result, which calls back here
// with round + 1 if the server asks again. Rounds 1 to 5 are posted; a sixth question arrives as
// round 6, fails the check 6 > 5 and ends the login as bad. The session of every round stays open
// until the rounds nested in it have returned.
bool QSConnector::remoteLoginRound(const std::string& question, int round)
{
    Poco::Logger& logger = log();
    m_badLogin = false;
    logger.trace("doRemoteLogin");
    if (round > MAX_SECURITY_QUESTION_ROUNDS)
    {
        logger.error("doRemoteLogin : Server asked more than " + std::to_string(MAX_SECURITY_QUESTION_ROUNDS) +
                     " security questions. Login given up");
        m_loggedIn = false;
        m_badLogin = true;
        return false;
    }
    logger.information("doRemoteLogin: Server requires remote answer for question " + question);
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, VARMEL_AUTHENTICATEPROFILE_COMMAND);
        session->setTimeout(Poco::Timespan(20, 0));

        // A configured hash takes precedence; otherwise the configured password is hashed here, so
        // the plain password does not go into the body.
        const std::string password =
            configHas(SHA1_PASSWORD_KEY) ? configValue(SHA1_PASSWORD_KEY) : getSHA1Hash(configValue(PASSWORD_KEY));
        // Built apart from the rest of the body so that the trace below can show the question
        // without the two secret fields.
        const std::string questionField = "secretqn=" + encode(question);
        const std::string body =
            questionField + "&secretans=" + encode(configValue(REMOTEANS_KEY)) + "&password=" + password;
        logger.trace(serverAddressForLines() + VARMEL_AUTHENTICATEPROFILE_COMMAND);
        // The answer and the password hash stay out of the log.
        logger.trace(questionField + "&secretans=<hidden>&password=<hidden>");
        sendForm(*session, request, body);
        return readLoginAnswer(session.get(), round);
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "doRemoteLogin : Caught Exception " + e.displayText());
    }
    return false;
}

// Turns one login answer into the login flags. The session is borrowed and must not be null:
// parseLoginResponse checks it, and remoteLoginRound passes its own. False does not have to mean
// bad credentials; the caller has to look at m_badLogin and m_twoFARequired to tell the cases
// apart.
bool QSConnector::readLoginAnswer(Poco::Net::HTTPClientSession* session, int round)
{
    Poco::Logger& logger = log();
    m_lastError.clear();
    m_badLogin = false;
    try
    {
        Poco::Net::HTTPResponse response;
        // The stream belongs to the session, so the session has to live until parseAnswer has read
        // the body.
        std::istream& in = session->receiveResponse(response);
        logger.trace(statusLine(response));
        QSXmlHandler handler(COMMAND_RECORD);
        parseAnswer(handler, in);
        const CommandAnswer answer = judgeCommand(handler.getParsedData());
        if (!answer.single())
        {
            logger.error("parseLoginResponse : Unexpected XML response. More than the expected records received!");
            handler.printParsedData();
            m_loggedIn = false;
            m_badLogin = true;
        }
        else if (answer.result == SUCCESS_VALUE)
        {
            logger.trace("Login successful!");
            m_loggedIn = true;
            std::vector<Poco::Net::HTTPCookie> cookies;
            response.getCookies(cookies);
            m_cookies = cookies;
        }
        else if (answer.result == REMOTE_LOGIN_REQ_VALUE)
        {
            // The return value is not needed: the nested round records its verdict in m_loggedIn,
            // which is what gets returned below.
            remoteLoginRound(answer.message, round + 1);
        }
        else if (answer.result == TWO_FA_LOGIN_REQ_VALUE)
        {
            logger.information("parseLoginResponse : 2FA response required");
            // In this answer the message field is the token that do2FAVerification must send back,
            // not a text for the user. m_badLogin stays false, since the credentials were not
            // refused.
            m_twoFAToken = answer.message;
            m_loggedIn = false;
            m_twoFARequired = true;
        }
        else
        {
            logger.error("parseLoginResponse: Login failed. " + refusalText(answer));
            m_lastError = answer.message;
            m_loggedIn = false;
            m_badLogin = true;
        }
        return m_loggedIn;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "parseLoginResponse : Caught Exception " + e.displayText());
    }
    return false;
}

// Sends a plain GET for the root path and looks at where the server redirects it. The outcome is
// m_useLanBaseUrl with m_lanBaseUrl. The flag is cleared first, so every early return or exception
// leaves it false, and m_lanBaseUrl may then still hold an older address: read it only when the
// flag is true.
void QSConnector::detectLan()
{
    Poco::Logger& logger = log();
    m_useLanBaseUrl = false;
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        session->setTimeout(Poco::Timespan(20, 0));
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        Poco::NullOutputStream discard;
        Poco::StreamCopier::copyStream(in, discard, 8192);

        // Only status 302 with a Location counts; other redirect codes leave the LAN address
        // unused.
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_FOUND || !response.has("Location"))
            return;
        std::string location = response.get("Location");
        logger.trace("detectLan : Got Redirect Location " + Varmel::Util::addressWithoutUser(location));
        // The UI path and whatever follows it are dropped. A location without that path is taken
        // whole, and one that consists of the path alone becomes empty and is ignored, as it names
        // no host.
        const std::size_t cut = location.find(LAN_UI_PATH);
        if (cut != std::string::npos)
            location.erase(cut);
        if (location.empty())
            return;
        // What was reached over https is not left for plain http, as with redirects.
        if (Poco::URI(getServerURI()).getScheme() == "https" && Poco::URI(location).getScheme() != "https")
        {
            logger.error("detectLan : Redirect Location " + Varmel::Util::addressWithoutUser(location) +
                         " refused: it would leave https");
            return;
        }
        // Set after the scheme check, because Poco::URI throws on a malformed location and the
        // flag must still be false then.
        m_useLanBaseUrl = true;
        m_lanBaseUrl = location;
        logger.trace("detectLan : using Redirect Location " + Varmel::Util::addressWithoutUser(location));
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, "detectLan : Caught Exception " + e.displayText());
    }
}

} // namespace Quellstor
