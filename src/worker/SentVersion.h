#pragma once
// A file this client sent in the running cycle, as it was sent: its size and
// time as the upload stamped them, the digest of the bytes the server
// confirmed, and when the server confirmed it (the clock of file times).
// Its echo, the server's version that the next pass brings, is taken for it
// unless something tells the two apart; of one size and second only their
// bytes can, as the server's checksum names them.
#include <memory>
#include <Poco/Types.h>
#include "store/FSSyncRecord.h"
#include "worker/VersionMatch.h"

namespace Varmel {
namespace Sync {

class FSSyncRecord;

struct SentVersion
{
    KnownVersion version;
    Poco::Int64 confirmed = 0;
    // The local file's time as the upload found it right before reading it
    // (a UTC time value, and to the nanosecond; NO_LOCAL_TIME: not known).
    // A save that lands between the scan and the upload is what went up:
    // the file is in step with that, not with what the scan saw.
    Poco::Int64 localModified = 0;
    Poco::Int64 localNs = FSSyncRecord::NO_LOCAL_TIME;
    // The server's version of the file when it was asked for its checksum,
    // with the answer (none: not asked).
    KnownVersion server;

    // How a server version compares with the one sent, with the server's
    // checksum when it was asked of that very version.
    VersionMatch::Verdict against(FSSyncRecord& record) const;
    bool askedOf(FSSyncRecord& record) const;
};

// A SentVersion as the worker keeps it for every file sent in the cycle (a
// first sync keeps thousands): an upload knows the version it sent by its
// size, time and digest alone, and the server's version is there only once
// it was asked of, in a third of the room.
struct KeptSentVersion
{
    Poco::Int64 size = KnownVersion::UNKNOWN;
    Poco::Int64 modified = KnownVersion::UNKNOWN;
    Util::ContentDigest digest;
    Poco::Int64 confirmed = 0;
    Poco::Int64 localModified = 0;
    Poco::Int64 localNs = FSSyncRecord::NO_LOCAL_TIME;
    std::shared_ptr<const KnownVersion> server;

    SentVersion whole() const;
};

} // namespace Sync
} // namespace Varmel
