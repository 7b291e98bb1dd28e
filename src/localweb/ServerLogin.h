#pragma once
// A login of the caller's own for one piece of work (a request of the local
// web service, one upload of the web-edit worker): nothing of it outlives the
// connector it returns.
#include <string>
#include "connector/QSConnector.h"
#include "core/RecordList.h"

namespace Varmel {
namespace Sync {

class ServerLogin
{
public:
    enum class Failure
    {
        None,
        NoConnector, // no connector could be made (single sign-on without cookies, ...)
        Refused,     // second factor wanted, credentials or device code refused
        TimedOut,    // the device authorisation session timed out
        Other
    };

    ServerLogin() = delete;

    // Logs in from the settings record without asking for a second factor.
    // A refused login is logged as refusedText on "root" and posted as event
    // 7, a timed-out device session logged and posted as event 8; the caller
    // reports the other failures its own way. Empty unless logged in.
    static Quellstor::QSConnectorPtr login(const RecordList& settings, const std::string& refusedText,
                                           Failure& failure);
};

} // namespace Sync
} // namespace Varmel
