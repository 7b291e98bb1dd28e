/*
 * Works out which records of a folder a sync client still needs and writes them as the answer
 * document. compute() takes the tree's changes since the posted version, drops tombstones the
 * client has no use for, and cuts the rest to a page. Its remote status then tells how far the
 * client has come, and xml() must run while the tree is still locked.
 */
#include "server/SyncDelta.h"
#include "server/AccountTree.h"
#include "server/RecordFields.h"
#include "server/XmlAnswer.h"
#include <algorithm>

namespace FerryTest {

std::string SyncDelta::statusText(const std::string& peer, long long version)
{
    // Peer "p" at version 12 gives "p,12;"; version 0 or less gives an empty text.
    return version > 0 ? peer + "," + std::to_string(version) + ";" : std::string();
}

std::string SyncDelta::folderStatus(const AccountTree& tree, const std::string& folder, const std::string& peer)
{
    return statusText(peer, tree.folderVersion(folder));
}

SyncDelta SyncDelta::compute(const AccountTree& tree, const std::string& peer, const Request& request)
{
    SyncDelta delta;
    delta.peer = peer;
    delta.localStatus = request.postedText;
    delta.fullStatus = folderStatus(tree, request.folder, peer);
    long long since = std::max(0LL, request.posted.version(peer));
    delta.records = tree.changedSince(request.folder, since);
    // An item created at version 5 and deleted at 9 is dropped for a client with heldAt 3, unless
    // a recheck came after 3 or this run sent it live. Filtering comes before the cut, so dropped
    // records take no room on a page.
    delta.records.erase(std::remove_if(delta.records.begin(), delta.records.end(),
                                       [&request](const TreeItem* item) {
                                           return item->deleted && !item->liveAt(request.heldAt) &&
                                                  item->recheckVersion <= request.heldAt &&
                                                  !(request.sentLive && request.sentLive->count(item->path));
                                       }),
                        delta.records.end());
    // With a page size of 2 and changes at versions 4, 6 and 9, the answer stops at "p,6;" and the
    // next request goes on from there. Exactly 2 records are not cut, so the answer counts as
    // complete.
    if (request.pageSize > 0 && delta.records.size() > request.pageSize)
    {
        delta.records.resize(request.pageSize);
        delta.remoteStatus = statusText(peer, delta.records.back()->updateVersion);
    }
    else
        delta.remoteStatus = delta.fullStatus;
    return delta;
}

std::string SyncDelta::xml() const
{
    XmlAnswer answer("syncdelta");
    answer.meta({{"status", "SERVEROK"},
                 {"localstatus", localStatus},
                 {"remotestatus", remoteStatus},
                 {"remotefullstatusset", fullStatus},
                 {"remotepeer", peer},
                 {"numrecords", std::to_string(records.size())},
                 {"syncprotocolversion", "2"}});
    // A record takes about 450 bytes; room for all at once spares the copies
    // of a growing megabyte.
    answer.reserve(records.size() * 512);
    for (const TreeItem* item : records) RecordFields::writeSyncRecord(answer, *item);
    return answer.str();
}

} // namespace FerryTest
