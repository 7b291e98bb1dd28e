#pragma once
// Versions of a file that this client's own upload made of other bytes than
// it sent, and saw so: a server that gathers the pieces of an upload by the
// file's folder and name took another upload's piece into it, and its
// checksum of the whole file, right after the piece that completed it, named
// other bytes (see FSWorkerStoredUpload.cpp). Such a version is nobody's
// text.
//
// The rule: a version this client made and knows to be nobody's text is
// never taken for another machine's save. It is not downloaded, neither in
// place of the local file nor beside it as a conflict copy; the local file
// stays a change not yet sent, and goes up over it (after the pause of a cut
// upload, see CutUploads). That lasts until the client's upload lands over
// it, or gives way to another version the server holds by then (another
// machine's save, which comes down beside the local file as any crossing
// version does), or until the client stops sending over what the server
// keeps mixing (an upload whose sends the server stored mixed a few times
// in a row: the server's version then comes down beside the file, and the
// user is told).
//
// What tells a server version for the mix, strongest first: a size or a
// second that differ tell another version; of the mix's size and second,
// the server's checksum of it, compared with the one heard of the mix.
// Where that cannot tell (no answer), the version is not taken for the mix:
// a copy kept beside the file costs less than another's text replaced.
//
// Kept in the sync database with the settings, one row per file (its server
// path, the mix's size, second and checksum), so that a stop between two
// sends does not forget it. Safe to use from several
// threads: upload and download jobs ask on their own.
#include <map>
#include <mutex>
#include <string>
#include <Poco/Types.h>
#include "worker/VersionMatch.h"

namespace Varmel {
namespace Sync {

class FSSyncDB;

class MixedVersions
{
public:
    // The CONFIG rows: this key, the server path as the name.
    static const char* const CONFIG_KEY;

    // Reads what was kept; from now on every change is written back (a null
    // database keeps it in memory only).
    void load(FSSyncDB* db);

    // The upload of the file at serverPath was stored as a version of that
    // size and time (a UTC time value) whose checksum, as the server gave
    // it, names other bytes than were sent.
    void stored(const std::string& serverPath, Poco::Int64 size, Poco::Int64 modified, const std::string& checksum);
    // Whether a server version of that size and time may be the mix of the
    // file: it agrees with it by size and second, and its checksum tells.
    bool mayBe(const std::string& serverPath, Poco::Int64 size, Poco::Int64 modified) const;
    // How a server version of the file, with its checksum where the server
    // gave one, compares with the mix. A version the checksum names as the
    // mix is remembered with its stamp, for cameAs.
    VersionMatch::Verdict told(const std::string& serverPath, const KnownVersion& server);
    // Whether a version a delta brings, by its stamp, is one told for the mix.
    bool cameAs(const std::string& serverPath, const KnownVersion& incoming) const;
    // The client's upload landed over the mix, or gave way to another
    // version, or the server no longer holds the mix: it is forgotten.
    void ended(const std::string& serverPath);
    // This client renamed the item at `from` (a file, or a folder with
    // what it holds) to `to` on the server: a mix there went along.
    void renamed(const std::string& from, const std::string& to);

    // The row's value, and back.
    struct Mix
    {
        Poco::Int64 size = 0;
        Poco::Int64 modified = 0;
        std::string checksum;
        // The server version told for it, with the stamp it came with.
        KnownVersion told;
    };
    static std::string text(const Mix& mix);
    static bool read(const std::string& text, Mix& mix);

private:
    static VersionMatch::Verdict compare(const Mix& mix, const KnownVersion& server);

    mutable std::mutex m_mutex;
    FSSyncDB* m_db = nullptr;
    std::map<std::string, Mix> m_mixes;
};

} // namespace Sync
} // namespace Varmel
