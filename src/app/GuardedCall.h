#pragma once
// The boundary of a step that runs on a thread of its own (a pass of the
// time-control thread, a tick of the remote-management worker, a start-up
// poll): whatever the step throws is logged as the function's name directly
// followed by "Poco Exception caught : ", "Exception caught : " or
// "Unknown Exception caught : " and the exception's text, and goes no further;
// nor does a failure to log that line.
#include <functional>
#include <string>

namespace Poco { class Logger; }

namespace Varmel {
namespace Sync {

// True when the step returned, false when it threw (logged at error priority).
bool guardedCall(Poco::Logger& log, const std::string& function, const std::function<void()>& step);

} // namespace Sync
} // namespace Varmel
