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

// The absolute path as the file system will reach it: repeated "/" folded,
// "." and ".." taken out and every link along the part that exists resolved;
// the part below it, not made yet, is kept as written. Empty for a path that
// is not absolute.
std::string reachedPath(const std::string& path);

// True when the two folders are one, or one lies within the other, as the
// file system reaches them; also true when either is not an absolute path.
bool foldersNest(const std::string& a, const std::string& b);

} // namespace Sync
} // namespace Varmel
