#pragma once
// The file-system calls that decide whether a downloaded file can be renamed
// into place instead of copied, and the one that removes what the server
// deleted, behind an interface so that tests can make the cache look like
// another file system or make the rename or the removal fail.
#include <string>
#include <sys/types.h>

namespace Varmel {
namespace Sync {

class ReplaceFileSystem
{
public:
    virtual ~ReplaceFileSystem();

    // The device of the file system that holds path (stat's st_dev). False,
    // with the errno value, when it cannot be read.
    virtual bool device(const std::string& path, dev_t& device, int& error);
    // rename(2). False, with the errno value, when nothing was renamed.
    virtual bool rename(const std::string& from, const std::string& to, int& error);
    // unlink(2), or rmdir(2) for an empty folder. False, with the errno
    // value, when nothing was removed.
    virtual bool remove(const std::string& path, bool folder, int& error);

    // The real file system.
    static ReplaceFileSystem& system();
};

} // namespace Sync
} // namespace Varmel
