#pragma once
// "/webedit?path=<server path>": a page of the server's web interface asks
// for a server file to be edited with a desktop application. The file is
// downloaded into an edit folder of its own and opened (see WebEditLaunch.h);
// the answer is a small page that closes itself when that worked.
//
// The guard lets this request in from the configured server's origin; the
// handler itself takes only documents with names an edit folder can hold.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreWebEdit : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // What FSWebServerWorker::Options::webEdit takes to serve this request.
    static WebEditHandlerMaker maker();
};

// The launch result page (status 200): "Load OK" in a page that closes its
// window once loaded, or "Load FAILED".
void sendEditHTMLResponse(bool ok, Poco::Net::HTTPServerResponse& response);
// A page that answers a message posted to its window with "OK" or "FAIL".
void sendEditResponse(bool ok, Poco::Net::HTTPServerResponse& response);

} // namespace Sync
} // namespace Varmel
