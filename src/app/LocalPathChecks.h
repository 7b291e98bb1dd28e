#pragma once
// Checks on local paths that arrive from the server (pushed offline folders,
// the network-folder and team-folder names) before anything is created or
// removed there.
#include <string>

namespace Varmel {
namespace Sync {

// A name that stands for exactly one folder: not empty, without "/" or "\",
// and neither "." nor "..".
bool isSingleFolderName(const std::string& name);

// An absolute path none of whose parts is "." or "..".
bool isPlainAbsolutePath(const std::string& path);

// Whether a remote wipe may remove the folder: a plain absolute path that is
// not "/", not the home folder or a folder above it, not the data folder or
// anything in it, and neither the sync folder nor a folder above it. The
// paths are compared as written and with their links resolved (the folder's
// own last part is not followed: a link there is removed, not its target).
bool isWipeableFolder(const std::string& path, const std::string& syncPath, const std::string& dataPath,
                      const std::string& homePath);

} // namespace Sync
} // namespace Varmel
