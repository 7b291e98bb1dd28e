// Uploads: a whole file in one multipart POST, or a large one in pieces that
// tell the server their offset and which one completes the file, with
// progress, cancellation and the process-wide upload limit. Exactly the
// announced bytes go out; a file that changes meanwhile fails the upload.
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <random>
#include <sstream>
#include <vector>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Stopwatch.h>
#include "connector/BandwidthLimiter.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/TransferFile.h"
#include "connector/TransferHelpers.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

const int UPLOAD_TIMEOUT_SECONDS = 120;
const int PIECE_TIMEOUT_SECONDS = 300;
const long long UTC_TICKS_AT_1970 = 0x01B21DD213814000LL;
const std::string FILE_CHANGED = "Failed: file changed during upload";

// Counts one upload in the process-wide number of running uploads, so that
// the first of two parallel uploads to end does not clear it for the other.
struct UploadInProgress
{
    UploadInProgress() { ++QSConnector::m_UploadInProgress; }
    ~UploadInProgress() { --QSConnector::m_UploadInProgress; }
};

// Size and modification time from one stat.
struct FileStamp
{
    long size = 0;
    long long modifiedMicros = 0;

    bool operator==(const FileStamp& other) const
    {
        return size == other.size && modifiedMicros == other.modifiedMicros;
    }
    // The file's modification time as the date text of an upload request.
    std::string dateText() const { return UtilGetUTCTimeStrFromUTCTimestamp(modifiedMicros * 10 + UTC_TICKS_AT_1970); }
};

FileStamp stampFrom(const struct stat& st)
{
    FileStamp stamp;
    stamp.size = static_cast<long>(st.st_size);
    stamp.modifiedMicros = static_cast<long long>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    return stamp;
}

bool statFile(const std::string& path, FileStamp& stamp)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    stamp = stampFrom(st);
    return true;
}

// The stamp of a file just opened: read from the open file, so the path is
// not looked up once more; the check after the read still asks the path.
FileStamp stampOf(const TransferFile& file, const std::string& path)
{
    struct stat st;
    if (!file.status(st))
        throw Poco::OpenFileException(path);
    return stampFrom(st);
}

FileStamp stampOf(const std::string& path)
{
    FileStamp stamp;
    if (!statFile(path, stamp))
    {
        if (errno == EACCES)
            throw Poco::FileAccessDeniedException(path);
        throw Poco::FileNotFoundException(path);
    }
    return stamp;
}

// Same shape as a browser's boundary (27 dashes, 15 digits), so the part
// sizes stay fixed, but fresh for every request.
std::string randomBoundary()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 9);
    std::string boundary(27, '-');
    for (int i = 0; i < 15; ++i)
        boundary += static_cast<char>('0' + digit(engine));
    return boundary;
}

