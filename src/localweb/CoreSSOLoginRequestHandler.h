#pragma once
// "/ssologin": hands a single-sign-on cookie from the browser to the user
// interface. The answer never repeats the cookie.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreSSOLoginRequestHandler : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
