/*
 * Defines string constants, grouped by namespace, that serve as shared spellings for message names
 * and field names. Being inline variables, they are one object each across the program, however
 * many sources include the header. They are std::string objects, not compile-time constants, so
 * they cannot serve as case labels. The text is what counts wherever it is compared or sent, and
 * it often differs from the identifier, so take the constant rather than retyping its name.
 */
#pragma once
// Names of the platform's message vocabulary for sync, data-sync and HTTP messages.
#include <string>

namespace Varmel {
namespace Defs {

namespace Sync {
inline const std::string MO_SYNC = "SYNC";
// The text has no underscore, unlike the identifier.
inline const std::string MO_CANCEL_SYNC = "CANCELSYNC";
inline const std::string MS_SYNC = "SyncProxyService";
inline const std::string S_SYNC_TOKEN = "Token";
inline const std::string S_SYNC_PIECE_NUM = "PieceNum";
} // namespace Sync

namespace DataSync {
// This group uses mixed case, whereas the operations in Sync are all capitals; an exact string
// comparison tells the two styles apart.
inline const std::string MO_DATASYNC_GETDELTA = "GetDelta";
inline const std::string MO_DATASYNC_DELTALIST = "DeltaList";
inline const std::string MS_DATASYNC = "DataSync";
inline const std::string S_DATASYNC_OPERATION = "Operation";
inline const std::string S_DATASYNC_STORENAME = "StoreName";
inline const std::string S_DATASYNC_REMOTESTATUS = "RemoteStatus";
inline const std::string S_DATASYNC_LOCALSTATUS = "LocalStatus";
inline const std::string S_DATASYNC_REMOTEPEER = "RemotePeer";
inline const std::string S_DATASYNC_LOCALPEER = "LocalPeer";
} // namespace DataSync

namespace HTTP {
// The same reserved characters as Quellstor::URL_SPECIAL_CHARS.
inline const std::string URL_SPECIAL_CHARS = "#:?/\\$@!^&*()-;'><=+";

// Message and field names.
inline const std::string MS_HTTP_REQ = "HTTPRequest";
inline const std::string S_HTTP_REQ_HEADER = "HTTPHeader";
// Same text as MS_HTTP_REQ, so the string alone does not tell which of the two constants was used.
inline const std::string S_HTTP_REQ_REQUEST = "HTTPRequest";
inline const std::string S_HTTP_REQ_METHOD = "HTTPMethod";
inline const std::string S_HTTP_REQ_URL = "HTTPFullURL";
inline const std::string S_HTTP_REQ_CREDENTIALS_SCHEME = "CRED_SCHEME";
inline const std::string S_HTTP_REQ_CREDENTIALS_INFO = "CRED_INFO";
inline const std::string S_HTTP_REQ_CREDENTIALS_ENCINFO = "CRED_ENCINFO";
inline const std::string S_HTTP_REQ_CLIENT_IP = "HTTPClientIP";
inline const std::string S_HTTP_REQ_CLIENT_PORT = "HTTPClientPort";
inline const std::string S_HTTP_REQ_SERVER_IP = "HTTPServerIP";
inline const std::string S_HTTP_REQ_SERVER_PORT = "HTTPServerPort";
// Spelled like the real HTTP header, with a hyphen, while the neighbouring fields carry an HTTP
// prefix.
inline const std::string S_HTTP_REQ_ACCEPT_ENCODING = "Accept-Encoding";
inline const std::string S_HTTP_REQ_HOST_NAME = "HTTPHostName";
inline const std::string S_HTTP_REQ_HOST_IP = "HTTPHostIP";
inline const std::string S_HTTP_REQ_HOST_PORT = "HTTPHostPort";
inline const std::string S_HTTP_REQ_USER_AGENT = "HTTPUserAgent";
inline const std::string S_HTTP_REQ_RANGE = "HTTPRange";
inline const std::string MS_HTTP_RESP = "HTTPResponse";
inline const std::string S_HTTP_RESP_STATUS = "Status";
// Written without a hyphen, so it is not the header name Transfer-Encoding, although the next
// constants do match their headers.
inline const std::string S_HTTP_RESP_TRANSFER_ENCODING = "TransferEncoding";
inline const std::string S_HTTP_RESP_LENGTH = "Content-Length";
inline const std::string S_HTTP_RESP_TYPE = "Content-Type";
inline const std::string S_HTTP_SET_CACHE_CONTROL = "Cache-Control";
inline const std::string S_HTTP_CONTENT_DISPOSITION = "Content-Disposition";
inline const std::string S_HTTP_CONTENT_ENCODING = "Content-Encoding";
inline const std::string S_HTTP_RESP_AUTHENTICATION_REALM = "AUTHENTICATION_REALM";
// All capitals. HTTP ignores case in header names, but a std::string comparison or map lookup does
// not, so "Location" would not match.
inline const std::string S_HTTP_RESP_LOCATION = "LOCATION";
inline const std::string S_HTTP_SEND_FILE = "SEND_FILE";
inline const std::string S_HTTP_SET_AUTH_COOKIE = "AUTH_COOKIE";
inline const std::string S_HTTP_SET_AUTH_COOKIE_TOKEN = "AUTH_COOKIE_TOKEN";
// The text contains TOKEN although the identifier does not.
inline const std::string S_HTTP_SET_AUTH_COOKIE_USER = "AUTH_COOKIE_TOKEN_USER";
} // namespace HTTP

} // namespace Defs
} // namespace Varmel
