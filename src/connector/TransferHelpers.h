#pragma once
// Small functions the uploads and downloads share: positioning file streams
// beyond one relative seek, bounded stream copies, path splitting and the
// date text of an upload request.
#include <istream>
#include <ostream>
#include <string>
#include <Poco/FileStream.h>
#include <Poco/URI.h>

namespace Quellstor {

// Bytes moved per read and write in every transfer copy.
constexpr std::size_t TRANSFER_BUFFER_SIZE = 64 * 1024;

// Stands the stream at offset bytes from the start, in steps that fit one
// relative seek; false when a step fails.
bool QSConnectorlargeFileSeekgOut(Poco::FileOutputStream* stream, long offset);
bool QSConnectorlargeFileSeekg(Poco::FileInputStream* stream, long offset);

// Copies up to count bytes; stops early when either stream fails. Returns
// the number of bytes written.
long copyStream64(std::istream& in, std::ostream& out, long count);

// Answer texts kept in memory by the transfers (error bodies, upload answers).
constexpr std::size_t MAX_ANSWER_TEXT = 64 * 1024;

// Reads the stream to its end into out, but never more than cap bytes; false
// when more was left (out then holds the first cap bytes).
bool readCapped(std::istream& in, std::size_t cap, std::string& out);

// name := the last piece of path split at "/" and "\" (empty after a
// trailing separator); every piece before it is appended to parent with a
// "/". An empty path changes nothing.
void splitFolder(const std::string& path, std::string& name, std::string& parent);

// A UTC time value (100 ns ticks since 1582-10-15) as "YYYY-MM-DD hh:mm:ss",
// percent-encoded for a query.
std::string UtilGetUTCTimeStrFromUTCTimestamp(long utcTime);

// Where one redirect of a download leads and what may go along with it.
struct RedirectHop
{
    Poco::URI target;           // the Location resolved against the request
    std::string requestTarget;  // its path and query as the Location spelt them
    bool sameOrigin = false;    // same scheme, host and port as the request
    std::string refusal;        // not empty: the hop must not be followed, and why
};
RedirectHop planRedirect(const Poco::URI& request, const std::string& location);

} // namespace Quellstor
