#pragma once
// "/lock" and "/unlock": lock or unlock the server item of a local path with a
// login of the request's own, then drop and renew its overlay state. Success
// and failure reach the user interface; the answer is the command answer.
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

class CoreLockHandler : public CoreRequestHandler
{
public:
    CoreLockHandler(WebServiceContextPtr context, bool unlock)
        : CoreRequestHandler(std::move(context)), m_unlock(unlock)
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    bool m_unlock;
};

} // namespace Sync
} // namespace Varmel
