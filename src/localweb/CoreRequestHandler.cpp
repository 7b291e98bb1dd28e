/*
 * Supplies the steps that handlers are built from: read the query, turn a local path into a server
 * path, act under a guard, then write an answer. actOrForbid turns an exception from the action
 * into a 403, while answerLogged only logs, since the header may already be out by then. Settings
 * and the overlay cache are reached through the shared service context, so refreshOverlay affects
 * what later overlay requests see.
 */
#include "localweb/CoreRequestHandler.h"
#include <sstream>
#include <tinyxml.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>
#include "core/Exception.h"
#include "core/Util.h"
#include "localweb/LocalWebController.h"
#include "localweb/OverlayStatus.h"
#include "localweb/ServerLogin.h"
#include "localweb/SyncRootPath.h"
#include "scan/FSUtil.h"
#include "store/CloudPath.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& rootLog()
{
    return Poco::Logger::get("root");
}

} // namespace

void CoreRequestHandler::sendAnswer(Poco::Net::HTTPServerResponse& response,
                                    Poco::Net::HTTPResponse::HTTPStatus status, const std::string& contentType,
                                    const std::string& body)
{
    response.setStatusAndReason(status);
    response.setContentType(contentType);
    // send() commits the status line and headers, so both are set before it, and it may be called
    // only once per response.
    std::ostream& out = response.send();
    out << body;
    out.flush();
}

void CoreRequestHandler::sendForbidden(Poco::Net::HTTPServerResponse& response)
{
    sendAnswer(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "text/html", "404 Sorry, Forbidden");
}

void CoreRequestHandler::sendNotFound(Poco::Net::HTTPServerResponse& response)
{
    sendAnswer(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "text/html", "404 Sorry, Page Not Found!");
}

void CoreRequestHandler::sendCommand(Poco::Net::HTTPServerResponse& response, const std::string& type)
{
    sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK, "text/xml", Util::getXMLResult(type, true, ""));
}

void CoreRequestHandler::sendShareLink(Poco::Net::HTTPServerResponse& response, const std::string& url)
{
    sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK, "text/xml",
               "<sharelink><share><url>" + escapeXml(url) + "</url></share></sharelink>");
}

void CoreRequestHandler::answerLogged(const std::function<void()>& answer)
{
    try
    {
        answer();
    }
    catch (const Poco::Exception& e)
    {
        rootLog().error("Caught Poco::Exception : " + e.displayText() + ": " +
                        Varmel::Util::readableTypeName(e.className()) + " : " + e.message());
    }
    catch (const Varmel::Exception& e)
    {
        rootLog().error(std::string("Caught Varmel::Exception : ") + e.what() + ": " +
                        Varmel::Util::readableTypeName(e.className()) + " : " + e.message());
    }
    catch (...)
    {
        rootLog().error("handleRequestUnknown Exception caught : ");
    }
}

// True means only that no exception came out. An action that returns early also gives true, so a
// handler must keep such an outcome in a variable of its own.
bool CoreRequestHandler::actOrForbid(Poco::Net::HTTPServerResponse& response, const std::function<void()>& action)
{
    try
    {
        action();
        return true;
    }
    catch (...)
    {
        answerLogged([&] { sendForbidden(response); });
        return false;
    }
}

std::string CoreRequestHandler::escapeXml(const std::string& text)
{
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

Poco::Net::NameValueCollection CoreRequestHandler::readQuery(const Poco::Net::HTTPServerRequest& request)
{
    const std::string query = Poco::URI(request.getURI()).getRawQuery();
    // The query is put on a synthetic GET request, so the form is filled from the URI alone
    // whatever the real method was, and the request body is never read. The raw query keeps its
    // escapes for the form to decode once: "a%2526b" reads as "a%26b".
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + query);
    Poco::Net::HTMLForm form(get);
    return form;
}

std::string CoreRequestHandler::requiredParameter(const Poco::Net::NameValueCollection& form, const std::string& name)
{
    // Only presence is tested: "path=" returns an empty string instead of throwing.
    if (!form.has(name))
        throw Poco::NotFoundException("parameter " + name);
    return form.get(name);
}

CoreRequestHandler::LocalPath CoreRequestHandler::localPath(const std::string& path)
{
    const std::string root = SyncRootPath::trimmed(controller().getSyncFolder());
    if (!SyncRootPath::isBelow(root, path))
        throw Poco::InvalidArgumentException("path not below the sync folder");
    LocalPath out;
    // The extra 1 skips the separator after the root: "/sync" and "/sync/a/b" leave "a/b". This
    // relies on the trimmed root having no trailing separator and on the test above, which keeps
    // the offset inside the path.
    out.relative = path.substr(root.size() + 1);
    out.serverPath = serverPathOf(out.relative);
    return out;
}

std::string CoreRequestHandler::serverPathOf(const std::string& relative)
{
    return CloudPath::translateToRemotePath(settingText(controller().getSettings(), "profile"),
                                            FSSyncDB::convertToStdPath(relative),
                                            controller().getNetworkFolderName(), controller().getTeamFolderName(),
                                            controller().getTeamFolderAccount(), false);
}

void CoreRequestHandler::refreshOverlay(const std::string& path)
{
    // Overlay requests cache under the NFC form of the path.
    std::string key = path;
    toNFC(path, key);
    context().statusCache.remove(key);
    // The returned word is not used here; the call is made for the renewed listing.
    OverlayStatus(controller()).getOverlayForPath(path, true);
}

Quellstor::QSConnectorPtr CoreRequestHandler::loginForRequest(const std::string& authFailureText)
{
    ServerLogin::Failure failure;
    Quellstor::QSConnectorPtr connector = ServerLogin::login(controller().getSettings(), authFailureText, failure);
    // A failed login comes back as an empty connector, not as an exception from here, so callers
    // test the pointer before use. This line is logged just for the two failures named in the
    // condition.
    if (failure == ServerLogin::Failure::NoConnector || failure == ServerLogin::Failure::Other)
        rootLog().error("Login Failed");
    return connector;
}

} // namespace Sync
} // namespace Varmel
