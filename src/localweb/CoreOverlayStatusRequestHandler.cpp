/*
 * Answers the overlay state word of a path from the cache when it is there, and otherwise computes
 * and stores it. The path is brought to NFC first, so composed and decomposed spellings of one
 * name share an entry, and refreshOverlay removes entries under that same form. Paths not below
 * the sync folder never touch the cache.
 */
#include "localweb/CoreOverlayStatusRequestHandler.h"
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>
#include "localweb/LocalWebController.h"
#include "localweb/OverlayStatus.h"
#include "localweb/SyncRootPath.h"
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

void CoreOverlayStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                    Poco::Net::HTTPServerResponse& response)
{
    const Poco::Net::NameValueCollection query = readQuery(request);
    std::string word;
    const bool acted = actOrForbid(response, [&] {
        const std::string received = requiredParameter(query, "path");
        std::string path;
        if (!toNFC(received, path))
            throw Poco::DataFormatException("path is not UTF-8");
        // The cache holds only paths that can have a state of their own;
        // any other path is "none" and costs nothing to answer again.
        const std::string root = SyncRootPath::trimmed(controller().getSyncFolder());
        // Both sides are lowered for this test only: with the root "/Sync", "/sync/a" is compared
        // as "/sync/a" against "/sync". The cache key keeps its letter case.
        if (!SyncRootPath::isBelow(Poco::toLower(root), Poco::toLower(path)))
            word = "none";
        else if (!context().statusCache.get(path, word))
        {
            word = OverlayStatus(controller()).getOverlayForPath(path, false);
            context().statusCache.add(path, word);
        }
    });
    if (!acted)
        return;
    answerLogged([&] {
        sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK, "text/xml",
                   "<overlays><overlay><status>" + word + "</status></overlay></overlays>");
    });
}

} // namespace Sync
} // namespace Varmel
