#pragma once
// Who this client is to the server, and whether an address names the server
// the stored account belongs to.
#include <string>

namespace Varmel {
namespace Sync {

// The display name for a node name: its ASCII letters and digits in order;
// when none are left, one of the sixteen fallback names picked at random
// followed by three random decimal numbers.
std::string makeFriendlyName(const std::string& nodeName);

// True when both addresses name the same server: equal texts without their
// user parts, or equal once a leading "http://" or "https://" is removed
// from each too. Another host, port or path is another server.
bool sameServer(const std::string& storedUrl, const std::string& newUrl);

} // namespace Sync
} // namespace Varmel
