#pragma once
// How the worker's passes describe the exception that ended them.
#include <string>

namespace Varmel {
namespace Sync {

// The text that follows a pass's function name in its log line, for the
// exception being handled: "Poco Exception caught : " with the display text
// and the message, "Exception caught : " with the program's own message, or
// "Unknown Exception caught : ". Call it only inside a catch block.
std::string caughtExceptionText();

} // namespace Sync
} // namespace Varmel
