#pragma once
// Client of the server's HTTP(S) XML interface. One object holds one user's
// login state, configuration, session cookies and last failure text; every
// operation opens its own session (a connector one thread uses keeps its
// connection from one request to the next, see keepTransferConnection), sends
// one request, parses the XML answer and reports success as a flag (or the
// server's number), logging why it failed.
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Timespan.h>
#include "core/ContentDigest.h"
#include "core/RecordList.h"
#include "core/Util.h"

namespace Poco {
class Exception;
class Logger;
class Stopwatch;
class URI;
namespace Net {
class HTTPClientSession;
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace Quellstor {

class BandwidthLimiter;
class QSXmlHandler;
struct CommandForm;

// Client settings that replace material once built into the program; the
// defaults keep existing key files and companions working unchanged.
inline const std::string SSL_KEY_PASSPHRASE_KEY = "sslkeypassphrase";
inline const std::string DEFAULT_SSL_KEY_PASSPHRASE = "quobra";

class QSConnector
{
public:
    typedef std::function<void(const std::string&)> UploadProgressCallback;

    QSConnector(const RecordList& config, bool registerStreamFactories, const std::string& clientName,
                const std::vector<Poco::Net::HTTPCookie>& cookies);
    QSConnector(const QSConnector& other);
    QSConnector& operator=(const QSConnector& other);
    ~QSConnector();

    // Transfers, commands, looks and the requests sent through exchange keep
    // their connection for the connector's next request instead of asking
    // the server to close it: only for a connector one thread uses (a pool
    // thread's, the sync worker's own, a copy of ParallelRequests). A kept
    // connection is checked before anything is sent on it: one that the
    // server closed while it was idle, or that holds a byte nobody asked
    // for, is closed and replaced by a new one. A connection is kept only
    // after an answer of known length was read to its end. What happens to
    // a request that the server's close meets on its way: see Resend. Off
    // (the default): every request has its own connection.
    void keepTransferConnection(bool keep);

    // Whether a request may be sent a second time when the kept connection
    // it went out on turns out closed before any answer came (the server
    // closed it as it went idle, just as the request left):
    // - Safe: a question (a look, a listing, a checksum, a delta, a folder
    //   list, an existence test, a recheck): asked twice, it changes nothing.
    //   It goes once more, on a new connection.
    // - Never: a request the server may have carried out before it closed
    //   (a removal, a move, a new folder, an upload, a lock). Sent again, a
    //   removal would take what was saved at its path meanwhile; so it is
    //   never sent twice, and fails as on a lost connection. It goes on a
    //   kept connection only while that is fresh (idle for less than
    //   FRESH_FOR_ONCE_ONLY, well inside any server's idle time), so that a
    //   server's idle close cannot meet it; else on a new one.
    enum class Resend { Safe, Never };
    static constexpr std::chrono::milliseconds FRESH_FOR_ONCE_ONLY{2000};

    // One request built elsewhere (the sync worker's below "/app/sync/"),
    // with this connector's identification headers and cookies, on the
    // connection it keeps or a new one: sends it (a form body, when given,
    // as "application/x-www-form-urlencoded"), runs whileWaiting while the
    // server prepares the answer, and hands the answer to read. The
    // connection is kept for the next request when read took the answer to
    // its end (or left only a little of it). False, with nothing sent,
    // without a login; network failures are thrown.
    typedef std::function<void(Poco::Net::HTTPResponse&, std::istream&)> AnswerReader;
    bool exchange(Poco::Net::HTTPRequest& request, const std::string* form, Resend resend, int timeoutSeconds,
                  const AnswerReader& read, const std::function<void()>& whileWaiting = std::function<void()>());

    // The limiter that paces this connector's transfers, and its copies':
    // the process-wide one unless another is set (a test gives one client of
    // two an upload limit of its own).
    void useBandwidthLimiter(BandwidthLimiter* limiter) { m_limiter = limiter; }
    BandwidthLimiter& bandwidthLimiter() const;

    // Login state; only the login operations change it.
    bool isAuthenticated() const { return m_loggedIn; }
    bool is2FARequired() const { return m_twoFARequired; }
    bool isDevAuthCodeRequired() const { return m_devAuthCodeRequired; }
    bool isAdminApprovalRequired() const { return m_adminApprovalRequired; }
    bool isBadLogin() const { return m_badLogin; }
    bool isDevAuthSessionTimeout() const { return m_devAuthSessionTimeout; }
    bool isDevAuthInvalidCode() const { return m_devAuthInvalidCode; }

    // Read-once failure texts: a second call returns an empty text.
    std::string getLastError();
    std::string getLastErrorClass();
    void setLastError(const std::string& text) { m_lastError = text; }

    std::vector<Poco::Net::HTTPCookie> getCookies() const { return m_cookies; }
    // The LAN base URL once detectLan found one, else the configured "url".
    std::string getServerURI();
    // The same address as the lines show it: without a user part, which may
    // hold a password ("https://ann:pw@host" shows as "https://host").
    std::string serverAddressForLines() { return Varmel::Util::addressWithoutUser(getServerURI()); }
    void resetSession();

    // Cancellation: long waits inside an operation end early once set.
    void cancel() { m_cancelEvent.set(); }
    void clearCancel() { m_cancelEvent.reset(); }
    bool isCancelled() const;

    // Request builders: method, identification headers, request URI, cookies.
    void createGetMessage(Poco::Net::HTTPRequest& request, const std::string& uri) const;
    void createPostMessage(Poco::Net::HTTPRequest& request, const std::string& uri) const;
    // Identification headers and cookies for a request someone else sends;
    // false (and nothing set) when not logged in.
    bool prepareHTTPRequest(Poco::Net::HTTPRequest& request) const;

    static std::string getSHA1Hash(const std::string& text);

    // Where the host name named in "Device-Info" and in the remote-client
    // fields comes from: the system's own, read once per process, unless a
    // source is set here (tests name a fixed host); an empty source restores
    // the system's.
    static void setHostNameSource(std::function<std::string()> source);

    // Process-wide default client TLS context (call once before any https request).
    static void initSSL(const std::string& level, const std::string& verification,
                        const std::string& keyPassphrase = DEFAULT_SSL_KEY_PASSPHRASE);

    // Login (QSConnectorLogin.cpp).
    bool Authenticate(bool unused, bool noTwoFA);
    bool doGuestLogin(bool noTwoFA);

    // Device authorisation, second factor, security question, LAN (QSConnectorAuth.cpp).
    bool requestDeviceAccess();
    bool do2FAVerification(const std::string& code);
    bool doRemoteLogin(const std::string& question);
    bool parseLoginResponse(Poco::Net::HTTPClientSession* session);
    void detectLan();

    // Server status and account queries (QSConnectorStatus.cpp).
    bool getServerStatus(RecordList& status, bool requireLogin);
    bool getAuthenticationInfo(bool& differentUser);
    bool getRandomPassword(RecordList& records);
    bool getInstalledPluginList(RecordList& plugins);
    bool getServerTs(std::string& ts);

    // Listings and item queries (QSConnectorListing.cpp).
    bool getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& errMsg,
                     int showHidden, bool listing, bool fileState);
    bool getFileListStr(const std::string& path, std::string& xml, std::string& errMsg, int showHidden,
                        bool listing);
    bool getFileInfo(const std::string& path, RecordPtr& entry);
    // The server's description of one item, told apart from its absence:
    // Found (entry set), Absent (the server answered that it has no such
    // item) or Unknown (no usable answer: a failed request, a refused login).
    enum class ItemState { Found, Absent, Unknown };
    ItemState lookUpItem(const std::string& path, RecordPtr& entry);
    // One GET of a request of the server (path and encoded query) with its
    // answer read whole, on the connection the transfers keep when this
    // connector keeps one (a question asked between transfers then costs no
    // new connection). False, with nothing sent, without a login; tooLarge:
    // the answer was longer than maxLength and was not read. Network
    // failures are thrown.
    bool getWhole(const std::string& uri, long long maxLength, int& status, std::string& body, bool& tooLarge);
    // Reads an answer's body whole into body; false, with the read stopped,
    // once it is longer than maxLength (negative: no limit). An answer that
    // declares no length is held to the limit while it is read.
    static bool readAtMost(std::istream& in, long long maxLength, std::string& body);
    bool getFileLockInfo(const std::string& path, RecordPtr& lockInfo);
    bool getAccessDetailsForPath(const std::string& path, RecordList& permissions);
    bool getAllFavoriteLists(const std::string& type, RecordList& lists);
    bool getFavoritesInList(const std::string& listId, RecordList& entries);

    // Remote file and folder operations (QSConnectorFiles.cpp).
    bool deleteRemoteFile(const std::string& folderPath, const std::string& name);
    bool createRemoteFolder(const std::string& name, const std::string& parentPath, std::string date);
    bool remoteFileExists(const std::string& path);
    bool renameRemoteFile(const std::string& folderPath, const std::string& name, const std::string& newName);
    int sendRenameFileRequestAsync(const std::string& folderPath, const std::string& name,
                                   const std::string& newName, bool async);
    int renameRemoteFileAsync(const std::string& folderPath, const std::string& name, const std::string& newName,
                              bool unused);
    bool renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath, bool overwrite);
    bool copyRemoteFile(const std::string& folderPath, const std::string& name, const std::string& targetPath);
    bool lockFile(const std::string& path, int readLock, const std::string& expiration);
    bool unlockFile(const std::string& path);
    // Pause between rounds of renameRemoteFileAsync and the time after which it gives up.
    void setRenamePollTiming(Poco::Timespan interval, Poco::Timespan limit);

