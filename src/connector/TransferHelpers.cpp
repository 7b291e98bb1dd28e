/*
 * Moves streams to an offset, copies or reads them in bounded blocks, and decides whether a
 * download redirect may be followed and what to request from it. The copy and read loops go by
 * gcount(), since the last block of a stream is usually short yet still has to be kept. For a
 * redirect, planRedirect resolves the Location, checks scheme and host, and only then has
 * requestTargetOf cut out the text to send.
 */
#include "connector/TransferHelpers.h"
#include <algorithm>
#include <vector>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>
#include "core/QuellstorDefs.h"
#include "core/Util.h"

namespace Quellstor {

bool QSConnectorlargeFileSeekgOut(Poco::FileOutputStream* stream, long offset)
{
    return Varmel::Util::largeFileSeekp(stream, offset);
}

bool QSConnectorlargeFileSeekg(Poco::FileInputStream* stream, long offset)
{
    return Varmel::Util::largeFileSeekg(stream, offset);
}

long copyStream64(std::istream& in, std::ostream& out, long count)
{
    std::vector<char> buffer(TRANSFER_BUFFER_SIZE);
    long copied = 0;
    while (count > 0 && in.good() && out.good())
    {
        // Asking for no more than count keeps the copy inside its range: with count 100000 the
        // first read takes 65536 bytes and the second 34464. A read that meets the end fails the
        // stream but still delivers its bytes, which are written before the loop condition ends
        // the copy.
        in.read(buffer.data(), static_cast<std::streamsize>(std::min<long>(count, static_cast<long>(buffer.size()))));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        out.write(buffer.data(), got);
        if (!out)
            break;
        copied += static_cast<long>(got);
        count -= static_cast<long>(got);
    }
    return copied;
}

bool readCapped(std::istream& in, std::size_t cap, std::string& out)
{
    out.clear();
    // Most answers are a few hundred bytes, one per transfer: a buffer on the
    // stack, not a heap one cleared for every answer.
    char buffer[16 * 1024];
    while (in.good() && out.size() <= cap)
    {
        // One byte beyond the cap is requested on purpose, as its arrival proves that more was
        // left. With cap 10, an 11-byte stream fills out to 11, which is then cut to 10 and
        // reported as false, while a 10-byte stream returns true.
        in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, cap + 1 - out.size())));
        out.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (out.size() <= cap)
        return true;
    out.resize(cap);
    return false;
}

void splitFolder(const std::string& path, std::string& name, std::string& parent)
{
    Varmel::Util::splitFolder(path, name, parent);
}

std::string UtilGetUTCTimeStrFromUTCTimestamp(long utcTime)
{
    const Poco::Timestamp stamp = Poco::Timestamp::fromUtcTime(utcTime);
    std::string encoded;
    Poco::URI::encode(Poco::DateTimeFormatter::format(stamp, Poco::DateTimeFormat::SORTABLE_FORMAT),
                      URL_SPECIAL_CHARS, encoded);
    return encoded;
}

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && Poco::icompare(text.substr(0, prefix.size()), prefix) == 0;
}

// The path and query of a Location as they were sent (a decoding round trip
// would change escaped separators), without a fragment.
std::string requestTargetOf(const std::string& location, const Poco::URI& resolved)
{
    std::string target;
    std::string::size_type authority = std::string::npos;
    if (startsWithNoCase(location, "http://") || startsWithNoCase(location, "https://"))
        authority = location.find("://") + 3;
    else if (location.compare(0, 2, "//") == 0)
        authority = 2;
    if (authority != std::string::npos)
    {
        const std::string::size_type start = location.find_first_of("/?#", authority);
        target = start == std::string::npos ? std::string() : location.substr(start);
    }
    else if (!location.empty() && location[0] == '/')
        target = location;
    else
        target = resolved.getPathAndQuery();
    target = target.substr(0, target.find('#'));
    if (target.empty() || target[0] == '?')
        target = "/" + target;
    return target;
}

} // namespace

// Test refusal before using the other fields: a refused hop returns early, with requestTarget
// empty and sameOrigin false.
RedirectHop planRedirect(const Poco::URI& request, const std::string& location)
{
    RedirectHop hop;
    try
    {
        hop.target = request;
        // A network-path reference keeps the scheme only.
        hop.target.resolve(location.compare(0, 2, "//") == 0 ? request.getScheme() + ":" + location : location);
    }
    catch (const Poco::Exception&)
    {
        hop.refusal = "Download redirect to an invalid address";
        return hop;
    }
    const std::string& scheme = hop.target.getScheme();
    if ((scheme != "http" && scheme != "https") || hop.target.getHost().empty())
        hop.refusal = "Download redirect to an unsupported address";
    else if (request.getScheme() == "https" && scheme != "https")
        hop.refusal = "Download redirect from https to http refused";
    if (!hop.refusal.empty())
        return hop;
    hop.requestTarget = requestTargetOf(location, hop.target);
    hop.sameOrigin = scheme == request.getScheme() && Poco::icompare(hop.target.getHost(), request.getHost()) == 0 &&
                     hop.target.getPort() == request.getPort();
    return hop;
}

} // namespace Quellstor
