#pragma once
// The file-system calls that decide whether a downloaded file can be renamed
// into place instead of copied, the ones that put a file or a folder into a
// folder of the sync root, the one that removes what the server deleted, and
// the open that tells whether a file can be read for its upload, behind an
// interface so that tests can make the cache look like another file system,
// make the rename, the removal or the read fail (whatever rights the tests
// run with), or refuse a folder.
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
    // rename(2) with the flag that refuses a taken name (renameat2,
    // RENAME_NOREPLACE). False, with the errno value, when nothing was
    // renamed; EINVAL (or ENOSYS, ENOTSUP) where the file system or the
    // kernel does not know the flag.
    virtual bool renameExclusive(const std::string& from, const std::string& to, int& error);
    // link(2). False, with the errno value, when no link was made.
    virtual bool link(const std::string& from, const std::string& to, int& error);
    // unlink(2), or rmdir(2) for an empty folder. False, with the errno
    // value, when nothing was removed.
    virtual bool remove(const std::string& path, bool folder, int& error);
    // open(2) of a new file (flags take O_CREAT | O_EXCL): its descriptor,
    // or -1 with the errno value.
    virtual int createFile(const std::string& path, int flags, mode_t mode, int& error);
    // mkdir(2) with every permission the umask leaves. False, with the errno
    // value, when no folder was made (EEXIST when something is there).
    virtual bool makeFolder(const std::string& path, int& error);
    // Whether the file opens for reading, as its upload opens it. False,
    // with the errno value, when it does not.
    virtual bool openForReading(const std::string& path, int& error);

    // The real file system.
    static ReplaceFileSystem& system();
};

} // namespace Sync
} // namespace Varmel
