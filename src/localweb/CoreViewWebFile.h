#pragma once
// "/viewwebfile": opens the server's web interface at the folder of a local item.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreViewWebFile : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
