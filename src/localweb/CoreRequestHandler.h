#pragma once
// Base of the local web service's request handlers: the conventions every
// handler shares for reading parameters, for the local path parameter, for the
// answers and for logging a failure while an answer is written.
#include <functional>
#include <string>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include "connector/QSConnector.h"
#include "localweb/WebServiceContext.h"

namespace Varmel {
namespace Sync {

class LocalWebController;

class CoreRequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit CoreRequestHandler(WebServiceContextPtr context) : m_context(std::move(context)) {}

    // ---- Answers (status and content type, then the header, then the body;
    // no content length: the connection closes after the answer).

    static void sendAnswer(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                           const std::string& contentType, const std::string& body);
    // 403 "404 Sorry, Forbidden".
    static void sendForbidden(Poco::Net::HTTPServerResponse& response);
    // 404 "404 Sorry, Page Not Found!".
    static void sendNotFound(Poco::Net::HTTPServerResponse& response);
    // The command answer of a type, always with result 1.
    static void sendCommand(Poco::Net::HTTPServerResponse& response, const std::string& type);
    static void sendShareLink(Poco::Net::HTTPServerResponse& response, const std::string& url);
    // Runs answer; a failure is logged on "root" and ends the request without
    // a further answer.
    static void answerLogged(const std::function<void()>& answer);

    // Runs a handler's action; any exception in it gives the forbidden answer
    // and false, so that the handler answers nothing further.
    static bool actOrForbid(Poco::Net::HTTPServerResponse& response, const std::function<void()>& action);

    // XML text form of a value (entities for markup characters).
    static std::string escapeXml(const std::string& text);

protected:
    // The query read as an HTML form: names match in any letter case, values
    // are decoded. A query that cannot be decoded throws.
    static Poco::Net::NameValueCollection readQuery(const Poco::Net::HTTPServerRequest& request);
    // The named parameter; throws Poco::NotFoundException when it is missing.
    static std::string requiredParameter(const Poco::Net::NameValueCollection& form, const std::string& name);

    // A local path parameter below the sync root.
    struct LocalPath
    {
        std::string relative;   // below the sync root, without the separator
        std::string serverPath; // empty when the path has no server counterpart
    };
    // Only the sync root's own subtree is served, and only without ".."
    // components, so that no path outside it ever becomes a server path.
    // Anything else (the root itself included) throws Poco::InvalidArgumentException.
    LocalPath localPath(const std::string& path);
    // The server path of a path relative to the sync root ("" when none).
    std::string serverPathOf(const std::string& relative);

    // Drops the cached overlay state of a local path and computes it afresh
    // with a renewed listing, so the next overlay request sees the change.
    void refreshOverlay(const std::string& path);

    // A connector of the request's own, logged in from the settings; empty
    // after a failed login, which is logged (with authFailureText when the
    // credentials were refused) and, when refused or timed out, posted to the
    // user interface as ServerLogin posts it (event 7 or 8).
    Quellstor::QSConnectorPtr loginForRequest(const std::string& authFailureText);

    LocalWebController& controller() { return *m_context->controller; }
    WebServiceContext& context() { return *m_context; }
    const WebServiceContextPtr& contextPtr() const { return m_context; }

private:
    WebServiceContextPtr m_context;
};

} // namespace Sync
} // namespace Varmel
