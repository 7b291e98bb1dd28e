#pragma once
// "/status": where the sync folder is.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreStatusRequestHandler : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
