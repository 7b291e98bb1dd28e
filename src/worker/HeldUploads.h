#pragma once
// Files whose upload the look right before it kept back, because the server
// described a version of the file that this client has not seen.
//
// Normally the next server pass brings that version: it lands beside the
// local file, and the file goes up after it. A server whose answers about a
// file disagree (the look describes a version that its list of changes never
// brings) would keep the file back at every cycle, and nothing would say so.
// So a pass after which a held file still has the version it was held over
// asks the server to send the file's record again; if the look still
// describes the same other version once a later pass could have brought that
// record, the user is told, once per file until it goes up or another
// version of it comes down.
//
// Holds are made on job threads (the look runs there) and swept by the
// worker thread.
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <Poco/Mutex.h>
#include <Poco/Types.h>
#include <Poco/UUID.h>

namespace Varmel {
namespace Sync {

class HeldUploads
{
public:
    struct Hold
    {
        // The file's record, to read what the client holds of it.
        Poco::UUID id;
        // The version the client last had (none when not known) and the one
        // the look described, as text.
        bool baseKnown = false;
        Poco::Int64 baseSize = 0;
        Poco::Int64 baseModified = 0;
        std::string seen;
        // The server was asked to send the record again, and how many passes
        // ended since.
        bool rechecked = false;
        int passesSinceRecheck = 0;
        bool told = false;
    };

    // Whether the user hears of a hold.
    enum class Telling
    {
        NotYet, // held afresh, or the server may still send the version
        Now,    // the server's answers still disagree after it was asked again
        Already // told before, and still held over the same version
    };
    // The look kept the file at the server path back over the version in
    // hold (its own fields are set here).
    Telling kept(const std::string& serverPath, const Hold& hold);
    // The file went up: it is held no longer.
    void sent(const std::string& serverPath);
    // Whether the file is held and the server was asked to send its record
    // again; held then describes the hold.
    bool rechecked(const std::string& serverPath, Hold& held) const;
    // A server pass ended. A file for which anotherVersion says that the
    // client holds another version than the one it was held over now is held
    // no longer (it came down). The server paths of the others that were not
    // asked for yet are returned, to be asked for again.
    std::vector<std::string> passEnded(const std::function<bool(const Hold&)>& anotherVersion);

private:
    mutable Poco::Mutex m_mutex;
    std::map<std::string, Hold> m_holds;
};

} // namespace Sync
} // namespace Varmel