// The file name as a quoted string of a part header: a quote cannot end it
// early and a line break cannot start a header of its own.
std::string quotedFileName(const std::string& name)
{
    std::string out;
    for (char c : name)
    {
        if (c == '"' || c == '\\')
            (out += '\\') += c;
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// The multipart body around the data of one request.
struct Multipart
{
    Multipart(const std::string& fileName) : boundary(randomBoundary())
    {
        head = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"filedata\"; filename=\"" +
               quotedFileName(fileName) + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
        tail = "\r\n--" + boundary + "--\r\n";
    }
    std::streamsize contentLength(long data) const
    {
        return static_cast<std::streamsize>(head.size() + tail.size()) + data;
    }
    void setHead(Poco::Net::HTTPRequest& request, long data) const
    {
        request.setContentType("multipart/form-data; boundary=" + boundary);
        request.setContentLength(contentLength(data));
    }

    std::string boundary;
    std::string head;
    std::string tail;
};

std::string uploadUri(const std::string& appName, const std::string& folderEncoded, const std::string& piece,
                      const std::string& date, long size)
{
    return VARMEL_UPLOADFILE_COMMAND + appName + "&path=" + folderEncoded + "&expandzip=0" + piece + "&date=" + date +
           "&overwrite=1&filesize=" + std::to_string(size);
}

bool isWordByte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_';
}

// "OK" as a word of its own: "TOKEN" or "BOOK" confirm nothing.
bool containsWord(const std::string& text, const std::string& word)
{
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    {
        const std::size_t end = at + word.size();
        if ((at == 0 || !isWordByte(text[at - 1])) && (end == text.size() || !isWordByte(text[end])))
            return true;
    }
    return false;
}

// Receives the answer to one upload request. It confirms the upload only with
// a 2xx status and one of the server's success words in its text; otherwise
// errMsg gets the text (or, when empty, the status). readToEnd tells whether
// the whole body of an answer of known length was read, so that the
// connection may carry another request.
bool takeAnswer(const std::string& function, Poco::Net::HTTPClientSession& session,
                Poco::Net::HTTPResponse& response, std::string& errMsg, bool& readToEnd)
{
    Poco::Logger& logger = Poco::Logger::get("root");
    readToEnd = false;
    std::istream& in = session.receiveResponse(response);
    const int status = static_cast<int>(response.getStatus());
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        logger.error(function + " : Invalid Credentials : 401 : ");
    else if (status != Poco::Net::HTTPResponse::HTTP_OK)
        logger.error(function + " : Bad HTTP Status : " + std::to_string(status) + " : ");
    std::string text;
    if (!readCapped(in, MAX_ANSWER_TEXT, text))
    {
        logger.error(function + " : Response larger than " + std::to_string(MAX_ANSWER_TEXT) + " bytes");
        errMsg = "Failed: Upload answer larger than " + std::to_string(MAX_ANSWER_TEXT) + " bytes";
        return false;
    }
    readToEnd = !in.bad() && static_cast<long long>(text.size()) == response.getContentLength64();
    if (logger.trace())
        logger.trace(function + " : Response String : [" + text + "]");
    if (status >= 200 && status < 300 && (text.find("Succeeded") != std::string::npos || containsWord(text, "OK")))
        return true;
    errMsg = trimMessage(text);
    if (errMsg.empty())
        errMsg = "Failed: Upload not confirmed by the server (HTTP status " + std::to_string(status) + ")";
    return false;
}

// The server path of a file in a folder, for the log (the progress key runs
// the two together).
std::string serverFilePath(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string speedLine(long size, Poco::Stopwatch& watch)
{
    watch.stop();
    const Poco::Timestamp::TimeDiff micros = std::max<Poco::Timestamp::TimeDiff>(1, watch.elapsed());
    std::ostringstream line;
    line << " Elapsed time = " << static_cast<float>(micros) / 1000000.0f << " secs, Size = " << size
         << ", Speed=" << QSConnector::getPrintableSpeedValue(static_cast<unsigned long>(size),
                                                              static_cast<unsigned long>(micros));
    return line.str();
}

// After the announced bytes went out: the file must not hold more, nor have
// been rewritten meanwhile.
bool unchangedSince(TransferFile& file, const std::string& path, const FileStamp& before)
{
    char extra;
    FileStamp now;
    return file.read(&extra, 1) == 0 && statFile(path, now) && now == before;
}

void sendAll(Poco::Net::HTTPClientSession& session, const char* data, long n)
{
    for (long done = 0; done < n;)
        done += session.socket().sendBytes(data + done, static_cast<int>(n - done));
}

// Sends up to n bytes of the file as body data straight to the socket (the
// request stream would send them 4 KiB at a time); the head and the part
// before the data go first. Returns the bytes sent: fewer when the file ended.
long sendData(TransferFile& file, Poco::Net::HTTPClientSession& session, std::ostream& out, long n,
              std::vector<char>& buffer, Varmel::Util::ContentDigester& digester)
{
    out.flush();
    long sent = 0;
    while (n > 0 && out.good())
    {
        const long got = file.read(buffer.data(), std::min<long>(n, static_cast<long>(buffer.size())));
        if (got <= 0)
            break;
        // Reckoned once the bytes are on their way: the server takes them
        // in meanwhile.
        sendAll(session, buffer.data(), got);
        digester.update(buffer.data(), static_cast<std::size_t>(got));
        sent += got;
        n -= got;
    }
    return sent;
}

// Reads up to n bytes of the file into buffer; returns how many it got.
long readUpTo(TransferFile& file, char* buffer, long n)
{
    long got = 0;
    while (got < n)
    {
        const long step = file.read(buffer + got, n - got);
        if (step <= 0)
            break;
        got += step;
    }
    return got;
}

// Reports a file that changed while it was being sent; always false. A file
// still being written (copied into the folder) does that: no failure, and
// the caller says what becomes of it.
bool changedDuringUpload(Poco::Logger& logger, const std::string& function, const std::string& path,
                         std::string& errMsg)
{
    logger.debug(function + " : " + path + " changed during upload");
    errMsg = FILE_CHANGED;
    return false;
}

} // namespace

bool QSConnector::isFileChangedDuringUpload(const std::string& uploadError)
{
    return uploadError == FILE_CHANGED;
}

std::string QSConnector::getPrintableSpeedValue(unsigned long bytes, unsigned long micros)
{
    const float seconds = static_cast<float>(std::max<unsigned long>(micros, 1)) / 1000000.0f;
    const float amount = static_cast<float>(bytes);
    std::ostringstream out;
    if (bytes > 0x3FFFFFFFul)
        out << amount / 1073741824.0f / seconds << " GB/s";
    else if (bytes > 0xFFFFFul)
        out << amount / 1048576.0f / seconds << " MB/s";
    else if (bytes < 1024)
        out << amount / seconds << " Bytes/s";
    else
        out << amount / 1024.0f / seconds << " KB/s";
    return out.str();
}

void QSConnector::getCurrentUploadList(std::map<std::string, int>& uploads)
{
    uploads.clear();
    Poco::Mutex::ScopedLock lock(m_uploadListMutex);
    uploads = m_uploadProgress;
}

void QSConnector::registerUploadProgressCallbackFunction(UploadProgressCallback callback)
{
    m_uploadProgressCallback = std::move(callback);
}

void QSConnector::setUploadProgress(const std::string& key, int percent)
{
    Poco::Mutex::ScopedLock lock(m_uploadListMutex);
    m_uploadProgress[key] = percent;
    if (m_uploadProgressCallback)
        m_uploadProgressCallback("#RUNNING#NAME:" + key + "#PROGRESS:" + std::to_string(percent));
}

Varmel::Util::ContentDigester& QSConnector::uploadDigester()
{
    if (!m_uploadDigester || m_uploadDigesterMd5 != m_keepUploadMd5)
    {
        m_uploadDigester.reset(new Varmel::Util::ContentDigester(m_keepUploadMd5));
        m_uploadDigesterMd5 = m_keepUploadMd5;
    }
    else
    {
        // An upload that failed leaves what it had read.
        m_uploadDigester->reset();
    }
    return *m_uploadDigester;
}

bool QSConnector::uploadFile(const std::string& folderPath, const std::string& localPath, std::string& errMsg,
                             std::string appName, long /*unused*/, std::string nameSource, const std::string& date)
{
    UploadInProgress running;
    Poco::Logger& logger = log();
    Poco::Stopwatch watch;
    watch.start();
    m_lastUploadDigest = Varmel::Util::ContentDigest();
    m_lastUploadPieces = 0;
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = transferSession();
        if (!m_loggedIn)
        {
            logger.error("uploadFile : Not authenticated. Cannot upload file");
            errMsg = "Failed: No Authentication to Upload File";
            return false;
        }
        if (logger.trace())
            logger.trace("uploadFile : Upload file [" + localPath + "] to [" + folderPath + "]");
        std::string name, parent;
        splitFolder(nameSource.empty() ? localPath : nameSource, name, parent);
        const Multipart parts(name);

        // Opened before the head goes out, so a file that cannot be read sends nothing.
        TransferFile file(localPath, TransferFile::Mode::Read);
        const FileStamp stamp = stampOf(file, localPath);
        const long limit = bandwidthLimiter().getBWLimitForUpload();
        const long tail = static_cast<long>(parts.tail.size());
        // A small file goes in one write together with the part after it.
        const bool small = limit == -1 && stamp.size + tail <= static_cast<long>(TRANSFER_BUFFER_SIZE);
        std::vector<char> buffer(small ? static_cast<std::size_t>(stamp.size + tail) : TRANSFER_BUFFER_SIZE);
        Varmel::Util::ContentDigester& digester = uploadDigester();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createPostMessage(request, uploadUri(appName, encode(folderPath), std::string(),
                                             date.empty() ? stamp.dateText() : date, stamp.size));
        parts.setHead(request, stamp.size);
        request.setKeepAlive(true);
        session->setKeepAlive(true);
        session->setTimeout(Poco::Timespan(UPLOAD_TIMEOUT_SECONDS, 0));
        std::ostream& out = session->sendRequest(request);
        out << parts.head;

        if (small)
        {
            // Read whole and checked before any of it goes: the server never
            // gets a complete body of a file that changed meanwhile.
            if (readUpTo(file, buffer.data(), stamp.size) != stamp.size || !unchangedSince(file, localPath, stamp))
                return changedDuringUpload(logger, "uploadFile", localPath, errMsg);
            std::copy(parts.tail.begin(), parts.tail.end(), buffer.begin() + stamp.size);
            out.flush();
            if (out.good())
                sendAll(*session, buffer.data(), stamp.size + tail);
            // Reckoned while the server takes the file in, not before it goes.
            digester.update(buffer.data(), static_cast<std::size_t>(stamp.size));
        }
        long remaining = small ? 0 : stamp.size;
        while (remaining > 0)
        {
            const long grant =
                limit == -1 ? remaining : bandwidthLimiter().reserveBW_upload(remaining, -1);
            if (sendData(file, *session, out, grant, buffer, digester) != grant)
                break;
            remaining -= grant;
        }
        if (!out.good())
        {
            RequestAbort::logFailure(logger, "uploadFile : Sending " + localPath + " failed");
            errMsg = "Failed: Sending the file failed";
            return false;
        }
        if (!small)
        {
            if (remaining != 0 || !unchangedSince(file, localPath, stamp))
                return changedDuringUpload(logger, "uploadFile", localPath, errMsg);
            out << parts.tail;
        }

        Poco::Net::HTTPResponse response;
        bool readToEnd = false;
        const bool confirmed = takeAnswer("uploadFile", *session, response, errMsg, readToEnd);
        keepForNextTransfer(session, response, readToEnd);
        if (!confirmed)
            return false;
        m_lastUploadDigest = digester.finish();
        m_lastUploadPieces = 1;
        if (logger.debug())
            logger.debug("uploadFile : File " + localPath + " with size: " + std::to_string(stamp.size) +
                         " uploaded successfully ");
        if (logger.information())
            logger.information("uploadFile : " + serverFilePath(folderPath, name) + speedLine(stamp.size, watch));
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger,
                                 "uploadFile : [" + e.displayText() + "] with message [" + e.message() + "]");
        errMsg = "Failed: " + e.displayText();
    }
    return false;
}

