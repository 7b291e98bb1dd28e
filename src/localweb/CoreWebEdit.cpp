/*
 * Turns a browser's edit request into a desktop launch and reports the outcome as a page. Inside
 * actOrForbid the path is read and checked, then a login is made and the file launched; the result
 * leaves the lambda through a captured flag. Only when actOrForbid reports that it acted does
 * sendEditHTMLResponse write the page. sendEditResponse gives the same kind of result to a script
 * instead of a reader.
 */
#include "localweb/CoreWebEdit.h"
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include "localweb/WebEditLaunch.h"

namespace Varmel {
namespace Sync {

void CoreWebEdit::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Starts as false, so an empty path, a refusal or a login without a connector ends in the
    // "FAILED" page.
    bool ok = false;
    const bool acted = actOrForbid(response, [&] {
        const Poco::Net::NameValueCollection query = readQuery(request);
        const std::string path = requiredParameter(query, "path");
        if (path.empty())
            return;
        // Asked before the login, so a refused path never gets as far as a connector. The reason
        // goes to the log; the page says only that the load failed.
        const std::string refusal = webEditRefusal(path);
        if (!refusal.empty())
        {
            Poco::Logger::get("Sync").warning("Web edit refused for " + path + ": " + refusal);
            return;
        }
        Quellstor::QSConnectorPtr connector =
            loginForRequest("Authentication Failed or bad 2FA code or Bad Dev Auth Code");
        if (connector)
            ok = launchQuickEdit(connector, context().webEditPath, path, context().launcher);
    });
    if (acted)
        sendEditHTMLResponse(ok, response);
}

WebEditHandlerMaker CoreWebEdit::maker()
{
    return [](const WebServiceContextPtr& context) { return new CoreWebEdit(context); };
}

void sendEditHTMLResponse(bool ok, Poco::Net::HTTPServerResponse& response)
{
    const std::string gap = "\t\t   ";
    CoreRequestHandler::answerLogged([&] {
        response.setContentType("text/html");
        // send() writes the headers, so the content type has to be set before it.
        std::ostream& out = response.send();
        out << "<!DOCTYPE html>" << gap << "<html>" << gap << "<head>" << gap << "<style>"
            << "body { font-family: sans-serif; font-size: 14px; }"
            << " h2 { border-bottom: 1px solid; }"
            << " #statustag { display: inline-block; text-align: center; white-space: nowrap; cursor: pointer;"
            << " -webkit-user-select: none; user-select: none; -webkit-user-drag: none; font-family: inherit;"
            << " font-size: 100%; padding: 0.5em 1em; color: #444; color: rgba(0, 0, 0, 0.80); border: none;"
            << " background-color: #E6E6E6; text-decoration: none; border-radius: 2px; }"
            << "</style>" << gap << "</head>" << gap;
        // A failed launch gets no onload handler, so the window stays open and the message can be
        // read.
        out << (ok ? "<body onload=\"javascript:window.close();\">" : "<body>") << gap;
        out << "<h2 class=\"btn\">Edit in Desktop</h2>" << gap
            << "<p>For document editing to work properly, you need the latest sync app installed and running on "
               "your computer. Make sure you are also logged in as the same user account as in the web site.</p>"
            << gap << "<div id=\"statustag\">Load " << (ok ? "OK" : "FAILED") << "</div>" << gap
            << "</body></html>";
        out.flush();
    });
}

void sendEditResponse(bool ok, Poco::Net::HTTPServerResponse& response)
{
    // The result is fixed in the script when the page is built, so repeated messages get the same
    // answer. Using event.origin as the target delivers it only while the asking window still
    // shows that origin.
    const std::string page = std::string("<!DOCTYPE html><html><head><script type=\"text/javascript\">") +
                             "window.onmessage = function(event) { event.source.postMessage(\"" +
                             (ok ? "OK" : "FAIL") + "\", event.origin); };</script></head><body ></body></html>";
    CoreRequestHandler::answerLogged([&] {
        CoreRequestHandler::sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK, "text/html", page);
    });
}

} // namespace Sync
} // namespace Varmel
