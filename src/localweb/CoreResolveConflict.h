#pragma once
// "/resolveconflict": hands a conflicting local item to the user interface and
// drops its cached overlay state.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreResolveConflict : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
