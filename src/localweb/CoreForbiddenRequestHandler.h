#pragma once
// Answers a request that the guard refused, before any route sees it.
#include <Poco/Net/HTTPRequestHandler.h>

namespace Varmel {
namespace Sync {

class CoreForbiddenRequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
