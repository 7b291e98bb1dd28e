#include "localweb/ServerLogin.h"
#include <Poco/Logger.h>
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

Quellstor::QSConnectorPtr ServerLogin::login(const RecordList& settings, const std::string& refusedText,
                                             Failure& failure)
{
    bool loggedIn = false;
    Quellstor::QSConnectorPtr connector = Quellstor::initializeConnectionToServer(settings, loggedIn, true);
    failure = Failure::None;
    if (connector && loggedIn)
        return connector;
    Poco::Logger& root = Poco::Logger::get("root");
    if (!connector)
    {
        failure = Failure::NoConnector;
    }
    else if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
             connector->isDevAuthInvalidCode())
    {
        failure = Failure::Refused;
        root.error(refusedText);
        uiPostEvent(7, "", 0, false);
    }
    else if (connector->isDevAuthSessionTimeout())
    {
        failure = Failure::TimedOut;
        root.error("Device Auth Code Session Timeout");
        uiPostEvent(8, "", 0, false);
    }
    else
    {
        failure = Failure::Other;
    }
    return Quellstor::QSConnectorPtr();
}

} // namespace Sync
} // namespace Varmel
