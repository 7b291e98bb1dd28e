#pragma once
// "Did another machine write this file since this client sent it?" The echo
// of an upload (the server's version that the next pass brings, agreeing
// with what was sent by size and second) is that upload, or another
// machine's save that landed over it: two saves of one size in one second
// cross so, whatever their date. The server's checksum of the echo tells
// them apart, at one request per file sent; this tells where the delta
// that brought the echo already says it, so that no request is needed:
// - every change on the server stamps its item with a new version of the
//   server's peer, and a delta lists each item changed since the status set
//   the client posted once, at its newest version: a change that a later
//   one to the same item overtook shows only as a version no record carries;
// - a delta whose records carry every version between the status posted and
//   the one it reached, each once, hides no change: each record is the only
//   change its item had since the status posted;
// - the first delta of a folder in a server pass posts the status set the
//   client stored before its last upload pass, so its window holds every
//   upload of that pass: a file sent then whose only change in the window is
//   the echo was written by this client alone.
// Where any of that is absent or odd, it cannot tell, and the checksum is
// asked as before: a status set of several peers, records of another peer
// or of an unreadable version, versions outside the window, repeated, or
// fewer than the window spans (a server whose stamps are clock readings
// leaves gaps between them, and never gives this evidence), a delta in
// pages, any later answer of the folder's pass (its window opens after the
// uploads), a path with more than one record.
// A file the upload made needs no count: a change keeps an item's creation
// stamp and gives it a new update stamp, so an echo whose two stamps are one
// (of one peer) is an item that had a single write, the one that made it.
// This client's upload, confirmed, wrote to it: had another machine written
// before it, the upload would have been a second write, and after it, too.
// That holds on a server whose stamps are clock readings as well, and
// spares the question in a first sync, whatever the files' dates. Where the
// answer holds another record of the path (an item removed and made anew)
// or is handed out in pages, it cannot tell either.
//
// Server paths are keyed as the worker keys what it sent ("/" between the
// names). Used by the worker thread only.
#include <map>
#include <set>
#include <string>
#include <vector>
#include <Poco/Types.h>
#include "core/DataSyncRecord.h"
#include "core/RecordList.h"

namespace Varmel {
namespace Sync {

class LoneWriter
{
public:
    // A sync folder's first delta of a server pass is next.
    void folderPassStarts();
    // A delta answer of the folder begins: posted is the status set text the
    // request carried; sent, the files this client sent since it stored
    // that status set (nothing is gathered without any).
    void answerStarts(const std::string& posted, const std::set<std::string>& sent);
    // Each record of the answer as the server sent it, also one the client
    // then leaves out.
    void record(const Record& fields);
    // The answer was read whole and accepted, with these status fields as
    // the server sent them.
    void answerEnds(const std::string& remoteStatus, const std::string& fullStatus, const std::string& remotePeer);

    // Whether the last accepted answer shows that the server's version at
    // path is the only change made to it since the status set posted, and
    // that it hid no other.
    bool onlyChangeSincePosted(const std::string& path) const;
    // Whether the server's version at path, echo, is an item made by the one
    // write it had, and the last accepted answer holds no other record of path.
    bool madeByItsOnlyWrite(const std::string& path, const DataSync::DataSyncRecord& echo) const;

private:
    void giveUp();
    // The answer's record count of a file sent (0: none, or not counted).
    int recordsOf(const std::string& path) const;

    int m_answers = 0;
    // Gathering for the answer under way; told once it was read whole.
    bool m_gathering = false;
    bool m_told = false;
    std::string m_peer;
    Poco::Int64 m_from = 0;
    std::vector<Poco::Int64> m_versions;
    // The records of each file sent, by path, in the first answer of the
    // folder's pass; whole once it was read whole and not in pages.
    std::map<std::string, int> m_sent;
    bool m_counting = false;
    bool m_counted = false;
};

} // namespace Sync
} // namespace Varmel
