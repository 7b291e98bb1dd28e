#pragma once
// What the client learnt of the server's checksum ("getchecksum"), kept per
// server account in the sync database, so that a restart starts from it.
//
// The rule: a checksum that names other bytes than the client sent tells
// that the server holds other bytes only where the server reckons as the
// client does; an answer that matches tells so whatever else is known. What
// is weighed:
// - the form: the newest form of an answer the client can read (a CRC-32 in
//   decimal, an MD5 in hex). An answer in another form teaches nothing; a
//   server that changes its form is followed, and its reckoning is learnt
//   again from answers in the new one;
// - the reckoning in that form: as the client's, once one of its answers
//   named bytes the client knows (the echo of an upload, a local file that
//   already is the server's version, a whole upload sent in pieces, a file
//   fetched to tell); another, once a file fetched right after an answer
//   held other bytes than that answer named while the answer stayed the
//   same (such a server is taken at its word: no answer of it ever
//   matched); not known before either.
// Safe to use from any thread: transfer jobs hear answers on their own.
#include <mutex>
#include <string>
#include "core/ContentDigest.h"

namespace Varmel {
namespace Sync {

class FSSyncDB;

class ServerChecksum
{
public:
    using Form = Util::ContentDigest::Form;
    enum class Reckoning
    {
        Unknown,
        AsTheClient,
        Otherwise
    };

    // The CONFIG rows: this key, the account (server address and profile)
    // as the name, and what was learnt as the value.
    static const char* const CONFIG_KEY;
    static std::string accountOf(const std::string& url, const std::string& profile);

    // Reads what was learnt of the account's server; from now on every
    // change is written back (a null database keeps it in memory only).
    void load(FSSyncDB* db, const std::string& account);

    // An answer the server gave: its form, when the client can read it,
    // becomes the server's. True for the first answer of this run the client
    // cannot read (to be told once).
    bool heard(const std::string& answer);
    // An answer that named bytes the client knows: the server reckons as the
    // client does, in the answer's form.
    void matched(const std::string& answer);
    // An answer that named other bytes than the server's file held when it
    // was fetched right after, the answer staying the same: the server
    // reckons otherwise, unless one of its answers in that form matched.
    // True when that is learnt now.
    bool missed(const std::string& answer);
    // How the server reckons in the form of this answer.
    Reckoning reckoning(const std::string& answer) const;
    // True the first time in this run: that a server reckoning otherwise
    // had an upload taken at its word is told once.
    bool firstTakenAtItsWord();

    Form form() const;
    // The value as stored ("md5 client", "crc32 unknown", ...), and back.
    static std::string text(Form form, Reckoning reckoning);
    static bool read(const std::string& text, Form& form, Reckoning& reckoning);

private:
    // Lock held.
    void learn(Form form, Reckoning reckoning);

    mutable std::mutex m_mutex;
    FSSyncDB* m_db = nullptr;
    std::string m_account;
    Form m_form = Form::Unknown;
    Reckoning m_reckoning = Reckoning::Unknown;
    bool m_unreadableTold = false;
    bool m_takenAtItsWordTold = false;
};

} // namespace Sync
} // namespace Varmel
