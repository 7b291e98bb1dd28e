#pragma once
// Path helpers of the offline jobs: moving a path between the job's server
// folder and its local folder, ending separators, short names for status
// texts, and the small list helpers of the local change detection. They work
// on plain text, never touch the file system and keep no state.
//
// Server listings are outside input: a path that does not lie in the job's
// folder, or that walks out of it through "", "." or ".." components or NUL
// bytes, must never become a local path. The translations refuse such paths
// by throwing std::out_of_range; FOCheckRemotePath answers the same question
// without throwing, for passes that skip a bad entry and go on.
#include <string>
#include <vector>

#include "worker/FOOfflineEntry.h"

namespace Varmel {
namespace Sync {

// The path without one ending "/" or, failing that, one ending "\"; a path of
// 0 or 1 character ("/") is returned unchanged.
std::string FORemoveEndingSlash(const std::string& path);

// A folder as the head of the paths below it: no ending separator, and the
// root "/" as the empty text, so that joining "/a" to it gives "/a", not "//a".
std::string FOPathHead(const std::string& folder);

// The server path of a local path inside the job's local folder: the local
// folder is replaced by the server folder; no ending separator. Throws
// std::out_of_range when the path is not the local folder or below it, or
// holds an unusable component below it.
std::string FOTranslateToRemotePath(const std::string& path, const std::string& remoteBase,
                                    const std::string& localBase);

// The local path of a server path inside the job's server folder; the
// mirror image of FOTranslateToRemotePath, refusing the same paths.
std::string FOTranslateToNativePath(const std::string& path, const std::string& remoteBase,
                                    const std::string& localBase);

// True when `path` (one ending separator allowed) is `base` itself or lies
// below it ("base/..."), and every component below the base is a usable name
// (FOIsUsableName). On success `name`, when given, receives the last
// component: the only name a listing entry may be stored or created under.
bool FOCheckRemotePath(const std::string& path, const std::string& base, std::string* name = nullptr);

// True for a name that can be one local path component: not empty, not "."
// or "..", and without "/" or NUL.
bool FOIsUsableName(const std::string& name);

// The folder that holds a "/" path, without an ending separator: "/" for a
// path right below the root, empty for a path without "/".
std::string FOParentPath(const std::string& path);

// `name` when it has fewer than n bytes; otherwise its first n/2 bytes, "..."
// and its last n/2 bytes. Bytes, not characters: a multi-byte character may
// be cut, which only matters for display.
std::string FOTrimName(const std::string& name, int n);

// The name of a file's conflict copy: "Conflict_" and the name for the
// first; from the second on a number goes before the extension (the text
// from the last dot, unless that dot begins the name): "Conflict_a_2.txt".
// A copy name that would pass the file-name limit (FO_NAME_LIMIT bytes)
// is shortened to fit: the name before the extension loses its end (never
// half a UTF-8 character), the extension and the number stay; an extension
// too long to keep is cut with the rest of the name.
std::string FOConflictCopyName(const std::string& name, int number);

// Whether copyName is one of the conflict copy names of name, with any
// number, shortened or not.
bool FOIsConflictCopyOf(const std::string& copyName, const std::string& name);

// Bytes in one file name on the file systems the program runs on.
const std::string::size_type FO_NAME_LIMIT = 255;

// Whether a name is that of the temporary file of an offline download:
// the transfers' prefix (LocalFileReplacer::TEMP_PREFIX), a process number,
// "-", a serial and FO_DOWNLOAD_SUFFIX.
bool FOIsDownloadTemporaryName(const std::string& name);
extern const char* const FO_DOWNLOAD_SUFFIX;

// The names of the files whose conflict copy a name can be: none for a name
// that is no copy name, else the name after "Conflict_" and, when that ends
// in a copy number, the name without it ("Conflict_a_2.txt": "a_2.txt" and
// "a.txt").
std::vector<std::string> FOConflictCopyOriginals(const std::string& copyName);

// Unchanged copies: server and local paths share one form on this platform.
std::string FOconvertToStdPath(const std::string& path);
std::string FOconvertToNativePath(const std::string& path);

// Orders items by full path in byte order, so a folder sorts before
// everything inside it ("/a" < "/a/b" < "/ab").
bool sortNFDirsByShallowFirst(const FOOfflineEntryPtr& a, const FOOfflineEntryPtr& b);

// True when the list holds exactly `name`, byte for byte.
bool fileExists(const std::vector<std::string>& list, const std::string& name);

} // namespace Sync
} // namespace Varmel
