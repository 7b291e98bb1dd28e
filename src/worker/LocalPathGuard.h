#pragma once
// Keeps the server's names from steering the worker's writes and deletions
// out of the folders they belong to. Every server record is checked before
// anything touches the disk, and every local path the worker writes, moves or
// deletes is checked to lie below the sync root or the download cache, links
// on the way resolved.
#include <string>
#include "core/RecordList.h"

namespace Varmel {
namespace Sync {

class LocalPathGuard
{
public:
    LocalPathGuard() = delete;

    // Whether one record of a delta answer names one item at or below the
    // sync folder: a non-empty name and path components that are neither "."
    // nor "..", with no NUL and no backslash; the name equal to the path's
    // last component and the parent equal to the path's folder. A record the
    // server excludes ("SKIP") may come without paths. why names the fault.
    static bool isSafeDeltaRecord(const Record& fields, const std::string& syncFolder, std::string& why);

    // Whether path lies below root: the text after root and "/" is a relative
    // path without empty, "." or ".." components, and the deepest folder on
    // the way that exists still lies within root once links are resolved. The
    // last component itself is not followed: the worker replaces, renames or
    // unlinks it, and none of that goes through a link.
    static bool isInside(const std::string& root, const std::string& path);
};

} // namespace Sync
} // namespace Varmel
