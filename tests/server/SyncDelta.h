#pragma once
#include "server/SyncStatusSet.h"
#include "server/TreeItem.h"
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace FerryTest {

class AccountTree;

// One answer to a delta request of a sync folder: the records changed since
// the client's status set, oldest change first, tombstones included, cut after
// a page of records when a page size is set.
class SyncDelta
{
public:
    struct Request
    {
        std::string folder;             // normalised server path of the sync folder
        std::string postedText;         // the client's status text as it came
        SyncStatusSet posted;
        // What the client can hold, so that a tombstone goes only to a client
        // that may have the item: ids follow the local path, and any other
        // tombstone would make the client delete what it has at that path,
        // such as a new file it has not uploaded yet. The client holds what
        // was live at heldAt (the posted version of the server's peer, or
        // where a paged run began) and the items sent live in that run.
        long long heldAt = 0;
        const std::set<std::string>* sentLive = nullptr;
        std::size_t pageSize = 0;       // 0: the whole delta in one answer
    };

    static SyncDelta compute(const AccountTree& tree, const std::string& peer, const Request& request);
    // The folder's status set: the newest version of the server's peer at or
    // below the folder; empty for a path without records.
    static std::string folderStatus(const AccountTree& tree, const std::string& folder, const std::string& peer);
    static std::string statusText(const std::string& peer, long long version);

    // The tree's own items: the answer lives no longer than the lock on
    // the tree it was computed under.
    std::vector<const TreeItem*> records;
    std::string localStatus;        // the posted text, byte for byte
    std::string remoteStatus;       // how far this answer brings the client
    std::string fullStatus;         // the folder's status set
    std::string peer;

    bool complete() const { return remoteStatus == fullStatus; }
    // The answer document: a "meta" record with the status fields, then one
    // "record" per item.
    std::string xml() const;
};

} // namespace FerryTest
