#pragma once
// "/getsharelink": hands the server path of a local item to the user
// interface, which asks for the share link itself; the answer carries no URL.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreGetShareLink : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
