// Downloads: a server file (or any server path) into a local file, with byte
// ranges, resuming at an offset, one redirect hop, cancellation and the
// process-wide download limit. Bodies stream from the socket to the file.
#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include "connector/BandwidthLimiter.h"
#include "connector/BulkSession.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/TransferFile.h"
#include "connector/TransferHelpers.h"
#include "core/QuellstorDefs.h"
#include "core/Quietly.h"

namespace Quellstor {

namespace {

const int DOWNLOAD_TIMEOUT_SECONDS = 120;
const std::string INCOMPLETE_DOWNLOAD = "Failed: incomplete download";
// This text and the next one also serve as identifiers: isSessionRefusal compares them in full,
// and fetchToFile assembles the same wording for downloadToFile. A change has to be made in both
// places.
const std::string UNAUTHORIZED_DOWNLOAD = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
const std::string NOT_LOGGED_IN_DOWNLOAD = "Failed: No Authentication to Download File";
const std::string BAD_DOWNLOAD_STATUS = "Failed: Bad HTTP Status for Download File";
const std::string WRONG_RANGE = "Failed: Server answered with another byte range";
// Longest line of chunk framing (size, extensions, trailer field) taken.
const std::size_t MAX_CHUNK_LINE = 4096;

// A bound of -1 is left out: 100 and 199 give "bytes=100-199", 100 and -1 give "bytes=100-", and
// -1 and 500 give "bytes=-500", which HTTP reads as the last 500 bytes.
std::string rangeValue(long from, long to)
{
    std::string value = "bytes=";
    if (from != -1)
        value += std::to_string(from);
    value += "-";
    if (to != -1)
        value += std::to_string(to);
    return value;
}

// With both bounds at -1 no header is sent, which asks for the whole file.
void setRange(Poco::Net::HTTPRequest& request, long from, long to)
{
    if (from != -1 || to != -1)
        request.set("Range", rangeValue(from, to));
}

void drain(std::istream& in)
{
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(in, sink, TRANSFER_BUFFER_SIZE);
}

// Error bodies become error texts; a larger one is cut.
std::string readErrorBody(std::istream& in)
{
    std::string text;
    readCapped(in, MAX_ANSWER_TEXT, text);
    return text;
}

// Guards the std::stol calls in rangeMatches: an empty text or a sign is refused, and 18 digits
// stay below the limit of a 64-bit long.
bool allDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether a 206 answer's Content-Range ("bytes first-last/total") covers
// what was asked from the from bound on, and only that: its body is written
// at the from bound, so any other start would put it in the wrong place.
bool rangeMatches(const Poco::Net::HTTPResponse& response, long from, long to, long length)
{
    if (!response.has("Content-Range"))
        return false;
    const std::string value = response.get("Content-Range");
    const std::string unit = "bytes ";
    if (value.size() <= unit.size() || Poco::icompare(value.substr(0, unit.size()), unit) != 0)
        return false;
    const std::string form = value.substr(unit.size());
    const std::size_t dash = form.find('-');
    const std::size_t slash = form.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    const std::string firstText = form.substr(0, dash);
    const std::string lastText = form.substr(dash + 1, slash - dash - 1);
    if (!allDigits(firstText) || !allDigits(lastText))
        return false;
    const long first = std::stol(firstText);
    const long last = std::stol(lastText);
    // Asked for 100 to 299, an answer of 100-199 with a length of 100 matches, because 199 - 100 +
    // 1 = 100 and a range that ends early is accepted. A start of 101 or an end of 300 is not. A
    // length of -1 means unknown and skips the last test.
    return first == from && last >= first && (to == -1 || last <= to) && (length == -1 || last - first + 1 == length);
}

// The body of an answer of known length, read straight from its session.
class BulkBodyBuf : public std::streambuf
{
public:
    // The session is held by reference and must outlive the buffer.
    BulkBodyBuf(BulkBody& session, long length) : m_session(session), m_left(length), m_buffer(TRANSFER_BUFFER_SIZE) {}

protected:
    // The read is capped at m_left so that nothing beyond this body is taken from a connection
    // that may serve another transfer. If the connection ends early the stream merely reaches its
    // end; saveResponseToFile finds the gap by counting bytes.
    int_type underflow() override
    {
        if (m_left <= 0)
            return traits_type::eof();
        const int got = m_session.readBody(m_buffer.data(),
                                           static_cast<std::streamsize>(std::min<long>(m_left, m_buffer.size())));
        if (got <= 0)
            return traits_type::eof();
        m_left -= got;
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
        return traits_type::to_int_type(m_buffer[0]);
    }

private:
    BulkBody& m_session;
    // Bytes not yet fetched from the session; those waiting in m_buffer are already subtracted.
    long m_left;
    std::vector<char> m_buffer;
};

// A chunked body read straight from its session. Unlike the library's
// decoder, which ends quietly wherever the connection does, it tells a body
// that ended with its last (zero-size) chunk from one that was cut or
// garbled: those raise, which leaves the reading stream bad.
class ChunkedBodyBuf : public std::streambuf
{
public:
    explicit ChunkedBodyBuf(BulkBody& session) : m_session(session), m_raw(TRANSFER_BUFFER_SIZE) {}

protected:
    // Hands out chunk data in place, without a second copy. For the body "4", "Wiki", "0" and an
    // empty line, the first call reads size 4 and exposes "Wiki" (or as much of it as has
    // arrived). The next call takes the line break after the data, reads size 0, skips to the
    // empty line and reports the end.
    int_type underflow() override
    {
        while (!m_done)
        {
            if (m_chunkLeft > 0)
            {
                // A refill overwrites m_raw, where the current get area lies. That is fine here
                // because underflow runs only after the stream has consumed that area.
                if (m_pos == m_end && !fill())
                    fail("cut inside a chunk");
                // Limited by both the chunk and the bytes received: with 1000 bytes left in the
                // chunk and 300 in the buffer, 300 are exposed and m_chunkLeft drops to 700.
                const std::size_t n = static_cast<std::size_t>(std::min<long>(m_chunkLeft, m_end - m_pos));
                char* start = m_raw.data() + m_pos;
                m_pos += n;
                m_chunkLeft -= static_cast<long>(n);
                setg(start, start, start + n);
                return traits_type::to_int_type(*start);
            }
            std::string line;
            if (m_inChunk)
            {
                // The chunk's data ends with a line break of its own.
                if (!readLine(line) || !line.empty())
                    fail("chunk data longer than its size, or cut");
                m_inChunk = false;
            }
            if (!readLine(line))
                fail("cut before the last chunk");
            // Extensions after a semicolon are cut off, so "1A;name=x" gives 0x1A, which is 26.
            m_chunkLeft = chunkSize(line.substr(0, line.find(';')));
            if (m_chunkLeft == 0)
            {
                // The last chunk; its trailer fields are skipped up to the empty
                // line (a connection closed inside them loses no data).
                while (readLine(line) && !line.empty())
                {
                }
                m_done = true;
            }
            else
            {
                m_inChunk = true;
            }
        }
        return traits_type::eof();
    }

private:
    // When std::istream::read is the caller, it catches this exception and sets badbit.
    // saveResponseToFile then sees a bad stream and reports an incomplete download; the text given
    // here does not reach errMsg.
    [[noreturn]] static void fail(const std::string& what)
    {
        throw Poco::Net::MessageException("Incomplete chunked body: " + what);
    }

