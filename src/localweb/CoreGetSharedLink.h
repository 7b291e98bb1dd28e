#pragma once
// "/getsharedlink": asks the server, with a login of the request's own, for the
// shared link of a local item.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreGetSharedLink : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
