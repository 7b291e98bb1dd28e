/*
 * Derives a plain display name from a node name, and decides whether a stored and a new address
 * mean the same server. The two jobs share no state: each works from its arguments alone, apart
 * from the random numbers in a fallback name.
 */
#include "app/ClientIdentity.h"

#include <Poco/Random.h>

#include "core/HostNames.h"
#include "core/Util.h"

namespace Varmel {
namespace Sync {

namespace {

bool isAsciiAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string withoutScheme(const std::string& url)
{
    // The match is on lower-case text at the very start, and at most one scheme is removed.
    for (const char* scheme : {"http://", "https://"})
    {
        const std::string prefix(scheme);
        if (url.compare(0, prefix.size(), prefix) == 0)
            return url.substr(prefix.size());
    }
    return url;
}

} // namespace

std::string makeFriendlyName(const std::string& nodeName)
{
    std::string name;
    for (char c : nodeName)
        if (isAsciiAlnum(c))
            name += c;
    if (!name.empty())
        return name;
    Poco::Random random(256);
    random.seed();
    // The mask keeps the index within 0 to 15, one for each fallback name: 35 & 15, for example,
    // picks entry 3.
    name = gMyHostNames[random.next() & 15];
    for (int i = 0; i < 3; ++i)
        name += std::to_string(random.next());
    return name;
}

bool sameServer(const std::string& storedUrl, const std::string& newUrl)
{
    // A user part is never sent, and an address is stored without one.
    const std::string stored = Util::addressWithoutUser(storedUrl);
    const std::string now = Util::addressWithoutUser(newUrl);
    return stored == now || withoutScheme(stored) == withoutScheme(now);
}

} // namespace Sync
} // namespace Varmel
