/*
 * Holds the settings, cookies and login state for one server and supplies the steps a request is
 * made of. A request typically takes a session from openSession, gets its headers from
 * createGetMessage or createPostMessage, goes out through sendForm or getAndParse, and has its
 * answer read by readAll or parseAnswer. Settings come from the first record of m_config.
 * openSession makes a new session on each call, while transferSession and keepForNextTransfer pass
 * one open connection from transfer to transfer. recordFailure stores an error that getLastError
 * and getLastErrorClass hand out once.
 */
#include "connector/QSConnector.h"
#include "connector/BandwidthLimiter.h"
#include "connector/BulkSession.h"
#include "connector/HandshakeLimitedSession.h"
#include "connector/RequestAbort.h"
#include <cstdlib>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/Net/FTPStreamFactory.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SHA1Engine.h>
#include <Poco/Stopwatch.h>
#include <Poco/URI.h>
#include "connector/QSXmlHandler.h"
#include "connector/TransferHelpers.h"
#include "connector/VarmelXmlParser.h"
#include "core/QuellstorDefs.h"
#include "core/Quietly.h"
#include "core/Util.h"

namespace Quellstor {

bool QSConnector::m_registered = false;
std::atomic<int> QSConnector::m_UploadInProgress{0};

namespace {
std::mutex gHostNameMutex;
std::function<std::string()> gHostNameSource;
} // namespace

// An empty function brings hostName back to the system's name.
void QSConnector::setHostNameSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(gHostNameMutex);
    gHostNameSource = std::move(source);
}

std::string QSConnector::hostName()
{
    {
        std::lock_guard<std::mutex> lock(gHostNameMutex);
        // The source runs with the mutex held, so it cannot be replaced in the middle of a call,
        // but it must not call hostName or setHostNameSource itself: that would lock the same
        // mutex twice.
        if (gHostNameSource)
            return gHostNameSource();
    }
    // Asked of the system once per process: every request names the host,
    // and each answer would cost a system call.
    static const std::string systemName = Poco::Environment::nodeName();
    return systemName;
}

QSConnector::QSConnector(const RecordList& config, bool registerStreamFactories, const std::string& clientName,
                         const std::vector<Poco::Net::HTTPCookie>& cookies)
    : m_config(config), m_clientName(clientName)
{
    // Poco keeps stream factories for the whole process and throws when a scheme is registered a
    // second time, hence the static flag.
    if (registerStreamFactories && !m_registered)
    {
        Poco::Net::HTTPStreamFactory::registerFactory();
        Poco::Net::FTPStreamFactory::registerFactory();
        m_registered = true;
    }
    // Cookies passed in count as a login straight away, without a request to the server;
    // m_restoredFromCookies records where the login came from.
    if (!cookies.empty())
    {
        m_cookies = cookies;
        m_loggedIn = true;
        m_restoredFromCookies = true;
    }
}

// Leaves out the kept connection, the wish to keep one and the last error, so a copy starts with
// none of them. A new member that belongs to the settings or the login has to be added both here
// and in the assignment below.
QSConnector::QSConnector(const QSConnector& other)
    : m_loggedIn(other.m_loggedIn),
      m_restoredFromCookies(other.m_restoredFromCookies),
      m_config(other.m_config),
      m_cookies(other.m_cookies),
      m_useLanBaseUrl(other.m_useLanBaseUrl),
      m_lanBaseUrl(other.m_lanBaseUrl),
      m_badLogin(other.m_badLogin),
      m_loginKind(other.m_loginKind),
      m_clientName(other.m_clientName),
      m_twoFARequired(other.m_twoFARequired),
      m_twoFAToken(other.m_twoFAToken),
      m_devAuthCodeRequired(other.m_devAuthCodeRequired),
      m_devAuthSessionTimeout(other.m_devAuthSessionTimeout),
      m_devAuthInvalidCode(other.m_devAuthInvalidCode),
      m_adminApprovalRequired(other.m_adminApprovalRequired),
      m_rmcClientStatus(other.m_rmcClientStatus),
      m_rmcClientStatusMessage(other.m_rmcClientStatusMessage),
      m_renamePollInterval(other.m_renamePollInterval),
      m_renamePollLimit(other.m_renamePollLimit),
      m_limiter(other.m_limiter)
{
}