    // Remote management (QSConnectorRemote.cpp).
    void setRmcClientAckPayload(std::string status, std::string message);
    bool registerRMCClient();
    bool getRmcCommands(RecordList& commands);
    bool ackRmcCommands(const RecordList& commands);
    bool getAndAckRmcCommands(RecordList& commands);

    // Access lists and share links (QSConnectorShare.cpp).
    bool getACLSForPath(const std::string& path, RecordList& meta, RecordList& acls);
    bool applyACL(const std::string& path, const std::string& body);
    bool getSharedLink(const std::string& location, std::string& link);

    // Downloads (QSConnectorDownload.cpp) and uploads (QSConnectorUpload.cpp).
    bool downloadFile(const std::string& folderPath, const std::string& fileName, const std::string& localPath,
                      std::string& errMsg, const std::string& appName, Poco::Event* cancelEvent, long from, long to);
    // Whether downloadFile's error text says the server refused the session
    // (or there was none), as opposed to a failure of the file itself.
    static bool isSessionRefusal(const std::string& downloadError);
    bool saveResponseToFile(std::istream& in, const std::string& localPath, long offset, long contentLength,
                            std::string& errMsg, Poco::Event* cancelEvent);
    bool downloadToFile(const std::string& uri, const std::string& localPath, std::string& errMsg);
    bool getCustomImage(const std::string& localPath, std::string& errMsg);
    // date: the upload's date text (encoded, as UtilGetUTCTimeStrFromUTCTimestamp
    // writes it); empty: the file's own modification time.
    bool uploadFile(const std::string& folderPath, const std::string& localPath, std::string& errMsg,
                    std::string appName, long unused, std::string nameSource, const std::string& date = std::string());
    // Asked right before the piece that completes a chunked upload goes out
    // (the server makes the file its version only with that piece): false
    // ends the upload there, with why as its error text, and the server keeps
    // the version it has.
    using CompletionCheck = std::function<bool(std::string& why)>;
    // fileName: the name the file takes on the server; empty: the last
    // component of originalPath, or of localPath when that is empty.
    bool chunkedUploadFile(const std::string& folderPath, const std::string& localPath, std::string& errMsg,
                           Poco::Event& cancelEvent, std::string appName, long pieceSize, std::string date,
                           std::string originalPath, const std::string& fileName = std::string(),
                           const CompletionCheck& beforeCompleting = CompletionCheck());
    // The offset of the piece at which the server cut off the last chunked
    // upload of this connector: the piece it refused after taking in the ones
    // before (another upload of that file starting it anew does that on a
    // server that gathers pieces by name); 0 when it cut nothing.
    long lastUploadCutAt() const { return m_lastUploadCutAt; }
    // Whether an upload's error text says the file changed while it was sent.
    static bool isFileChangedDuringUpload(const std::string& uploadError);
    // The digest of the bytes the last upload of this connector sent, once
    // the server confirmed it (unknown after an upload that failed): what the
    // server was given, whatever the local file holds by now. It carries
    // every form a server may name a file's checksum by, from the first
    // upload on, whatever form the server was heard to use.
    const Varmel::Util::ContentDigest& lastUploadDigest() const { return m_lastUploadDigest; }
    // The requests that upload took (1 for a whole upload; 0 when it failed).
    int lastUploadPieces() const { return m_lastUploadPieces; }
    // Where the piece that completed that upload started (the pieces' sizes
    // follow the bandwidth limit, so only the upload knows).
    long lastUploadLastPieceAt() const { return m_lastUploadLastPieceAt; }
    // Whether upload digests carry the MD5 beside the CRC-32 (they do; a
    // benchmark turns it off to measure what it costs).
    void keepUploadMd5(bool keep) { m_keepUploadMd5 = keep; }
    static std::string getPrintableSpeedValue(unsigned long bytes, unsigned long micros);
    void getCurrentUploadList(std::map<std::string, int>& uploads);
    void registerUploadProgressCallbackFunction(UploadProgressCallback callback);

