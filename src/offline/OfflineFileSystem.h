#pragma once
// What an offline run asks of the local disk besides its database: the walk's
// listings and status queries (the scan's seam), the write probe of the
// in-use test, what stands at a path itself (a link not followed), the
// folders a download needs and the moves that put a download in place.
// Tests wrap it to make a file look locked, vanish mid-run or appear just in
// time.
#include <string>
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

class OfflineFileSystem : public PosixScanFileSystem
{
public:
    // Opens the file for writing without creating or truncating it and closes
    // it again: 0 when that worked, otherwise the errno of the refusal
    // (ENOENT when the file is gone).
    virtual int probeWrite(const std::string& path);

    // Renames from to to only when nothing is at to: false, with the errno
    // value (EEXIST when the name is taken), when nothing was renamed.
    virtual bool renameNoReplace(const std::string& from, const std::string& to, int& error);
    // rename(2), replacing what is at to. False, with the errno value, when
    // nothing was renamed.
    virtual bool replace(const std::string& from, const std::string& to, int& error);

    enum class EntryKind
    {
        Missing,
        Folder,
        File,
        Link,
        Other
    };
    // What is at the path itself, a link not followed (lstat(2)). False,
    // with the errno value, when that cannot be told.
    virtual bool kindOf(const std::string& path, EntryKind& kind, int& error);
    // mkdir(2) with every permission the umask leaves. False, with the errno
    // value (EEXIST when something is there), when no folder was made.
    virtual bool makeFolder(const std::string& path, int& error);

    // The real file system, shared by every run.
    static OfflineFileSystem& defaultFileSystem();
};

} // namespace Sync
} // namespace Varmel