QSConnector& QSConnector::operator=(const QSConnector& other)
{
    // Without this test, assigning a connector to itself would drop its kept connection.
    if (this == &other)
        return *this;
    // The kept connection may lead to another server than the new settings.
    m_keptSession.reset();
    m_loggedIn = other.m_loggedIn;
    m_restoredFromCookies = other.m_restoredFromCookies;
    m_config = other.m_config;
    m_cookies = other.m_cookies;
    m_useLanBaseUrl = other.m_useLanBaseUrl;
    m_lanBaseUrl = other.m_lanBaseUrl;
    m_badLogin = other.m_badLogin;
    m_loginKind = other.m_loginKind;
    m_clientName = other.m_clientName;
    m_twoFARequired = other.m_twoFARequired;
    m_twoFAToken = other.m_twoFAToken;
    m_devAuthCodeRequired = other.m_devAuthCodeRequired;
    m_devAuthSessionTimeout = other.m_devAuthSessionTimeout;
    m_devAuthInvalidCode = other.m_devAuthInvalidCode;
    m_adminApprovalRequired = other.m_adminApprovalRequired;
    m_rmcClientStatus = other.m_rmcClientStatus;
    m_rmcClientStatusMessage = other.m_rmcClientStatusMessage;
    m_renamePollInterval = other.m_renamePollInterval;
    m_renamePollLimit = other.m_renamePollLimit;
    m_limiter = other.m_limiter;
    return *this;
}

QSConnector::~QSConnector()
{
    // Logging can throw, and an exception that leaves a destructor ends the program.
    Varmel::Util::quietly([this] { log().trace("~QSConnector"); });
}

BandwidthLimiter& QSConnector::bandwidthLimiter() const
{
    // A limiter set on this connector goes before the common instance; copies of the connector
    // take the same setting along.
    return m_limiter ? *m_limiter : *BandwidthLimiter::getBWLimiterInstance();
}

void QSConnector::keepTransferConnection(bool keep)
{
    // Switching this off also closes a connection that is already being kept.
    m_keepTransferConnection = keep;
    if (!keep)
        m_keptSession.reset();
}

// Reading clears the text, so a second call returns an empty string until another error is stored.
// The error class is cleared separately, by its own getter.
std::string QSConnector::getLastError()
{
    std::string text;
    text.swap(m_lastError);
    return text;
}

std::string QSConnector::getLastErrorClass()
{
    std::string text;
    text.swap(m_lastErrorClass);
    return text;
}

std::string QSConnector::getServerURI()
{
    // The LAN address goes before the configured one, and openSession without an argument follows
    // this choice.
    if (m_useLanBaseUrl)
        return m_lanBaseUrl;
    return configValue(URL_KEY);
}

// Clears the settings along with the login, so configValue returns empty text for any key and
// getServerURI has no address until new settings are assigned.
void QSConnector::resetSession()
{
    m_loggedIn = false;
    m_config.clear();
    m_cookies.clear();
    m_useLanBaseUrl = false;
    m_lanBaseUrl.clear();
    m_badLogin = false;
    m_twoFARequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;
}

bool QSConnector::isCancelled() const
{
    // A wait of zero only polls, so this can be called from inside a transfer loop without
    // delaying it.
    return m_cancelEvent.tryWait(0);
}

void QSConnector::createGetMessage(Poco::Net::HTTPRequest& request, const std::string& uri) const
{
    request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    request.setURI(uri);
    setIdentification(request, false);
}

void QSConnector::createPostMessage(Poco::Net::HTTPRequest& request, const std::string& uri) const
{
    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    request.setURI(uri);
    setIdentification(request, true);
}

// Adds only the identifying headers; the method and the URI are left to the caller. Without a
// login the request stays untouched.
bool QSConnector::prepareHTTPRequest(Poco::Net::HTTPRequest& request) const
{
    if (!m_loggedIn)
        return false;
    setIdentification(request, false);
    return true;
}

void QSConnector::setIdentification(Poco::Net::HTTPRequest& request, bool post) const
{
    request.set("User-Agent", m_clientName);
    // A POST's device text ends in a line feed. It is percent-encoded with the rest, as "%0A", so
    // no raw line break gets into the header.
    std::string device = m_clientName + "(" + hostName() + ")";
    if (post)
        device += "\n";
    request.set("Device-Info", encode(device));
    // An empty Cookie header is not a valid cookie list, so none is sent without cookies.
    if (m_cookies.empty())
        return;
    Poco::Net::NameValueCollection pairs;
    for (const auto& cookie : m_cookies)
        pairs.add(cookie.getName(), cookie.getValue());
    request.setCookies(pairs);
}

