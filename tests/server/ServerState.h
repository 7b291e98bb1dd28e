#pragma once
#include "server/Account.h"
#include "server/VersionSource.h"
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace FerryTest {

// Everything the server knows: accounts with their trees, sessions, the
// version source and the server-wide settings. One mutex guards it all;
// handlers hold it while they read or change state and never while they
// move file contents over the network.
class ServerState
{
public:
    explicit ServerState(const std::string& dataRoot);

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }
    VersionSource& versions() { return m_versions; }
    const std::string& dataRoot() const { return m_dataRoot; }

    // The following need the lock held.
    // Adds the account, or gives an existing one the password; either is
    // kept beside the account's files.
    Account& addAccount(const std::string& name, const std::string& password);
    // Adds the accounts kept in the data folder that are not accounts yet
    // (an account added before keeps its password).
    void addKeptAccounts();
    Account* account(const std::string& name);
    std::vector<std::string> accountNames() const;
    // client: the installation the login named ("remote_client_id"), if any.
    std::string openSession(const std::string& account, const std::string& client = std::string());
    // The account of a session token, or empty.
    std::string sessionAccount(const std::string& token) const;
    // The installation that opened the session, or empty.
    std::string sessionClient(const std::string& token) const;
    void closeSessions(const std::string& account);
    std::string newRid();
    std::string newToken();

    // Server-wide settings (lock held to read or change).
    std::map<std::string, std::string> status;  // base fields of the "status" record
    std::vector<std::string> plugins{"sync", "explorer", "share"};
    bool gzipListings = true;
    bool redirectDownloads = false;
    std::string redirectBase;       // empty: this server's own address
    int asyncRenameRounds = 0;      // "-1" answers before an async rename reports done
    std::string lanRedirect;        // non-empty: "/" answers 302 to it
    std::string customImage;        // body of the login image; empty: 404
    std::map<std::string, std::pair<std::string, std::string>> redirectTokens;  // token -> account, path
    std::map<std::string, int> pendingRenames;  // async rename key -> rounds left
    // Where the pieces of a chunked upload gather: per session (each upload
    // on its own), or by folder and name, as a server whose pieces carry no
    // upload id does (any session's piece at offset 0 starts the file anew).
    enum class PieceGathering { PerSession, ByName };
    PieceGathering pieceGathering = PieceGathering::PerSession;
    // How "getchecksum" answers: the CRC-32 as decimal text, the MD5 as 32
    // lower-case hex digits, or no checksum at all (result 0); and over the
    // range asked (start, length) or, as some servers do, over the whole
    // file whatever the range says.
    enum class ChecksumForm { Crc32, Md5, None };
    enum class ChecksumRange { Honour, Whole };
    ChecksumForm checksumForm = ChecksumForm::Crc32;
    ChecksumRange checksumRange = ChecksumRange::Honour;
    // The words of the flags and the admin request ("crc32", "md5", "none";
    // "honour", "whole"); false for any other.
    static bool checksumFormOf(const std::string& word, ChecksumForm& form);
    static bool checksumRangeOf(const std::string& word, ChecksumRange& range);

    static const char* SESSION_COOKIE;

private:
    std::mutex m_mutex;
    std::string m_dataRoot;
    VersionSource m_versions;
    std::map<std::string, std::unique_ptr<Account>> m_accounts;
    std::map<std::string, std::string> m_sessions;
    std::map<std::string, std::string> m_sessionClients;
    long m_nextRid = 17;
};

} // namespace FerryTest
