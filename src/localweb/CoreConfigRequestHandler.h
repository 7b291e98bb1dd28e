#pragma once
// "/excon": the account and connection settings for a desktop companion, as
// one XML document encrypted (AES-128-CBC, Base64) under a pass phrase of the
// client identifier, a product word and the companion's seed.
#include <string>
#include "core/VariantRow.h"
#include "localweb/CoreRequestHandler.h"

namespace Varmel {
namespace Sync {

// The product word of the pass phrase comes from this client configuration
// field; its default is the word companions have always used.
inline const std::string INTEROP_WORD_KEY = "interopword";
inline const std::string DEFAULT_INTEROP_WORD = "ferrylink";

class CoreConfigRequestHandler : public CoreRequestHandler
{
public:
    using CoreRequestHandler::CoreRequestHandler;
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // The plain document, elements always present and in a fixed order.
    std::string buildDocument(Data::VariantRow& clientConfig);
    // The encrypted answer body for a seed; throws on any failure.
    std::string buildAnswer(const std::string& seed);
};

} // namespace Sync
} // namespace Varmel
