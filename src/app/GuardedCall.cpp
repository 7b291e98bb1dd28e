/*
 * Runs a step and reduces its outcome to a bool: an exception ends here as one error line and a
 * false result, so the caller learns only whether the step returned.
 */
#include "app/GuardedCall.h"

#include <exception>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "core/Exception.h"
#include "core/Quietly.h"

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
        // Poco::Exception derives from std::exception, so this handler must stand before that one
        // for displayText to reach the log.
        Util::quietly([&] { log.error(function + "Poco Exception caught : " + e.displayText()); });
    }
    catch (const Varmel::Exception& e)
    {
        Util::quietly([&] { log.error(function + "Exception caught : " + e.message()); });
    }
    catch (const std::exception& e)
    {
        Util::quietly([&] { log.error(function + "Exception caught : " + e.what()); });
    }
    catch (...)
    {
        Util::quietly([&] { log.error(function + "Unknown Exception caught : "); });
    }
    return false;
}

} // namespace Sync
} // namespace Varmel
