#pragma once
// One program per data folder: two programs on one data folder would share
// the databases, the download cache and the log and race on every download.
// The lock is an exclusive flock on the file "syncclient.lock" in the data
// folder, held for the life of this object; the kernel releases it when the
// process ends in any way, so a program that was killed leaves no stale lock.
#include <string>

namespace Varmel {
namespace Sync {

class DataFolderLock
{
public:
    static const char* const FILE_NAME;

    // Tries the lock once, without waiting.
    explicit DataFolderLock(const std::string& dataPath);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // True when this object holds the lock.
    bool held() const { return m_fd >= 0; }
    // Why the lock is not held: another program holds it (busy), or the
    // file could not be opened (the reason).
    bool busy() const { return m_busy; }
    const std::string& failure() const { return m_failure; }
    // Releases the lock now (the file stays).
    void release();

private:
    int m_fd = -1;
    bool m_busy = false;
    std::string m_failure;
};

// The outermost folder on the way to `path` that does not exist yet, `path`
// itself when only it is missing; empty when it exists.
std::string firstMissingFolder(const std::string& path);

// Removes `path` and its parents up to and including `top` as long as each is
// an empty folder; a folder that holds anything stops the walk.
void removeEmptyFolders(const std::string& path, const std::string& top);

} // namespace Sync
} // namespace Varmel