    // --- Further requests (ExtensionRequest carries them out, one table row each) ---
    // Share management (QSConnectorShareManagement.cpp).
    bool quickShare(const std::string& path, RecordList& records, RecordList& meta);
    bool deleteShare(const std::string& shareId, RecordList& records);
    bool getUserAccessForShare(const std::string& shareId, RecordList& records, RecordList& meta);
    bool getGroupAccessForShare(const std::string& shareId, RecordList& records);
    bool getPrivateURLForEmail(const std::string& shareId, std::string& answer);
    bool getShareForId(const std::string& shareId, RecordList& records);
    bool getShareActivityForShare(const std::string& shareId, RecordList& records);
    bool getShareForPath(const std::string& path, RecordList& records);
    bool getShares(RecordList& records);
    bool getUploadForm(const std::string& shareId, std::string& answer);
    bool getUrlForEmail(const std::string& shareId, const std::string& shareName, std::string& answer);
    bool leaveShare(const std::string& path, RecordList& records);
    bool searchGroups(RecordList& records);
    bool searchProfile(const std::string& filter, RecordList& records);
    bool setAllowPublicAccess(const std::string& shareId, const int& publicAccess, const int& publicUpload,
                              const int& publicViewOnly, const int& publicUploadOnly, RecordList& records);
    bool addUserToShare(const std::string& shareId, const std::string& userId, RecordList& records);
    bool addGroupToShare(const std::string& shareId, const std::string& groupId, RecordList& records);
    bool deleteUserFromShare(const std::string& shareId, const std::string& userId, RecordList& records);
    bool deleteGroupFromShare(const std::string& shareId, const std::string& groupId, RecordList& records);
    bool getProfileSettings(RecordList& records);
    bool requestCustomShareURL(const std::string& shareId, const std::string& oldLink, const std::string& newLink,
                               RecordList& records);
    bool setUserAccessForShare(const std::string& shareId, const std::string& userId, const std::string& unused,
                               const std::string& write, const std::string& share, const std::string& sync,
                               const std::string& download, RecordList& records);
    bool setGroupAccessForShare(const std::string& shareId, const std::string& groupId, const std::string& unused,
                                const std::string& write, const std::string& share, const std::string& sync,
                                const std::string& download, RecordList& records);
    bool removeUserFromShare(const std::string& shareId, const std::string& userId, RecordList& records);
    bool updateShare(const std::string& shareId, const std::string& password, const std::string& shareName,
                     bool setPassword, bool notify, const std::string& sizeLimit, const std::string& maxDownloads,
                     const std::string& validityDate, RecordList& records);
    bool getSharePassword(const std::string& shareId, RecordList& records);