    // The hexadecimal size of a chunk, blanks around it allowed.
    static long chunkSize(const std::string& text)
    {
        const std::size_t first = text.find_first_not_of(" \t");
        const std::size_t last = text.find_last_not_of(" \t");
        const std::string digits = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        // At most 15 hexadecimal digits means 60 bits, which fit a 64-bit long. The character test
        // also refuses a sign and a "0x" prefix, both of which std::stol would accept.
        if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail("chunk size [" + text + "] unreadable");
        return std::stol(digits, nullptr, 16);
    }

    bool fill()
    {
        // Both indexes are reset before the read, so a failed fill leaves an empty buffer rather
        // than old bytes.
        m_pos = m_end = 0;
        const int got = m_session.readBody(m_raw.data(), static_cast<std::streamsize>(m_raw.size()));
        if (got <= 0)
            return false;
        m_end = static_cast<std::size_t>(got);
        return true;
    }

    // One line of framing without its CR LF; false when the connection ended first.
    bool readLine(std::string& line)
    {
        line.clear();
        for (;;)
        {
            if (m_pos == m_end && !fill())
                return false;
            const char c = m_raw[m_pos++];
            if (c == '\n')
                break;
            // Bounds the memory that a line without an end could take. The CR counts towards the
            // limit, since it is removed only after the LF was seen.
            if (line.size() == MAX_CHUNK_LINE)
                fail("framing line too long");
            line += c;
        }
        // A line that ends with a bare LF is accepted as well.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

    BulkBody& m_session;
    std::vector<char> m_raw;
    // The bytes from m_pos up to m_end were received but not yet handed out; they may hold data,
    // framing or both.
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    long m_chunkLeft = 0;
    // True from the moment a non-zero size was read until the line break behind that chunk's data
    // has been taken.
    bool m_inChunk = false;
    bool m_done = false;
};

// What the answer to one download request asks for.
enum class Answer
{
    Saved,
    Failed,
    // Nothing was saved and errMsg is unchanged; the caller has to follow the Location header
    // itself.
    Redirect
};

struct DownloadCall
{
    std::string function;
    std::string unauthorized;   // error text of a 401
    bool forbiddenBody;         // a 403 carries its reason as the body
    // The requested bounds, with -1 for an open one. For a 206 answer the lower bound is also the
    // position in the local file.
    long from;
    long to;
    // May be null, in which case the download cannot be cancelled.
    Poco::Event* cancel;
};

// Applies the status table to one answer and, for content, writes the body.
Answer takeAnswer(QSConnector& connector, const DownloadCall& call, Poco::Net::HTTPClientSession& session,
                  Poco::Net::HTTPResponse& response, std::istream& in, const std::string& localPath,
                  std::string& errMsg, bool redirectAllowed)
{
    Poco::Logger& logger = Poco::Logger::get("root");
    // The cases below are tried in order, and what none of them takes ends as a bad status. That
    // includes a 403 when forbiddenBody is off, and a 302 without a Location or when no redirect
    // is allowed any more.
    const int status = static_cast<int>(response.getStatus());
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
    {
        logger.error(call.function + " : Invalid Credentials");
        drain(in);
        errMsg = call.unauthorized;
        return Answer::Failed;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN && call.forbiddenBody)
    {
        errMsg = readErrorBody(in);
        if (errMsg.empty())
            errMsg = "Failed: File Access Forbidden.";
        logger.error(call.function + " : Forbidden Access: " + errMsg);
        return Answer::Failed;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_FOUND && redirectAllowed && response.has("Location"))
        return Answer::Redirect;
    if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT)
    {
        // Is -1 when the answer carries no Content-Length, as with a chunked body.
        const long length = static_cast<long>(response.getContentLength64());
        if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT && call.from != -1 &&
            !rangeMatches(response, call.from, call.to, length))
        {
            logger.error(call.function + " : Content-Range [" + response.get("Content-Range", "") +
                         "] does not answer the requested " + rangeValue(call.from, call.to));
            errMsg = WRONG_RANGE;
            return Answer::Failed;
        }
        logger.trace(call.function + " Begin saving to " + localPath + " Size = " + std::to_string(length));
        // A whole file (200) replaces the local one even when a range was asked
        // for: written at the offset it would duplicate the leading bytes.
        const long offset = status == Poco::Net::HTTPResponse::HTTP_OK ? -1 : call.from;
        // A session that offers BulkBody is read directly, with the buffer that fits the framing
        // of the answer. Other sessions, and bodies that are empty or of unknown length without
        // chunking, go through the library's stream.
        BulkBody* bulk = dynamic_cast<BulkBody*>(&session);
        std::unique_ptr<std::streambuf> buffer;
        if (bulk && response.getChunkedTransferEncoding())
            buffer.reset(new ChunkedBodyBuf(*bulk));
        else if (bulk && length > 0)
            buffer.reset(new BulkBodyBuf(*bulk, length));
        // With a null buffer this stream is merely in a bad state; the next statement then passes
        // the library's stream instead.
        std::istream direct(buffer.get());
        return connector.saveResponseToFile(buffer ? direct : in, localPath, offset, length, errMsg, call.cancel)
                   ? Answer::Saved
                   : Answer::Failed;
    }
    logger.error(call.function + " : Bad HTTP Status: " + std::to_string(status));
    drain(in);
    errMsg = BAD_DOWNLOAD_STATUS;
    return Answer::Failed;
}

void logDownloadTime(const std::string& folderPath, const std::string& fileName, Poco::Stopwatch& watch,
                     const std::string& localPath, bool withSize)
{
    watch.stop();
    // The line costs a stat and a formatted string per file: only when it is written.
    Poco::Logger& root = Poco::Logger::get("root");
    if (!root.information())
        return;
    // At least one microsecond, so that the speed is not worked out over a time of zero.
    const Poco::Timestamp::TimeDiff micros = std::max<Poco::Timestamp::TimeDiff>(1, watch.elapsed());
    Poco::File::FileSize size = 0;
    try
    {
        // Logging must not spoil a finished download: if the size cannot be read, the line is
        // written with 0.
        size = Poco::File(localPath).getSize();
    }
    catch (const Poco::Exception&)
    {
    }
    std::ostringstream line;
    line << "downloadFile : " << folderPath << (folderPath.empty() || folderPath.back() != '/' ? "/" : "")
         << fileName << " Download time = " << static_cast<float>(micros) / 1000000.0f
         << " seconds, ";
    if (withSize)
        line << "Size = " << size << "bytes ";
    line << "Speed=" << QSConnector::getPrintableSpeedValue(size, static_cast<unsigned long>(micros));
    root.information(line.str());
}

} // namespace

