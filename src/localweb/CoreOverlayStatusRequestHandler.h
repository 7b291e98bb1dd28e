#pragma once
// "/getoverlaystatus": the overlay state word of one local path, served from
// the status cache for a while after it was computed.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreOverlayStatusRequestHandler : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
