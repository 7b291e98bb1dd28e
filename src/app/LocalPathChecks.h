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

// isSingleFolderName for a folder name the server sends under `key`; a name
// that is not one logs "Refusing the server's " + key + ... on the root logger.
bool acceptedFolderName(const std::string& key, const std::string& name);

// An absolute path none of whose parts is "." or "..".
bool isPlainAbsolutePath(const std::string& path);

// The path with repeated "/" folded into one and a trailing "/" dropped.
std::string normalisedPath(const std::string& path);

// Whether an offline folder that remote management pushes may be taken: an
// absolute path strictly below the home folder, none of whose parts below the
// home is hidden (begins with "."), and neither the sync folder nor the data
// folder nor a folder above either of them. The path is checked as written
// and with the links of its existing part resolved. On false, `why` says
// which rule refused it.
bool isPushableOfflineFolder(const std::string& path, const std::string& homePath, const std::string& syncPath,
                             const std::string& dataPath, std::string& why);

// Whether a remote wipe may remove the folder: a plain absolute path that is
// not "/", not the home folder or a folder above it, not the data folder or
// anything in it, and neither the sync folder nor a folder above it. The
// paths are compared as written and with their links resolved (the folder's
// own last part is not followed: the wipe never enters a link).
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
