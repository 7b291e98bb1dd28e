#pragma once
// Conflict copies are named after their file with "(Conflict_" and the server
// version's time before the extension.
#include <string>

namespace Varmel {
namespace Sync {

// True when the path's last component contains "(Conflict_"; false on any failure.
bool checkForConflictFast(const std::string& path);
// True when the file's folder holds a conflict copy of it (same base name
// followed by "(Conflict_", same extension); false on any failure.
bool checkForConflict(const std::string& path);

} // namespace Sync
} // namespace Varmel
