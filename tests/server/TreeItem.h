#pragma once
#include <string>
#include <utility>
#include <vector>

namespace FerryTest {

// One server-side record of an account's tree: a live file or folder, or the
// tombstone a deletion, rename or move leaves behind. Every change stamps the
// record with a new version of the server's peer.
struct TreeItem
{
    std::string id;         // UUID text (see ServerPathMap::idFor)
    std::string path;       // full server path, "/alice/Docs/a.txt"
    std::string name;
    std::string parent;     // server path of the holding folder, "/" at the top
    bool folder = false;
    bool deleted = false;
    long long size = 0;
    long long modified = 0; // seconds since 1970-01-01 UTC
    long long createVersion = 0;
    std::string createPeer;
    long long updateVersion = 0;
    std::string updatePeer;
    bool locked = false;
    int readLock = 0;
    std::string lockedBy;
    std::string lockExpiration;
    // What another client's work leaves on a record: the friendly name of the
    // client that changed it, the server's flags ("SKIP", "READONLY",
    // "NODELETE") and the attribute list ("x," for an executable).
    std::string friendly;
    std::string flags;
    std::string attribs;
    long long deleteVersion = 0;    // the version of the deletion; 0 while live
    // The version of the last recheck of this path. A client whose version
    // is older than it gets the tombstone, as the recheck's answer promised
    // the record again; it outlives a new item at the path, whose removal
    // the client that asked would else never learn.
    long long recheckVersion = 0;
    // Create and end versions of earlier items at the same path, which share
    // this record's id.
    std::vector<std::pair<long long, long long>> earlierLives;

    // True when an item at this path was live at that version, so a client
    // that had synced up to it holds a record of this id.
    bool liveAt(long long version) const
    {
        if (createVersion <= version && (!deleted || version < deleteVersion)) return true;
        for (const auto& life : earlierLives)
            if (life.first <= version && version < life.second) return true;
        return false;
    }
};

} // namespace FerryTest
