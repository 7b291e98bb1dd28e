#pragma once
// "Is this version that one?" Every decision of the worker that keeps or
// replaces a text rests on it: whether the server's version is the echo of
// this client's upload, whether a local file already is the server's
// version, whether a removal took this client's own text, whether an older
// conflict copy still is the version it was made of. Asked here, of what is
// at hand of both sides, the strongest first:
// - the server's stamp (update version and peer) names one version;
// - a size or a second that differ tell two versions apart (server times
//   and upload dates carry whole seconds);
// - so does a file written at another moment, to the nanosecond, than the
//   version was written with: it was written again since;
// - and the bytes tell the rest: a file that holds them, a digest of them
//   (of what an upload sent, or the checksum kept with a record), or the
//   server's checksum of its version, read by its shape.
// Two versions that agree by size and second and nothing more may be one,
// or two saves of one size in one second (a one-character edit keeps the
// size): the answer is then that it cannot tell, and each caller decides
// what that means for it, as it does with the outcomes of a server change
// (WaitingChanges).
#include <limits>
#include <string>
#include <Poco/Types.h>
#include "core/ContentDigest.h"

namespace Varmel {
namespace Sync {

class FSSyncRecord;
struct LocalFileState;

// What is known of one version of a file; what is not known stays at its default.
struct KnownVersion
{
    static constexpr Poco::Int64 UNKNOWN = std::numeric_limits<Poco::Int64>::min();

    Poco::Int64 size = UNKNOWN;
    // A UTC time value (100-ns ticks since 1582-10-15); compared by the second.
    Poco::Int64 modified = UNKNOWN;
    // The time, to the nanosecond since 1970, of a file as it was written:
    // found on disk, or given by the client when it placed the version.
    Poco::Int64 writtenNs = UNKNOWN;
    // The server's stamp of the version; no peer: not known.
    Poco::Int64 stampVersion = 0;
    std::string stampPeer;
    // The bytes: a digest of them, a file that holds them, and what the
    // server says of them (its checksum text, in its own form).
    Util::ContentDigest digest;
    std::string file;
    std::string serverChecksum;

    // The version a record names: its size, time and stamp (a tombstone's
    // stamp names its removal, not the version it removed: none then), and,
    // when given, the checksum of its bytes kept with it.
    static KnownVersion ofRecord(FSSyncRecord& record, const std::string& checksum = std::string());
    // The same version as the client places it: dated to the whole second.
    static KnownVersion placed(FSSyncRecord& record);
    // A file on disk as it stands.
    static KnownVersion onDisk(const std::string& path, const LocalFileState& state);

    // Whether the record carries this version's stamp.
    bool sameStamp(FSSyncRecord& record) const;
};

class VersionMatch
{
public:
    using Verdict = Util::ContentDigest::Verdict;

    // Whether a and b are one version. CannotTell when nothing at hand of
    // both tells them apart or names them as one: they agree by size and
    // second (and by time to the nanosecond, where both carry it), and their
    // bytes are not known on both sides in a form both share.
    static Verdict compare(const KnownVersion& a, const KnownVersion& b);

private:
    static Verdict byBytes(const KnownVersion& a, const KnownVersion& b);
    static Verdict sameFiles(const std::string& first, const std::string& second);
};

} // namespace Sync
} // namespace Varmel