bool QSConnector::isSessionRefusal(const std::string& downloadError)
{
    // Lets a caller tell a missing or refused login from other failures. A 403 does not count, as
    // its text is the server's own or the forbidden one.
    return downloadError == UNAUTHORIZED_DOWNLOAD || downloadError == NOT_LOGGED_IN_DOWNLOAD;
}

// Sends the request, lets takeAnswer judge it and follows at most one redirect with the same
// range. On failure errMsg holds the reason, and a partly written local file may remain for the
// caller to deal with.
bool QSConnector::downloadFile(const std::string& folderPath, const std::string& fileName,
                               const std::string& localPath, std::string& errMsg, const std::string& appName,
                               Poco::Event* cancelEvent, long from, long to)
{
    Poco::Logger& logger = log();
    Poco::Stopwatch watch;
    watch.start();
    const DownloadCall call{"downloadFile", UNAUTHORIZED_DOWNLOAD, true, from, to, cancelEvent};
    try
    {
        // Starts as the bare server address and is completed with the request path further down,
        // where planRedirect needs the full address the redirect came from.
        Poco::URI requestUri(getServerURI());
        std::unique_ptr<Poco::Net::HTTPClientSession> session = transferSession();
        if (!m_loggedIn)
        {
            logger.error("downloadFile : Not authenticated. Cannot get download file");
            errMsg = NOT_LOGGED_IN_DOWNLOAD;
            return false;
        }
        std::string uri = VARMEL_DOWNLOADFILE_COMMAND + "?filepath=" + encode(folderPath) +
                          "&filename=" + encode(fileName);
        if (!appName.empty())
            uri += "&app=" + encode(appName);
        uri += "&redirect=1";
        if (logger.trace())
            logger.trace("downloadFile : Downloading file [" + fileName + "] in path [" + folderPath + "] to [" +
                         localPath + "] HTTP Command: " + uri);

        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createGetMessage(request, uri);
        setRange(request, from, to);
        session->setKeepAlive(m_keepTransferConnection);
        session->setTimeout(Poco::Timespan(DOWNLOAD_TIMEOUT_SECONDS, 0));
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        const Answer answer = takeAnswer(*this, call, *session, response, in, localPath, errMsg, true);
        if (answer == Answer::Saved)
        {
            // A saved body of known length was read to its end.
            keepForNextTransfer(session, response, true);
            logDownloadTime(folderPath, fileName, watch, localPath, true);
            return true;
        }
        if (answer == Answer::Failed)
            return false;

        // One redirect hop.
        const std::string location = response.get("Location");
        logger.debug("downloadFile : Download redirect to " + Varmel::Util::addressWithoutUser(location));
        // Gives up the first connection before the second is opened. The stream obtained from it
        // must not be used after this point; the location was copied from the response beforehand.
        session.reset();
        requestUri.setPathEtc(uri);
        const RedirectHop hop = planRedirect(requestUri, location);
        if (!hop.refusal.empty())
        {
            logger.error("downloadFile : Redirect to " + Varmel::Util::addressWithoutUser(location) + " refused: " +
                         hop.refusal);
            errMsg = "Failed: " + hop.refusal;
            return false;
        }
        session = openSession(hop.target);
        Poco::Net::HTTPRequest second(Poco::Net::HTTPMessage::HTTP_1_1);
        // Session cookies and the identification stay with the server they belong to.
        if (hop.sameOrigin)
            createGetMessage(second, hop.requestTarget);
        else
        {
            // Fills in only method and target, bypassing createGetMessage, which would add what
            // belongs to the original server.
            second.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
            second.setURI(hop.requestTarget);
        }
        setRange(second, from, to);
        session->setTimeout(Poco::Timespan(DOWNLOAD_TIMEOUT_SECONDS, 0));
        session->sendRequest(second);
        Poco::Net::HTTPResponse secondResponse;
        std::istream& secondIn = session->receiveResponse(secondResponse);
        // Redirects are no longer allowed here, so another 302 ends as a bad status instead of a
        // chain or a loop.
        if (takeAnswer(*this, call, *session, secondResponse, secondIn, localPath, errMsg, false) != Answer::Saved)
            return false;
        logDownloadTime(folderPath, fileName, watch, localPath, false);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        // Stored before the logging, so the caller gets the reason even if the log call fails.
        errMsg = "Failed:" + e.displayText();
        // The caller still has a partial file to drop, whatever the log does.
        Varmel::Util::quietly([&] {
            RequestAbort::logFailure(logger, "downloadFile : [" + e.displayText() + "] with message [" + e.message() +
                                                 "]",
                                     cancelEvent);
        });
    }
    return false;
}

