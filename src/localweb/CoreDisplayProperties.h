#pragma once
// "/properties": hands the server path of a local item to the user interface
// for its properties window.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreDisplayProperties : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