bool QSConnector::chunkedUploadFile(const std::string& folderPath, const std::string& localPath,
                                    std::string& errMsg, Poco::Event& cancelEvent, std::string appName,
                                    long pieceSize, std::string date, std::string originalPath,
                                    const std::string& fileName, const CompletionCheck& beforeCompleting)
{
    UploadInProgress running;
    m_lastUploadCutAt = 0;
    Poco::Logger& logger = log();
    Poco::Stopwatch watch;
    watch.start();
    std::string key;
    bool keyBuilt = false;
    bool result = false;
    m_lastUploadDigest = Varmel::Util::ContentDigest();
    m_lastUploadPieces = 0;
    try
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session = transferSession();
        // The pieces of one file go over one connection as long as the server
        // keeps it open: a new connection per piece costs its handshake and
        // its slow start every 20 MiB. Before each piece the connection is
        // checked as a kept one is: one the server closed is replaced.
        session->setKeepAlive(true);
        // Whether a piece went out on the session, and whether its answer was
        // read to its end with the connection left open: only then may the
        // connection carry another request.
        bool used = false;
        bool idle = false;
        Poco::Net::HTTPResponse response;
        std::string name, parent;
        splitFolder(originalPath.empty() ? localPath : originalPath, name, parent);
        if (!fileName.empty())
            name = fileName;
        if (!m_loggedIn)
        {
            logger.error("chunkedUploadFile : Not authenticated. Cannot upload file");
            errMsg = "Failed: No Authentication to Upload File";
            return false;
        }
        logger.trace("chunkedUploadFile : chunked Upload file [" + localPath + "] to [" + folderPath + "]");
        if (pieceSize <= 0)
        {
            logger.error("chunkedUploadFile : piece size " + std::to_string(pieceSize) + " refused");
            errMsg = "Failed: Invalid upload piece size";
            return false;
        }
        const FileStamp stamp = stampOf(localPath);
        if (date.empty())
        {
            FileStamp original;
            date = !originalPath.empty() && statFile(originalPath, original) ? original.dateText() : stamp.dateText();
        }
        TransferFile file(localPath, TransferFile::Mode::Read);
        std::vector<char> buffer(TRANSFER_BUFFER_SIZE);
        Varmel::Util::ContentDigester& digester = uploadDigester();
        int pieces = 0;
        const long total = stamp.size;
        const long limit = bandwidthLimiter().getBWLimitForUpload();
        const std::string folderEncoded = encode(folderPath);
        long offset = 0;
        long remaining = total;
        bool complete = false;
        key = folderPath + name;
        keyBuilt = true;
        result = true;
        for (;;)
        {
            if (cancelEvent.tryWait(0))
            {
                // Only a stop sets the event: no failure, and no user asked for it.
                logger.information("chunkedUploadFile : upload of " + localPath + " stopped as the sync stops");
                errMsg = "Canceled by user";
                result = false;
                break;
            }
            if (!originalPath.empty() && !Poco::File(originalPath).exists())
            {
                logger.error("chunkedUploadFile : upload aborted as original file already deleted from cache.");
                m_lastError = "File upload aborted because original file is deleted";
                result = false;
                break;
            }
            // An empty file still goes out, as one empty last piece.
            if (complete)
                break;
            long piece = std::min(pieceSize, remaining);
            setUploadProgress(key, total == 0 ? 100 : static_cast<int>(static_cast<long long>(offset) * 100 / total));
            if (limit != -1 && piece > 0)
            {
                piece = bandwidthLimiter().reserveBW_upload(piece, -1);
                if (piece == 0)
                    continue;
            }
            if (piece == remaining)
            {
                // The server makes the file its version only with this piece:
                // the caller's last word on whether it still may.
                std::string why;
                if (beforeCompleting && !beforeCompleting(why))
                {
                    logger.information("chunkedUploadFile : " + localPath + " not completed: " + why);
                    errMsg = why;
                    result = false;
                    break;
                }
                setUploadProgress(key, 100);
                complete = true;
            }
            logger.trace("chunkedUploadFile : Chunk [" + std::to_string(offset) + "] to [" +
                         std::to_string(offset + piece) + "] Complete: " + (complete ? "1" : "0"));

            if (used)
            {
                session = idle ? idleOrNew(std::move(session)) : openSession();
                session->setKeepAlive(true);
            }
            used = true;
            idle = false;
            const Multipart parts(name);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
            const std::string pieceFields =
                "&offset=" + std::to_string(offset) + (complete ? "&complete=1" : "&complete=0");
            createPostMessage(request, uploadUri(appName, folderEncoded, pieceFields, date, total));
            parts.setHead(request, piece);
            session->setTimeout(Poco::Timespan(PIECE_TIMEOUT_SECONDS, 0));
            std::ostream& out = session->sendRequest(request);
            out << parts.head;
            const long sent = sendData(file, *session, out, piece, buffer, digester);
            ++pieces;
            if (!out.good())
            {
                RequestAbort::logFailure(logger, "chunkedUploadFile : Sending " + localPath + " failed", &cancelEvent);
                errMsg = "Failed: Sending the file failed";
                result = false;
                break;
            }
            if (sent != piece || (complete && !unchangedSince(file, localPath, stamp)))
            {
                result = changedDuringUpload(logger, "chunkedUploadFile", localPath, errMsg);
                break;
            }
            out << parts.tail;

            const bool confirmed = takeAnswer("chunkedUploadFile", *session, response, errMsg, idle);
            idle = idle && response.getKeepAlive();
            if (!confirmed)
            {
                if (offset > 0)
                    m_lastUploadCutAt = offset;
                result = false;
                break;
            }
            if (complete)
            {
                m_lastUploadDigest = digester.finish();
                m_lastUploadPieces = pieces;
                m_lastUploadLastPieceAt = offset;
                logger.debug("chunkedUploadFile : File " + localPath + " with size " + std::to_string(total) +
                             " uploaded successfully ");
                logger.information("chunkedUploadFile : " + serverFilePath(folderPath, name) +
                                   speedLine(total, watch));
            }
            remaining -= piece;
            offset += piece;
        }
        keepForNextTransfer(session, response, idle);
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(
            logger, "chunkedUploadFile : [" + e.displayText() + "] with message [" + e.message() + "]", &cancelEvent);
        errMsg = "Failed: " + e.displayText();
        result = false;
    }
    catch (const std::exception& e)
    {
        logger.error("chunkedUploadFile Exception [" + std::string(e.what()) + "] caught ");
        errMsg = "Failed: " + std::string(e.what());
        result = false;
    }
    catch (...)
    {
        logger.error("chunkedUploadFile Unknown Exception");
        errMsg = "Failed: Unknown Exception";
        result = false;
    }
    if (keyBuilt)
    {
        Poco::Mutex::ScopedLock lock(m_uploadListMutex);
        m_uploadProgress.erase(key);
    }
    return result;
}

} // namespace Quellstor