std::string QSConnector::getSHA1Hash(const std::string& text)
{
    // The result is 40 lower-case hexadecimal digits.
    Poco::SHA1Engine engine;
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Drops CR LF pairs without putting a blank in their place, while a lone CR or LF stays:
// "a\r\nb\nc" becomes "ab\nc".
std::string trimMessage(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        {
            // Passes over the LF; the loop's own step has the CR behind it.
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

void QSConnector::setRenamePollTiming(Poco::Timespan interval, Poco::Timespan limit)
{
    m_renamePollInterval = interval;
    m_renamePollLimit = limit;
}

// --- request plumbing ---

Poco::Logger& QSConnector::log()
{
    return Poco::Logger::get("root");
}

std::string QSConnector::configValue(const std::string& key)
{
    // No settings at all and a null first record both read as empty text. Callers that must tell a
    // missing setting from an empty one ask configHas.
    if (m_config.empty() || !m_config.front())
        return std::string();
    return (*m_config.front())[key];
}

bool QSConnector::configHas(const std::string& key) const
{
    if (m_config.empty() || !m_config.front())
        return false;
    return m_config.front()->count(key) != 0;
}

std::unique_ptr<Poco::Net::HTTPClientSession> QSConnector::openSession()
{
    return openSession(Poco::URI(getServerURI()));
}

std::unique_ptr<Poco::Net::HTTPClientSession> QSConnector::openSession(const Poco::URI& uri) const
{
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (uri.getScheme() == "https")
        session.reset(new BulkSession<AbortableSession<HandshakeLimitedSession>>(uri.getHost(), uri.getPort()));
    else
        session.reset(new BulkSession<AbortableSession<Poco::Net::HTTPClientSession>>(uri.getHost(), uri.getPort()));
    applyProxy(*session);
    return session;
}

std::unique_ptr<Poco::Net::HTTPClientSession> QSConnector::transferSession()
{
    // Moving the session out empties the member, so two transfers cannot share one connection. It
    // is kept again only if the caller hands it to keepForNextTransfer afterwards.
    return idleOrNew(std::move(m_keptSession));
}

std::unique_ptr<Poco::Net::HTTPClientSession>
QSConnector::idleOrNew(std::unique_ptr<Poco::Net::HTTPClientSession> session)
{
    // A connection the server closed while it was idle is left before
    // anything is sent on it: a transfer that went out is never sent again,
    // as the server may have taken it.
    BulkBody* kept = dynamic_cast<BulkBody*>(session.get());
    // The cast yields null both for an empty pointer and for a session that is no BulkBody, and
    // either case leads to a new session.
    if (kept && kept->idleAndOpen())
        return session;
    return openSession();
}

void QSConnector::keepForNextTransfer(std::unique_ptr<Poco::Net::HTTPClientSession>& session,
                                      const Poco::Net::HTTPResponse& response, bool bodyReadToEnd)
{
    // A connection can be used again only if nothing of the old answer is left on it, or those
    // bytes would be taken for the start of the next answer. An answer without a stated length
    // (-1) may end only when the server closes. If a condition fails, the session stays with the
    // caller.
    if (m_keepTransferConnection && bodyReadToEnd && response.getKeepAlive() &&
        !response.getChunkedTransferEncoding() && response.getContentLength64() >= 0)
    {
        m_keptSession = std::move(session);
        m_keptSince = std::chrono::steady_clock::now();
    }
}

// A null result means not logged in, and the line is already logged then. Trouble with the address
// or the proxy settings shows up as an exception before the login is looked at.
std::unique_ptr<Poco::Net::HTTPClientSession> QSConnector::openLoggedInSession(const std::string& notLoggedInLine)
{
    std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
    if (m_loggedIn)
        return session;
    log().error(notLoggedInLine);
    return nullptr;
}

int QSConnector::getAndParse(Poco::Net::HTTPClientSession& session, const std::string& uri, int timeoutSeconds,
                             bool traceStatus, QSXmlHandler& handler, bool expectOk)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
    createGetMessage(request, uri);
    session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    if (traceStatus)
        log().trace(statusLine(response));
    const int status = static_cast<int>(response.getStatus());
    // With expectOk, an answer such as 404 is not parsed and the handler gets no data, so the
    // caller has to look at the returned status before using the handler. Without it, the body is
    // parsed whatever the status.
    if (!expectOk || status == Poco::Net::HTTPResponse::HTTP_OK)
        parseAnswer(handler, in);
    return status;
}

void QSConnector::applyProxy(Poco::Net::HTTPClientSession& session) const
{
    // Host and port must both be set; one alone leaves the session without this proxy.
    if (!configHas(HTTP_PROXY_HOST) || !configHas(HTTP_PROXY_PORT))
        return;
    const Record& config = *m_config.front();
    const long port = std::strtol(config.at(HTTP_PROXY_PORT).c_str(), nullptr, 10);
    // Starting from the session's present configuration keeps the proxy fields that are not set
    // below.
    Poco::Net::HTTPClientSession::ProxyConfig proxy = session.getProxyConfig();
    proxy.host = config.at(HTTP_PROXY_HOST);
    proxy.port = static_cast<Poco::UInt16>(static_cast<unsigned long>(port));
    // Without credentials no Proxy-Authorization header goes out at all.
    proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
    if (configHas(HTTP_PROXY_USER) && configHas(HTTP_PROXY_PASSWORD))
    {
        const std::string& user = config.at(HTTP_PROXY_USER);
        const std::string& password = config.at(HTTP_PROXY_PASSWORD);
        // An empty user or password counts as no credentials, so authentication stays off unless
        // both have text.
        if (!user.empty() && !password.empty())
        {
            proxy.username = user;
            proxy.password = password;
            proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_HTTP_BASIC;
        }
    }
    session.setProxyConfig(proxy);
}

std::string QSConnector::encode(const std::string& value)
{
    std::string out;
    Poco::URI::encode(value, URL_SPECIAL_CHARS, out);
    return out;
}

// Each field brings its own leading "&", so the text has to follow another field in the body. The
// client type falls back to "0" only when the setting is absent; one that is present but empty is
// sent empty.
std::string QSConnector::remoteClientFields()
{
    std::string fields;
    fields += "&remote_client_id=" + configValue(RMC_CLIENT_ID);
    fields += "&remote_client_api_level=4";
    fields += "&remote_client_disp_name=" + configValue(RMC_CLIENT_DISP_NAME) + " (" + hostName() + ")";
    fields += "&remote_client_app_version=" + configValue(RMC_CLIENT_APP_VERSION);
    fields += "&remote_client_os_type=" + configValue(RMC_CLIENT_OS_TYPE);
    fields += "&remote_client_os_version=" + configValue(RMC_CLIENT_OS_VERSION);
    if (configHas(RMC_CLIENT_TYPE))
        fields += "&remote_client_type=" + configValue(RMC_CLIENT_TYPE);
    else
        fields += "&remote_client_type=0";
    return fields;
}

void QSConnector::sendForm(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                           const std::string& body)
{
    // The headers leave with sendRequest, so length and type must be set before it. The length
    // counts bytes of the finished body.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    request.setContentType("application/x-www-form-urlencoded");
    std::ostream& out = session.sendRequest(request);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
}

std::string QSConnector::readAll(std::istream& in)
{
    // Answers read whole before they are parsed (logins, locks, remote
    // management) are small; a larger one is refused rather than held.
    const std::size_t limit = 1 << 20;
    // The limit is 1,048,576 bytes. When readCapped reports that it was exceeded, the part read so
    // far is given up with the exception, so a caller never gets a shortened answer.
    std::string body;
    if (!readCapped(in, limit, body))
        throw Poco::DataException("Server answer larger than " + std::to_string(limit) + " bytes");
    return body;
}

void QSConnector::parseAnswer(QSXmlHandler& handler, std::istream& in)
{
    VarmelXmlParser::parse(handler, in);
}

// The count is tested as well as the result, because an empty or ambiguous answer must not pass
// for a success.
bool QSConnector::CommandAnswer::succeeded() const
{
    return count == 1 && result == SUCCESS_VALUE;
}

// Result and message are filled in only for a single record. Two records that both report success
// give a count of 2 and empty texts, and succeeded() is then false.
QSConnector::CommandAnswer QSConnector::judgeCommand(const RecordList& records)
{
    CommandAnswer answer;
    answer.count = records.size();
    if (answer.count == 1)
    {
        const Record& record = *records.front();
        auto it = record.find(RESULT_KEY);
        if (it != record.end())
            answer.result = it->second;
        it = record.find(MESSAGE_KEY);
        if (it != record.end())
            answer.message = it->second;
    }
    return answer;
}

std::string QSConnector::elapsedSeconds(Poco::Stopwatch& watch)
{
    // Stopping the watch ends the caller's measurement. A reading of 0 is raised to one
    // microsecond so that the log never shows zero, and 1,500,000 microseconds come out as "1.5".
    watch.stop();
    Poco::Timestamp::TimeDiff micros = watch.elapsed();
    if (micros == 0)
        micros = 1;
    std::ostringstream out;
    out << static_cast<float>(micros) / 1000000.0f;
    return out.str();
}

std::string QSConnector::statusLine(const Poco::Net::HTTPResponse& response)
{
    // Gives, for example, "404 Not Found".
    return std::to_string(static_cast<int>(response.getStatus())) + " " + response.getReason();
}

void QSConnector::recordFailure(const Poco::Exception& e)
{
    RequestAbort::logFailure(log(), e.displayText());
    // A parser error would tell a user little, so it is replaced by a fixed text, while the log
    // line above has the original. The pointer form of dynamic_cast gives null for other
    // exceptions instead of throwing. The class name is stored in either case, so callers can
    // still tell the kinds apart.
    m_lastError = dynamic_cast<const Poco::XML::SAXException*>(&e) ? "Invalid response, check Server." : e.displayText();
    m_lastErrorClass = Varmel::Util::readableTypeName(e.className());
}

// Clears the same six flags as resetSession but keeps settings, cookies and the LAN address, so
// another login can be tried against the same server.
void QSConnector::setLoginFlagsFalse()
{
    m_loggedIn = false;
    m_badLogin = false;
    m_twoFARequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;
}

} // namespace Quellstor
