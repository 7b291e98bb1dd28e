#include "server/TestServer.h"
#include "server/AdminEndpoints.h"
#include "server/MailEndpoints.h"
#include "server/MetadataEndpoints.h"
#include "server/RequestDispatcher.h"
#include "server/BackupEndpoints.h"
#include "server/RmcEndpoints.h"
#include "server/SearchEndpoints.h"
#include "server/SessionEndpoints.h"
#include "server/ShareEndpoints.h"
#include "server/SyncEndpoints.h"
#include "server/TestCertificates.h"
#include "server/TransferEndpoints.h"
#include "server/TreeEndpoints.h"
#include "server/VersionEndpoints.h"
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>
#include <Poco/UUIDGenerator.h>

namespace FerryTest {

namespace {
// The random UUID gives each server its own folder, so servers running side by side do not share
// accounts.
std::string makeTempDir()
{
    std::string dir = Poco::Path::temp() + "ferry-test-server-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    Poco::File(dir).createDirectories();
    return dir;
}

Poco::Net::HTTPServerParams::Ptr serverParams(const TestServer::Options& options)
{
    const int maxThreads = options.maxThreads;
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(maxThreads);
    params->setMaxQueued(256);
    params->setKeepAlive(true);
    // This Timespan constructor counts microseconds, so 1500 ms becomes 1500000. The one below
    // takes seconds and microseconds and gives a minute.
    params->setKeepAliveTimeout(Poco::Timespan(options.keepAliveMs * 1000));
    params->setTimeout(Poco::Timespan(60, 0));
    return params;
}
} // namespace

TestServer::TestServer() : TestServer(Options()) {}

// Members are initialized in the order of their declaration, so m_dataDir has to be declared
// before m_state, whose path is built from it. A folder passed in by the caller is not marked as
// own and therefore outlives the server.
TestServer::TestServer(const Options& options)
    : m_options(options),
      m_dataDir(options.dataDir.empty() ? makeTempDir() : options.dataDir),
      m_ownDataDir(options.dataDir.empty()),
      m_state(m_dataDir + "/accounts"),
      m_context{m_state, m_handlers, m_recorder, m_faults, m_stopping, std::string(), std::string()}
{
    // The handlers below are all installed before m_http starts, so the first request already
    // finds them.
    m_session.reset(new SessionEndpoints(m_state));
    m_session->install(m_handlers);
    m_tree.reset(new TreeEndpoints(m_state));
    m_tree->install(m_handlers);
    m_transfer.reset(new TransferEndpoints(m_state));
    m_transfer->install(m_handlers);
    m_rmc.reset(new RmcEndpoints(m_state));
    m_rmc->install(m_handlers);
    m_sync.reset(new SyncEndpoints(m_state));
    m_sync->install(m_handlers);
    m_backup.reset(new BackupEndpoints());
    m_backup->install(m_handlers);
    m_shares.reset(new ShareEndpoints(m_state));
    m_shares->install(m_handlers);
    m_search.reset(new SearchEndpoints(m_state));
    m_search->install(m_handlers);
    m_metadata.reset(new MetadataEndpoints(m_state));
    m_metadata->install(m_handlers);
    m_mail.reset(new MailEndpoints(m_state));
    m_mail->install(m_handlers);
    m_versions.reset(new VersionEndpoints(m_state));
    m_versions->install(m_handlers);

    // Both servers draw on this pool. With maxThreads at 8 it holds at most 12 threads, which the
    // two share although each may use 8.
    m_pool.reset(new Poco::ThreadPool("TestServer", 2, options.maxThreads + 4));
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", options.port));
    // With port 0 the system picks a free one, so the real number is read back from the bound
    // socket. url() needs it, which is why httpBase is filled in afterwards, yet before the server
    // starts.
    m_port = socket.address().port();
    m_context.httpBase = url();
    m_http.reset(new Poco::Net::HTTPServer(new RequestDispatcherFactory(m_context, false), *m_pool, socket,
                                           serverParams(options)));
    m_http->start();
}

TestServer::~TestServer()
{
    // The servers must be down before the folder goes, or a running request could still use files
    // in it.
    stop();
    if (m_sslInitialized) Poco::Net::uninitializeSSL();
    if (m_ownDataDir)
    {
        try
        {
            Poco::File(m_dataDir).remove(true);
        }
        catch (const Poco::Exception& e)
        {
            // A failed removal is only logged, because an exception leaving a destructor would end
            // the program.
            Poco::Logger::get("TestServer").warning("cannot remove " + m_dataDir + ": " + e.displayText());
        }
    }
}

std::string TestServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}


