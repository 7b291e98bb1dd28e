#pragma once
// What an offline run asks of the local disk besides its database: the walk's
// listings and status queries (the scan's seam), the write probe of the
// in-use test and the move that puts a conflict copy in place. Tests wrap it
// to make a file look locked, vanish mid-run or appear just in time.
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

    // The real file system, shared by every run.
    static OfflineFileSystem& defaultFileSystem();
};

} // namespace Sync
} // namespace Varmel
