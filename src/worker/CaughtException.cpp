/*
 * Turns the exception being handled into log text by throwing it again and sorting it by type;
 * with none being handled, the bare rethrow would end the program.
 */
#include "worker/CaughtException.h"

#include <Poco/Exception.h>
#include "core/Exception.h"

namespace Varmel {
namespace Sync {

std::string caughtExceptionText()
{
    try
    {
        throw;
    }
    catch (const Poco::Exception& e)
    {
        return "Poco Exception caught : " + e.displayText() + " " + e.message();
    }
    catch (const Varmel::Exception& e)
    {
        return "Exception caught : " + e.message();
    }
    catch (...)
    {
        return "Unknown Exception caught : ";
    }
}

} // namespace Sync
} // namespace Varmel