std::string TestServer::httpsUrl() const
{
    // The port stays 0 until the TLS socket is bound, and the result is empty until then.
    return m_httpsPort ? "https://127.0.0.1:" + std::to_string(m_httpsPort) : std::string();
}

std::string TestServer::caFile() const
{
    return m_certificates ? m_certificates->caFile() : std::string();
}

bool TestServer::writeCaFile(const std::string& path) const
{
    // The CA exists only once startHttps() has made the certificates; before that there is nothing
    // to copy.
    if (!m_certificates) return false;
    try
    {
        Poco::File(m_certificates->caFile()).copyTo(path);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("TestServer").error("cannot write " + path + ": " + e.displayText());
        return false;
    }
}

bool TestServer::startHttps(unsigned short port, const std::string& certifiedHost)
{
    // A repeated call reports success and ignores its arguments: the running twin keeps its port
    // and its certified host.
    if (m_https) return true;
    // stop() is final, so the twin cannot be started after it.
    if (m_stopped) return false;
    try
    {
        // The files must be written before the context is made, since the context loads the key
        // and certificate from these paths.
        m_certificates.reset(new TestCertificates(m_dataDir + "/tls", certifiedHost));
        Poco::Net::Context::Params params;
        params.privateKeyFile = m_certificates->keyFile();
        params.certificateFile = m_certificates->certificateFile();
        // On a server context this means that no certificate is asked of the client.
        params.verificationMode = Poco::Net::Context::VERIFY_NONE;
        params.loadDefaultCAs = false;
        // Whatever protocol level a client is set to, the handshake should work.
        params.cipherList = "ALL:@SECLEVEL=0";
        // The flag survives a failed start, so a second attempt does not initialize again and the
        // destructor's single uninitializeSSL() stays matched.
        if (!m_sslInitialized) Poco::Net::initializeSSL();
        m_sslInitialized = true;
        Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, params);
        Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", port), 64, context);
        m_httpsPort = socket.address().port();
        // httpsUrl() reads m_httpsPort, so the port has to be stored first.
        m_context.httpsBase = httpsUrl();
        m_https.reset(new Poco::Net::HTTPServer(new RequestDispatcherFactory(m_context, true), *m_pool, socket,
                                                serverParams(m_options)));
        m_https->start();
        return true;
    }
    catch (const std::exception& e)
    {
        Poco::Logger::get("TestServer").error(std::string("cannot start the TLS twin: ") + e.what());
        if (m_https) return true;
        return false;
    }
}

// Runs once; the destructor's call after an explicit stop() returns at once. The order matters: a
// handler waiting on m_stopping has to be woken before joinAll(), which returns only when the
// pool's threads have finished. stopAll(true) also aborts connections that are still being served.
void TestServer::stop()
{
    if (m_stopped) return;
    m_stopped = true;
    m_stopping.set();
    m_faults.stop();
    if (m_http) m_http->stopAll(true);
    if (m_https) m_https->stopAll(true);
    if (m_pool) m_pool->joinAll();
}

void TestServer::enableAdmin(const std::string& token)
{
    // The first token that is not empty counts; later calls change nothing.
    if (m_admin || token.empty()) return;
    m_admin.reset(new AdminEndpoints(m_state, m_faults, m_recorder, token));
    m_admin->install(m_handlers);
}