// Copies the body to the file, either straight through or in portions granted by the bandwidth
// limiter. An offset of -1 starts the file afresh, any other value writes from there; a
// contentLength of -1 means unknown. True can come with a notice in errMsg, so success must be
// judged by the return value.
bool QSConnector::saveResponseToFile(std::istream& in, const std::string& localPath, long offset,
                                     long contentLength, std::string& errMsg, Poco::Event* cancelEvent)
{
    Poco::Logger& logger = log();
    TransferFile file(localPath, offset == -1 ? TransferFile::Mode::Truncate : TransferFile::Mode::Keep);
    // Resuming: the bytes before the offset, and any after the range, stay.
    if (offset != -1 && !file.seek(offset))
    {
        logger.error("saveResponseToFile: Unable to create file for writing:  " + localPath);
        errMsg = "Failed: Unable to create local file for writing";
        return false;
    }
    // Both helpers return false so that a failing branch can log, set errMsg and leave in one
    // statement.
    const auto writeFailed = [&] {
        logger.error("saveResponseToFile : Unable to write " + localPath);
        errMsg = "Failed: Unable to write local file";
        return false;
    };
    const auto incomplete = [&](long got) {
        RequestAbort::logFailure(logger, "saveResponseToFile : incomplete download of " + localPath + ": " +
                                             std::to_string(got) + " of " + std::to_string(contentLength) + " bytes",
                                 cancelEvent);
        errMsg = INCOMPLETE_DOWNLOAD;
        return false;
    };

    BandwidthLimiter* limiter = &bandwidthLimiter();
    const long limit = limiter->getBWLimitForDownload();
    std::vector<char> buffer(TRANSFER_BUFFER_SIZE);
    // The limiter hands out shares of a known remainder, so a body of unknown length takes the
    // direct way even when a limit is set; so does every download when the limit is -1.
    if (contentLength == -1 || limit == -1)
    {
        long copied = 0;
        while (in.good())
        {
            // The last read usually comes up short and sets eofbit and failbit, although gcount is
            // above zero. Those bytes are written before the loop condition is tested again, and
            // only badbit counts as an error afterwards.
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got > 0 && !file.write(buffer.data(), static_cast<long>(got)))
                return writeFailed();
            copied += static_cast<long>(got);
        }
        // A broken connection shows as a bad stream; a body cut short as too few bytes.
        if (in.bad() || (contentLength != -1 && copied != contentLength))
            return incomplete(copied);
        // A false result from close counts as a failed write, so the download is not reported as
        // saved.
        if (!file.close())
            return writeFailed();
        if (contentLength == -1 && limit != -1)
        {
            logger.information("saveResponseToFile: Bandwidth limits not used for download of file :  " +
                               localPath);
            // A notice and not an error: the file is complete and the method still returns true.
            errMsg = "Bandwidth limits not used, since content length not present in HTTP response header";
        }
        return true;
    }

    long remaining = contentLength;
    for (;;)
    {
        // Polled without waiting, before each grant and also before the file is closed. A stop
        // that arrives with the last bytes is thus still reported as cancelled.
        if (cancelEvent && cancelEvent->tryWait(0))
        {
            // Only a stop sets the event: no failure, and no user asked for it.
            logger.information("saveResponseToFile : download to " + localPath + " stopped as the sync stops");
            errMsg = "Canceled by user";
            return false;
        }
        // Reached at once for an empty body, which leaves nothing to reserve.
        if (remaining == 0)
        {
            return file.close() ? true : writeFailed();
        }
        try
        {
            // The grant is taken off remaining before it is read, so remaining counts bytes not
            // yet reserved and grant those reserved but still to come. The inner loop must use up
            // the grant, or the totals would no longer fit.
            long grant = limiter->reserveBW_download(remaining, -1);
            remaining -= grant;
            while (grant > 0)
            {
                in.read(buffer.data(), static_cast<std::streamsize>(std::min<long>(grant, buffer.size())));
                const std::streamsize got = in.gcount();
                // Bytes received are the total less both open amounts. With 1000 expected and a
                // first grant of 400, remaining is 600; if the connection ends after 100 bytes,
                // grant is 300 and the result is 1000 - 600 - 300 = 100.
                if (got <= 0)
                    return incomplete(contentLength - remaining - grant);
                if (!file.write(buffer.data(), static_cast<long>(got)))
                    return writeFailed();
                grant -= static_cast<long>(got);
            }
        }
        catch (const Poco::Exception& e)
        {
            RequestAbort::logFailure(logger, "saveResponseToFile: Exception occured during download of file :  " +
                                                 localPath + "Exception Details - " + e.displayText(),
                                     cancelEvent);
            errMsg = "Failed:" + e.displayText();
            return false;
        }
    }
}

