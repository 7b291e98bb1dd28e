#pragma once
#include "server/Account.h"
#include "server/Fault.h"
#include "server/FaultInjector.h"
#include "server/HandlerRegistry.h"
#include "server/RequestRecorder.h"
#include "server/ServerContext.h"
#include "server/ServerState.h"
#include "server/TreeItem.h"
#include <Poco/Event.h>
#include <memory>
#include <string>
#include <vector>

namespace Poco { class ThreadPool; namespace Net { class HTTPServer; } }

namespace FerryTest {

class SessionEndpoints;
class AdminEndpoints;
class BackupEndpoints;
class SyncEndpoints;
class RmcEndpoints;
class TestCertificates;
class TreeEndpoints;
class TransferEndpoints;
class ShareEndpoints;
class SearchEndpoints;
class MetadataEndpoints;
class MailEndpoints;
class VersionEndpoints;

// A file server on 127.0.0.1 that speaks the client's API with real state:
// accounts, sessions, one file tree per account (contents on disk), version
// stamps and tombstones for every change, remote-management queues. Tests
// drive it through the calls below; every request is recorded, and faults can
// be injected per path.
class TestServer
{
public:
    struct Options
    {
        std::string dataDir;        // empty: a temporary folder removed at the end
        unsigned short port = 0;    // 0: an ephemeral port
        int maxThreads = 32;
        // How long a kept-alive connection may stay idle before the server closes it.
        long keepAliveMs = 30000;
    };