    // Search and document rights (QSConnectorSearch.cpp).
    typedef boost::optional<std::string> OptionalText;
    bool doSearch(const std::string& searchText, const std::string& location, const OptionalText& minSize,
                  const OptionalText& maxSize, const OptionalText& modifiedFrom, const OptionalText& modifiedUntil,
                  const OptionalText& scope, const OptionalText& start, const OptionalText& resultType,
                  std::map<std::string, std::string> attributes, int attributeCount, const OptionalText& pageSize,
                  const OptionalText& maxEntries, const bool& refresh, RecordList& entries, RecordList& meta);
    bool getDrmAccess(const std::string& body, RecordList& records);

    // Metadata sets (QSConnectorMetadata.cpp); the meta list comes first.
    bool getAvailableMetadataSets(const std::string& path, RecordList& meta, RecordList& sets, std::string& errText);
    bool getAssociatedMetadataSets(const std::string& path, RecordList& meta, RecordList& sets,
                                   std::string& errText);
    bool getMetadatasetsForSearch(const std::string& path, RecordList& meta, RecordList& sets, std::string& errText);
    bool addMetaDatasetToFileObject(const std::string& path, const std::string& setId, std::string& errText);
    bool removeMetaDatasetFromFileObject(const std::string& path, const std::string& setId, std::string& errText);
    bool saveMetaDataAttributeValues(const std::string& path, const std::string& setId, int attributeCount,
                                     const std::map<std::string, std::string>& values, std::string& errText);

