#pragma once
// Maps each request of the local web service to its handler: the guard first,
// then the first route whose prefix the raw target begins with (byte for
// byte, query included, any method). "/" and unknown targets are not found.
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include "localweb/WebServiceContext.h"

namespace Varmel {
namespace Sync {

class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit RequestHandlerFactory(WebServiceContextPtr context) : m_context(std::move(context)) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    std::string serverOrigin() const;

    WebServiceContextPtr m_context;
};

} // namespace Sync
} // namespace Varmel
