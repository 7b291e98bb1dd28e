#pragma once
// What this build of the client says about itself: in the banner, the log
// and the settings record that the server sees.
#include <string>

namespace Varmel {
namespace Sync {

inline const std::string BUILD_VERSION = "21.1.1.5892";
// The day this build was made, in the form of __DATE__ ("Mar  5 2025").
extern const std::string BUILD_DATE;
inline const std::string SYNC_PROTOCOL_VERSION = "2";
// Name under which the client registers for remote management.
inline const std::string CLIENT_DISPLAY_NAME = "Ferry Link";
// Client type reported with the settings record ("3": this console client).
inline const std::string CLIENT_TYPE = "3";

} // namespace Sync
} // namespace Varmel