void TestServer::loadFromDisk()
{
    // The lock is held across all accounts, so a request that takes it sees the state either
    // before or after the whole load. The kept accounts are added first because the loop visits
    // only the names the state knows by then.
    auto lock = m_state.lock();
    m_state.addKeptAccounts();
    for (const std::string& name : m_state.accountNames()) m_state.account(name)->tree->loadFromDisk();
}

bool TestServer::saveRecords(std::string& err)
{
    auto lock = m_state.lock();
    for (const std::string& name : m_state.accountNames())
        if (!m_state.account(name)->tree->saveRecords(err)) return false;
    return true;
}

void TestServer::addAccount(const std::string& name, const std::string& password)
{
    auto lock = m_state.lock();
    m_state.addAccount(name, password);
}

// The code is the first eight characters of a fresh token, stored together with its validity, so a
// test can also hand out a code that is known but marked invalid. An unknown account gives an
// empty text.
std::string TestServer::issueDeviceCode(const std::string& account, bool valid)
{
    auto lock = m_state.lock();
    Account* found = m_state.account(account);
    if (!found) return std::string();
    std::string code = m_state.newToken().substr(0, 8);
    found->deviceCodes[code] = valid;
    return code;
}

void TestServer::setTwoFactor(const std::string& account, const std::string& code)
{
    withAccount(account, [&](Account& a) {
        // An empty code switches the second factor off.
        a.twoFactor = !code.empty();
        a.twoFactorCode = code;
    });
}

void TestServer::expireSessions(const std::string& account)
{
    auto lock = m_state.lock();
    m_state.closeSessions(account);
}

void TestServer::setStatusField(const std::string& key, const std::string& value)
{
    auto lock = m_state.lock();
    m_state.status[key] = value;
}

void TestServer::setFolderNames(const std::string& account, const std::string& networkFolderName,
                                const std::string& teamFolderName, const std::string& teamFolderAccount)
{
    withAccount(account,
                [&](Account& a) { a.setFolderNames(networkFolderName, teamFolderName, teamFolderAccount); });
}

void TestServer::setTeamFolderAccount(const std::string& account, const std::string& teamAccount)
{
    withAccount(account, [&](Account& a) {
        // The current names are passed back in, so that only the team account changes. The map is
        // a copy, which keeps the names intact while setFolderNames() works on the account.
        const ServerPathMap map = a.tree->pathMap();
        a.setFolderNames(map.networkFolderName, map.teamFolderName, teamAccount);
    });
}

bool TestServer::putFile(const std::string& account, const std::string& path, const std::string& content,
                         long long modified)
{
    // Stays false if withAccount() does not run the callback, so that case reads as a failure. The
    // same pattern serves the other calls here that return a result.
    bool done = false;
    withAccount(account, [&](Account& a) {
        std::string err;
        // A negative time stands for now, taken from the state's version clock; 0 is used as
        // given. The tree's error text is dropped and the caller learns only success or failure.
        done = a.tree->writeFile(path, content, modified < 0 ? m_state.versions().nowSeconds() : modified, err);
    });
    return done;
}

bool TestServer::makeFolder(const std::string& account, const std::string& path)
{
    bool done = false;
    withAccount(account, [&](Account& a) {
        std::string err;
        done = a.tree->makeFolder(path, m_state.versions().nowSeconds(), true, err);
    });
    return done;
}

bool TestServer::removeItem(const std::string& account, const std::string& path)
{
    bool done = false;
    withAccount(account, [&](Account& a) {
        std::string err;
        done = a.tree->remove(path, err);
    });
    return done;
}

bool TestServer::moveItem(const std::string& account, const std::string& from, const std::string& to)
{
    bool done = false;
    withAccount(account, [&](Account& a) {
        std::string err;
        done = a.tree->move(from, to, false, err);
    });
    return done;
}

