#pragma once
#include <string>

namespace Varmel {
namespace Misc {

// Databases hold account settings, so a database file is created readable
// by its owner only (mode 0600). Creates `path` when it does not exist and
// is no link; true when this call created it.
bool createPrivateFile(const std::string& path);

} // namespace Misc
} // namespace Varmel
