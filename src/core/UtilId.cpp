#include "core/Util.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Mutex.h>
#include <Poco/SHA1Engine.h>
#include <Poco/UUIDGenerator.h>

namespace Varmel {

static Poco::Mutex gUUIDGenMutex;
static Poco::UUID gLastUUID;

namespace Util {

Poco::UUID createUUIDFromString(const std::string& text)
{
    Poco::MD5Engine md5;
    md5.update(text);
    const Poco::DigestEngine::Digest& digest = md5.digest();
    Poco::UUID id;
    id.copyFrom(reinterpret_cast<const char*>(digest.data()));
    return id;
}

Poco::UUID generateUUID()
{
    Poco::Mutex::ScopedLock lock(gUUIDGenMutex);
    Poco::UUID id;
    do
    {
        Poco::UUIDGenerator generator;
        id = generator.createOne();
    } while (id == gLastUUID);
    gLastUUID = id;
    return id;
}

std::string getSHA1Hash(const std::string& text)
{
    Poco::SHA1Engine sha1;
    sha1.update(text);
    return Poco::DigestEngine::digestToHex(sha1.digest());
}

} // namespace Util
} // namespace Varmel
