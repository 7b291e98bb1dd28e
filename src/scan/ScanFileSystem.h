#pragma once
// The file-system calls of the scan (tree walk, existence checks) and of the
// change monitor behind one small interface, so that tests can make a folder
// unreadable or a status query fail without touching permissions, and one
// injected fault reaches every caller alike.
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

// What the walk needs to know of one entry. For a symbolic link the fields
// describe the link's target, except isLink.
struct ScanFileInfo
{
    bool isDirectory = false;
    bool isLink = false;
    Poco::Int64 size = 0;
    Poco::Timestamp modified;
    unsigned modifiedSubMicros = 0; // the nanoseconds of the time beyond modified's microseconds
    dev_t device = 0;
    ino_t inode = 0;
    // Set by a failed inspect when the entry is a symbolic link that leads
    // nowhere: what it names does not exist (or is a loop of links).
    bool leadsNowhere = false;
};

// One folder opened for the walk: its names, and its entries' status by name.
// The calls mean what ScanFileSystem::list and inspect mean for the folder and
// for the folder's path, "/" and the name.
class ScanFolder
{
public:
    virtual ~ScanFolder();
    virtual bool list(std::vector<std::string>& names, std::string& error) = 0;
    virtual bool inspect(const std::string& name, ScanFileInfo& info, std::string& error) = 0;
};

class ScanFileSystem
{
public:
    virtual ~ScanFileSystem();

    // Every entry name of a folder ("." and ".." left out). False, with a
    // reason, when the folder cannot be listed completely; the names read
    // before the failure are not to be trusted.
    virtual bool list(const std::string& folder, std::vector<std::string>& names, std::string& error) = 0;
    // One status query of the entry (a second one only for a link). False,
    // with a reason, when it fails.
    virtual bool inspect(const std::string& path, ScanFileInfo& info, std::string& error) = 0;
    // Whether an entry (a link's target) is at the path: found false only when
    // the file system says there is none. False, with a reason, when that
    // cannot be told (no search permission on the way, an I/O error).
    virtual bool exists(const std::string& path, bool& found, std::string& error) = 0;

    // A folder for the walk, never null; a failure to open it shows in its
    // list. This one goes through list and inspect of this file system with
    // full paths, so that a file system that changes those two changes the
    // walk alike.
    virtual std::unique_ptr<ScanFolder> openFolder(const std::string& folder);

    // The real file system, shared by every scan.
    static ScanFileSystem& defaultFileSystem();
};

class PosixScanFileSystem : public ScanFileSystem
{
public:
    bool list(const std::string& folder, std::vector<std::string>& names, std::string& error) override;
    bool inspect(const std::string& path, ScanFileInfo& info, std::string& error) override;
    bool exists(const std::string& path, bool& found, std::string& error) override;
    // Inspects an entry relative to its open folder: the kernel resolves the
    // folder's path once per folder instead of once per entry.
    std::unique_ptr<ScanFolder> openFolder(const std::string& folder) override;
};

} // namespace Sync
} // namespace Varmel