    // E-mail and invitations (QSConnectorMail.cpp).
    bool sendEmail(std::string from, std::string to, std::string message, std::string subject, std::string userId,
                   std::string publicShare, std::string replyTo, std::string& errText);
    bool sendShareToEmail(std::string from, std::string to, std::string shareName, std::string shareLocation,
                          std::string shareUrl, std::string message, std::string publicShare, std::string replyTo,
                          std::string userId, std::string& errText);
    bool createProfileOnInvite(const std::string& email, std::string& errText, const std::string& shareId);

    // Versions of one server file (QSConnectorVersions.cpp); the meta list comes first.
    bool getVersions(const std::string& filePath, const std::string& fileName, RecordList& meta,
                     RecordList& versions, std::string& errText);
    bool deleteVersion(const std::string& filePath, const std::string& fileName, const std::string& fileId,
                       std::string& errText);
    bool downloadVersionedFile(const std::string& filePath, const std::string& fileName, const std::string& fileId,
                               const std::string& localPath, std::string& errText);
    bool makeFileVersionLive(const std::string& filePath, const std::string& fileName, const std::string& fileId,
                             std::string& errText);

    static bool m_registered;
    // The number of uploads running in the process.
    static std::atomic<int> m_UploadInProgress;
    // True while any upload of the process runs.
    static bool isUploadInProgress() { return m_UploadInProgress > 0; }

private:
    friend class ExtensionRequest;

    // What one "command" answer says under the command result rule.
    struct CommandAnswer
    {
        std::size_t count = 0;
        std::string result;
        std::string message;
        bool single() const { return count == 1; }
        bool succeeded() const;
    };