// Fetches a whole file from the server, with no range, no cancelling and no redirect. A 403 is
// treated like other bad statuses, because forbiddenBody is false. The text in what completes the
// error messages, and in lower case the log line.
bool QSConnector::fetchToFile(const std::string& function, const std::string& uri, const std::string& localPath,
                              std::string& errMsg, const std::string& what)
{
    Poco::Logger& logger = log();
    const DownloadCall call{function, "Failed: Got Server Unauthorized Error. No Authentication to " + what, false,
                            -1, -1, nullptr};
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession();
        if (!m_loggedIn)
        {
            logger.error(function + " : Not authenticated. Cannot get " + Poco::toLower(what));
            errMsg = "Failed: No Authentication to " + what;
            return false;
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createGetMessage(request, uri);
        session->setTimeout(Poco::Timespan(DOWNLOAD_TIMEOUT_SECONDS, 0));
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        return takeAnswer(*this, call, *session, response, in, localPath, errMsg, false) == Answer::Saved;
    }
    catch (const Poco::Exception& e)
    {
        errMsg = "Failed:" + e.displayText();
        Varmel::Util::quietly([&] {
            RequestAbort::logFailure(logger, function + " : [" + e.displayText() + "] with message [" + e.message() +
                                                 "]");
        });
    }
    return false;
}

bool QSConnector::downloadToFile(const std::string& uri, const std::string& localPath, std::string& errMsg)
{
    // With "Download File" the login errors come out identical to the constants above, so
    // isSessionRefusal recognises them for this method as well.
    return fetchToFile("downloadToFile", uri, localPath, errMsg, "Download File");
}

bool QSConnector::getCustomImage(const std::string& localPath, std::string& errMsg)
{
    // The different wording means that isSessionRefusal does not match the login errors of this
    // call.
    return fetchToFile("getCustomImage", "/core/getcustomimage?type=login", localPath, errMsg, "get custom image file");
}

} // namespace Quellstor
