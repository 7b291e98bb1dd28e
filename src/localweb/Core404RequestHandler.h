#pragma once
// Answers every target that no route serves (and "/" itself) as not found.
#include <Poco/Net/HTTPRequestHandler.h>

namespace Varmel {
namespace Sync {

class Core404RequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Sync
} // namespace Varmel