    // --- Request plumbing, shared by every operation (transfers included) ---
    static Poco::Logger& log();
    static std::string hostName();
    // Insert-on-read lookup in the first configuration map (empty text without one).
    std::string configValue(const std::string& key);
    // Presence test that adds nothing.
    bool configHas(const std::string& key) const;
    // Session on the server URI (or the given URI): https by scheme, proxy rule applied.
    std::unique_ptr<Poco::Net::HTTPClientSession> openSession();
    std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri) const;
    // The session for the next transfer request: the connection kept from
    // the last transfer while it is idle and open, else a new one.
    std::unique_ptr<Poco::Net::HTTPClientSession> transferSession();
    // The given session when it may carry the next request (still idle and
    // open after its last answer), else a new one on the server URI.
    std::unique_ptr<Poco::Net::HTTPClientSession> idleOrNew(std::unique_ptr<Poco::Net::HTTPClientSession> session);
    // Keeps the session for the next transfer when connections are kept, the
    // server leaves it open and the answer, of known length, was read to its
    // end; otherwise it is left to close with its owner.
    void keepForNextTransfer(std::unique_ptr<Poco::Net::HTTPClientSession>& session,
                             const Poco::Net::HTTPResponse& response, bool bodyReadToEnd);
    // The shape of every request on a kept connection (QSConnectorExchange.cpp):
    // the session (kept, when it may carry a request of that kind, or new),
    // the request and its body, the answer to read, the connection kept
    // after it, and one more try on a new connection for a Safe request
    // whose kept connection was found closed before any answer came. The
    // caller has checked the login and set the identification headers.
    void exchangeOn(Poco::Net::HTTPRequest& request, const std::string* body, bool formType, Resend resend,
                    int timeoutSeconds, const AnswerReader& read, const std::function<void()>& whileWaiting);
    // The kept session when it may carry a request of the kind (reused set),
    // else a new one.
    std::unique_ptr<Poco::Net::HTTPClientSession> sessionFor(Resend resend, bool& reused);
    // Session for an operation that needs a login: null, with the line logged as
    // an error, when not logged in.
    std::unique_ptr<Poco::Net::HTTPClientSession> openLoggedInSession(const std::string& notLoggedInLine);
    // Sends a GET for the URI with the time-out and parses the answer into the
    // handler; traceStatus traces the answer's status line before parsing.
    // Returns the answer's status; with expectOk, an answer of another status
    // is not parsed.
    int getAndParse(Poco::Net::HTTPClientSession& session, const std::string& uri, int timeoutSeconds,
                    bool traceStatus, QSXmlHandler& handler, bool expectOk = false);
    void applyProxy(Poco::Net::HTTPClientSession& session) const;
    void setIdentification(Poco::Net::HTTPRequest& request, bool post) const;
    // Value encoding of queries and form bodies.
    static std::string encode(const std::string& value);
    // "&remote_client_id=..." up to the client type, values as configured.
    std::string remoteClientFields();
    // Content type, length, head and body of a form POST.
    static void sendForm(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                         const std::string& body);
    static std::string readAll(std::istream& in);
    // Parses an answer body (streamed or already read) into the handler.
    static void parseAnswer(QSXmlHandler& handler, std::istream& in);
    static CommandAnswer judgeCommand(const RecordList& records);
    static std::string elapsedSeconds(Poco::Stopwatch& watch);
    static std::string statusLine(const Poco::Net::HTTPResponse& response);
    void setLoginFlagsFalse();
    // Logs a failed login or registration and keeps it as the last error and
    // its class; an answer the parser could not read gets a plainer text.
    void recordFailure(const Poco::Exception& e);

