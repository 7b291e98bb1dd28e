#include "app/GuardedCall.h"

#include <exception>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "core/Exception.h"

namespace Varmel {
namespace Sync {

bool guardedCall(Poco::Logger& log, const std::string& function, const std::function<void()>& step)
{
    try
    {
        step();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        log.error(function + "Poco Exception caught : " + e.displayText());
    }
    catch (const Varmel::Exception& e)
    {
        log.error(function + "Exception caught : " + e.message());
    }
    catch (const std::exception& e)
    {
        log.error(function + "Exception caught : " + e.what());
    }
    catch (...)
    {
        log.error(function + "Unknown Exception caught : ");
    }
    return false;
}

} // namespace Sync
} // namespace Varmel