bool TestServer::readFile(const std::string& account, const std::string& path, std::string& content)
{
    bool done = false;
    withAccount(account, [&](Account& a) { done = a.tree->readFile(path, content); });
    return done;
}

bool TestServer::item(const std::string& account, const std::string& path, TreeItem& out)
{
    bool done = false;
    withAccount(account, [&](Account& a) {
        if (const TreeItem* found = a.tree->find(path))
        {
            // Copies the item inside the callback, because the pointer leads into the tree and a
            // later change could leave it dangling.
            out = *found;
            done = true;
        }
    });
    return done;
}

std::vector<TreeItem> TestServer::listFolder(const std::string& account, const std::string& path)
{
    std::vector<TreeItem> out;
    withAccount(account, [&](Account& a) { out = a.tree->children(path); });
    return out;
}

std::vector<TreeItem> TestServer::records(const std::string& account)
{
    std::vector<TreeItem> out;
    withAccount(account, [&](Account& a) { out = a.tree->records(); });
    return out;
}

std::string TestServer::diskPath(const std::string& account, const std::string& path)
{
    std::string out;
    withAccount(account, [&](Account& a) {
        std::string norm;
        // A path that cannot be normalized gives an empty text.
        if (ServerPathMap::normalize(path, norm)) out = a.tree->diskPath(norm);
    });
    return out;
}

void TestServer::setPermission(const std::string& account, const std::string& path, bool read, bool write)
{
    withAccount(account, [&](Account& a) {
        std::string norm;
        // Permissions are keyed by the normalized path, so different spellings that normalize
        // alike share one entry, and a later call replaces both rights. A path that cannot be
        // normalized is ignored.
        if (ServerPathMap::normalize(path, norm)) a.permissions[norm] = Permission{read, write};
    });
}

bool TestServer::setItemMeta(const std::string& account, const std::string& path, const std::string& friendly,
                             const std::string& flags, const std::string& attribs)
{
    bool done = false;
    withAccount(account, [&](Account& a) { done = a.tree->setMeta(path, friendly, flags, attribs); });
    return done;
}

void TestServer::setDownloadRedirect(bool on, const std::string& base)
{
    // Switch and base change under one lock, so a request holding it never sees the new switch
    // with the old base.
    auto lock = m_state.lock();
    m_state.redirectDownloads = on;
    m_state.redirectBase = base;
}

void TestServer::setPieceGathering(ServerState::PieceGathering gathering)
{
    auto lock = m_state.lock();
    m_state.pieceGathering = gathering;
}

void TestServer::setChecksumForm(ServerState::ChecksumForm form)
{
    auto lock = m_state.lock();
    m_state.checksumForm = form;
}

void TestServer::setChecksumRange(ServerState::ChecksumRange range)
{
    auto lock = m_state.lock();
    m_state.checksumRange = range;
}

// Appends to the account's list, so commands stay in the order they were queued. Returns the new
// rid, or an empty text for an unknown account, in which case no rid is drawn.
std::string TestServer::queueRmcCommand(const std::string& account, const std::string& commandId,
                                        const std::string& payload, const std::string& message)
{
    auto lock = m_state.lock();
    Account* found = m_state.account(account);
    if (!found) return std::string();
    RmcCommand command;
    command.rid = m_state.newRid();
    command.commandId = commandId;
    command.payload = payload;
    command.message = message;
    found->rmcCommands.push_back(command);
    return command.rid;
}

std::vector<std::string> TestServer::rmcAcks(const std::string& account)
{
    std::vector<std::string> out;
    withAccount(account, [&](Account& a) { out = a.rmcAcks; });
    return out;
}

// The id stays empty if the callback does not run; otherwise it is whatever addVersion() returned.
std::string TestServer::addFileVersion(const std::string& account, const std::string& path, const std::string& content)
{
    std::string id;
    withAccount(account, [&](Account& a) { id = VersionEndpoints::addVersion(m_state, a, path, content); });
    return id;
}

} // namespace FerryTest
