#pragma once
#include <string>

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
};

} // namespace FerryTest