    TestServer();
    explicit TestServer(const Options& options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    unsigned short port() const { return m_port; }
    std::string url() const;            // "http://127.0.0.1:<port>"
    const std::string& dataDir() const { return m_dataDir; }

    // The TLS twin: same state and endpoints over HTTPS, with a server
    // certificate issued at start by a throw-away CA. caFile() is that CA's
    // certificate in PEM, the file a client uses as its "clientca.pem". The
    // certificate names 127.0.0.1 and localhost, or only certifiedHost when
    // that is given (a server presenting another host's certificate).
    bool startHttps(unsigned short port = 0, const std::string& certifiedHost = std::string());
    unsigned short httpsPort() const { return m_httpsPort; }
    std::string httpsUrl() const;
    std::string caFile() const;
    // Copies the CA certificate to path (e.g. a client folder's "clientca.pem").
    bool writeCaFile(const std::string& path) const;

    void stop();

    ServerState& state() { return m_state; }
    HandlerRegistry& handlers() { return m_handlers; }
    RequestRecorder& recorder() { return m_recorder; }
    FaultInjector& faults() { return m_faults; }
    // The sync protocol's settings and what its clients asked for.
    SyncEndpoints& sync() { return *m_sync; }
    // The backup records posted by offline backup runs.
    BackupEndpoints& backup() { return *m_backup; }
    void addFault(const Fault& fault) { m_faults.add(fault); }

    // Opens "/admin/" to requests that carry this token (see AdminEndpoints).
    void enableAdmin(const std::string& token);
    // Adds the accounts an earlier server kept in the data folder (each
    // account is kept there when it is added or its password changes; one
    // added before this call keeps its own password), then adopts the files
    // already on disk below every account's folder, with the versions
    // saveRecords kept for those unchanged since.
    void loadFromDisk();
    // Keeps every account's records (versions, tombstones) in its folder, for
    // a server started again on the same data folder. False, with a reason,
    // when one could not be written.
    bool saveRecords(std::string& err);

    // Accounts.
    void addAccount(const std::string& name, const std::string& password);
    // Runs f on the account under the state lock; false for an unknown account.
    template <class F> bool withAccount(const std::string& name, F f)
    {
        auto lock = m_state.lock();
        Account* account = m_state.account(name);
        if (!account) return false;
        f(*account);
        return true;
    }
    // A device authorisation code the login accepts (valid) or answers with
    // "timed out" (not valid).
    std::string issueDeviceCode(const std::string& account, bool valid = true);
    void setTwoFactor(const std::string& account, const std::string& code);
    void expireSessions(const std::string& account);
    void setStatusField(const std::string& key, const std::string& value);
    // The account's network-folder and team-folder names and its team-folder
    // account, as its status record reports them and its record ids use them.
    void setFolderNames(const std::string& account, const std::string& networkFolderName,
                        const std::string& teamFolderName, const std::string& teamFolderAccount);
    // Only the team-folder account: "/SHARED/<teamAccount>" becomes the team
    // folder that the sync folder list names; empty: no team folder.
    void setTeamFolderAccount(const std::string& account, const std::string& teamAccount);

    // The tree, changed behind the client's back. Paths are server paths.
    // modified: seconds since 1970; -1 takes the server clock.
    bool putFile(const std::string& account, const std::string& path, const std::string& content,
                 long long modified = -1);
    bool makeFolder(const std::string& account, const std::string& path);
    bool removeItem(const std::string& account, const std::string& path);
    bool moveItem(const std::string& account, const std::string& from, const std::string& to);
    bool readFile(const std::string& account, const std::string& path, std::string& content);
    bool item(const std::string& account, const std::string& path, TreeItem& out);
    std::vector<TreeItem> listFolder(const std::string& account, const std::string& path);
    std::vector<TreeItem> records(const std::string& account);
    std::string diskPath(const std::string& account, const std::string& path);
    void setPermission(const std::string& account, const std::string& path, bool read, bool write);
    // Makes the item look like another client's work: its friendly name,
    // flags ("SKIP", "READONLY", "NODELETE") and attribute list, carried in
    // listings and deltas. Stamps a new version, so the next delta carries
    // it; later content changes and moves keep the three. False when there
    // is no live item at path.
    bool setItemMeta(const std::string& account, const std::string& path, const std::string& friendly,
                     const std::string& flags, const std::string& attribs = std::string());
    // Downloads asking for it answer 302 to a one-use address first; base is
    // the address's scheme, host and port (empty: this server).
    void setDownloadRedirect(bool on, const std::string& base = std::string());
    // Where the pieces of chunked uploads gather (per session by default).
    void setPieceGathering(ServerState::PieceGathering gathering);
    // How "getchecksum" answers (the CRC-32 over the range asked by default).
    void setChecksumForm(ServerState::ChecksumForm form);
    void setChecksumRange(ServerState::ChecksumRange range);

    // Remote management: queues a command for the account's clients; returns
    // its record id.
    std::string queueRmcCommand(const std::string& account, const std::string& commandId,
                                const std::string& payload = std::string(),
                                const std::string& message = std::string());
    std::vector<std::string> rmcAcks(const std::string& account);

    // An earlier content of the file at path, listed by the version requests;
    // returns the version's id (empty for an unknown account).
    std::string addFileVersion(const std::string& account, const std::string& path, const std::string& content);

private:
    Options m_options;
    std::string m_dataDir;
    bool m_ownDataDir = false;
    ServerState m_state;
    HandlerRegistry m_handlers;
    RequestRecorder m_recorder;
    FaultInjector m_faults;
    Poco::Event m_stopping{false};
    ServerContext m_context;
    std::unique_ptr<SessionEndpoints> m_session;
    std::unique_ptr<TreeEndpoints> m_tree;
    std::unique_ptr<TransferEndpoints> m_transfer;
    std::unique_ptr<RmcEndpoints> m_rmc;
    std::unique_ptr<AdminEndpoints> m_admin;
    std::unique_ptr<SyncEndpoints> m_sync;
    std::unique_ptr<BackupEndpoints> m_backup;
    std::unique_ptr<ShareEndpoints> m_shares;
    std::unique_ptr<SearchEndpoints> m_search;
    std::unique_ptr<MetadataEndpoints> m_metadata;
    std::unique_ptr<MailEndpoints> m_mail;
    std::unique_ptr<VersionEndpoints> m_versions;
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_http;
    std::unique_ptr<Poco::Net::HTTPServer> m_https;
    std::unique_ptr<TestCertificates> m_certificates;
    unsigned short m_port = 0;
    unsigned short m_httpsPort = 0;
    bool m_stopped = false;
    bool m_sslInitialized = false;
};

} // namespace FerryTest