    bool remoteLoginRound(const std::string& question, int round);
    bool readLoginAnswer(Poco::Net::HTTPClientSession* session, int round);
    // The operations that post one request and judge its single "command"
    // record (QSConnectorCommand.cpp): the whole shape for the operation the
    // form describes, with a refusal's answer handed back when asked for...
    bool runCommand(const CommandForm& form, const std::string& body, CommandAnswer* refusal = nullptr);
    // ...and its steps for operations that judge the answer themselves.
    void traceCommand(const CommandForm& form, const std::string& body);
    void sendCommand(Poco::Net::HTTPClientSession& session, const CommandForm& form, const std::string& body,
                     QSXmlHandler& handler, Poco::Net::HTTPResponse& response);
    Poco::Net::HTTPRequest commandRequest(const CommandForm& form) const;
    void readCommandAnswer(const CommandForm& form, Poco::Net::HTTPResponse& response, std::istream& in,
                           QSXmlHandler& handler);
    static std::string refusalText(const CommandAnswer& answer);
    // Sends the form and parses the answer after reading it whole into memory.
    static void postAndParseWhole(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                                  const std::string& body, QSXmlHandler& handler);

    // Transfer plumbing: a whole answer body into a file (downloadToFile,
    // getCustomImage) and one progress step of a chunked upload.
    bool fetchToFile(const std::string& function, const std::string& uri, const std::string& localPath,
                     std::string& errMsg, const std::string& what);
    void setUploadProgress(const std::string& key, int percent);

    UploadProgressCallback m_uploadProgressCallback;
    bool m_loggedIn = false;
    bool m_restoredFromCookies = false;
    RecordList m_config;
    std::vector<Poco::Net::HTTPCookie> m_cookies;
    bool m_useLanBaseUrl = false;
    std::string m_lanBaseUrl;
    bool m_badLogin = false;
    int m_loginKind = 0;
    Poco::Mutex m_mutex;
    std::string m_lastError;
    std::string m_lastErrorClass;
    std::string m_clientName;
    bool m_twoFARequired = false;
    std::string m_twoFAToken;
    bool m_devAuthCodeRequired = false;
    bool m_devAuthSessionTimeout = false;
    bool m_devAuthInvalidCode = false;
    bool m_adminApprovalRequired = false;
    Poco::Mutex m_uploadListMutex;
    std::map<std::string, int> m_uploadProgress;
    bool m_keepTransferConnection = false;
    Varmel::Util::ContentDigest m_lastUploadDigest;
    int m_lastUploadPieces = 0;
    long m_lastUploadLastPieceAt = 0;
    bool m_keepUploadMd5 = true;
    // The digester of this connector's uploads (one at a time), made by the
    // first: one made per upload costs allocations on every file.
    std::unique_ptr<Varmel::Util::ContentDigester> m_uploadDigester;
    bool m_uploadDigesterMd5 = false;
    Varmel::Util::ContentDigester& uploadDigester();
    // The connection the last transfer left open (see keepTransferConnection),
    // and since when it is idle; never copied: a copy opens its own.
    std::unique_ptr<Poco::Net::HTTPClientSession> m_keptSession;
    std::chrono::steady_clock::time_point m_keptSince;
    std::string m_rmcClientStatus;
    std::string m_rmcClientStatusMessage;

    mutable Poco::Event m_cancelEvent{Poco::Event::EVENT_MANUALRESET};
    Poco::Timespan m_renamePollInterval{20, 0};
    Poco::Timespan m_renamePollLimit{7200, 0};
    // Null: the process-wide limiter.
    BandwidthLimiter* m_limiter = nullptr;
    long m_lastUploadCutAt = 0;
};

typedef boost::shared_ptr<QSConnector> QSConnectorPtr;

// A connector made from the settings record and logged in (or, in single
// sign-on mode, built from the stored cookies). loggedIn tells whether it holds
// a session; the pointer is empty only when single sign-on has no cookie text.
QSConnectorPtr initializeConnectionToServer(const RecordList& settings, bool& loggedIn, bool noTwoFA);

// The text without its CR LF pairs.
std::string trimMessage(const std::string& text);

} // namespace Quellstor
