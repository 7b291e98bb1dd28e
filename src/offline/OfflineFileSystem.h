#pragma once
// What an offline run asks of the local disk besides its database: the walk's
// listings and status queries (the scan's seam) and the write probe of the
// in-use test. Tests wrap it to make a file look locked or vanish mid-run.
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

    // The real file system, shared by every run.
    static OfflineFileSystem& defaultFileSystem();
};

} // namespace Sync
} // namespace Varmel
