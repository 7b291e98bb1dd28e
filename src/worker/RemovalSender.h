#pragma once
// How a group of removals reaches the server: all of its requests on their
// way at once, each answer filled in by the time the group is waited for.
// The removal pass (RemovalPass) sends through this seam only, so that the
// way the requests travel (copies of the worker's connector, kept
// connections shared with the worker's other requests) can change without it.
#include <string>
#include <vector>

namespace Varmel {
namespace Sync {

class FSSyncRecord;

// One removal of the pass: what goes to the server, and what came back.
struct ServerRemoval
{
    FSSyncRecord* record = nullptr;
    // Its place in the change list, from 0.
    std::size_t index = 0;
    // The sync folder whose look answers for it, and its server path as the
    // looks name paths ("/" between the names, NFC).
    std::string syncFolder;
    std::string path;
    // The request: the server folder it is removed from and its name; and its
    // whole server path ("/" between the names), as the server is asked
    // whether it still holds the item.
    std::string parent;
    std::string name;
    std::string fullPath;
    // A folder goes, and what it holds with it.
    bool folder = false;

    // The answer. Removed: the server said so; then, for a folder, gone: the
    // server holds nothing at its path any more. Not removed: the server's
    // text, and whether it still holds the item.
    bool removed = false;
    bool gone = false;
    bool stillThere = false;
    std::string error;
};

class RemovalSender
{
public:
    virtual ~RemovalSender() = default;
    // Sends every removal of the group and returns while they are on their
    // way. The removals stay the caller's and must outlive wait().
    virtual void start(const std::vector<ServerRemoval*>& group) = 0;
    // Returns once every removal started has its answer. Never throws.
    virtual void wait() = 0;
};

} // namespace Sync
} // namespace Varmel
