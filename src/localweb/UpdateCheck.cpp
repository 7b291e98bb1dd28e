/*
 * Fetches an XML manifest, compares the version it offers with the client's own and hands back the
 * download address. A single function runs the steps as a chain of early exits: scheme, HTTP
 * status, parsed record, version, link. The output string and the controller's flag are written
 * only after the last check has passed. An exception from any step, such as a malformed address or
 * a timeout, ends in the same false as a refused check.
 */
#include "localweb/UpdateCheck.h"
#include <cstdlib>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include "connector/VarmelXmlParser.h"
#include "core/Util.h"
#include "localweb/LocalWebController.h"

namespace Varmel {
namespace Sync {

const std::string UpdateCheck::CLIENT_VERSION = "21.1.1.5892";

namespace {

// To Poco this is an ordinary logger that happens to be named "root"; it is not the one
// Logger::root() returns.
Poco::Logger& rootLog()
{
    return Poco::Logger::get("root");
}

bool isHttps(const Poco::URI& uri)
{
    return Poco::icompare(uri.getScheme(), "https") == 0 && !uri.getHost().empty();
}

// Uses the first settings record only. Without both host and port the session keeps its default
// route. Must run before the request is sent, because Poco refuses to change the proxy of a
// connected session.
void applyProxy(Poco::Net::HTTPClientSession& session, const RecordList& settings)
{
    if (settings.empty() || !settings.front())
        return;
    const Record& config = *settings.front();
    auto host = config.find("httpproxyhost");
    auto port = config.find("httpproxyport");
    if (host == config.end() || port == config.end())
        return;
    session.setProxy(host->second,
                     static_cast<Poco::UInt16>(std::strtoul(port->second.c_str(), nullptr, 10)));
    auto user = config.find("httpproxyuser");
    auto password = config.find("httpproxypassword");
    if (user != config.end() && password != config.end())
        session.setProxyCredentials(user->second, password->second);
}

} // namespace

bool UpdateCheck::checkForUpdates(LocalWebController& controller, const std::string& manifestUrl,
                                  std::string& downloadUrl)
{
    try
    {
        const Poco::URI uri(manifestUrl);
        if (!isHttps(uri))
        {
            rootLog().error("checkForUpdates: the update manifest is read only over https");
            return false;
        }
        Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort());
        session.setTimeout(Poco::Timespan(120, 0));
        applyProxy(session, controller.getSettings());

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathAndQuery(),
                                       Poco::Net::HTTPMessage::HTTP_1_0);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            rootLog().error("LoadURL: Downloaded Manifest, Bad HTTP Get Status");
            return false;
        }
        const RecordList records = Quellstor::VarmelXmlParser::parseVarmelXML("info", body);
        if (records.empty() || !records.front())
            return false;
        const Record& info = *records.front();
        auto version = info.find("version");
        // The client's version goes first and the offered one second; swapping them would reverse
        // the meaning of the answer.
        if (version == info.end() || !Util::compareVersions(CLIENT_VERSION, version->second, true))
            return false;
        auto link = info.find("linuxurl");
        // The link is checked separately because a manifest read over https can still name an http
        // address. A link that cannot be parsed throws and ends in the catch below.
        if (link == info.end() || !isHttps(Poco::URI(link->second)))
        {
            rootLog().error("checkForUpdates: the offered download is not an https address");
            return false;
        }
        downloadUrl = link->second;
        controller.setNewVersionAvailable();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace Sync
} // namespace Varmel
