/*
 * Speaks the server's HTTP calls directly over one persistent session: login, download, folder
 * creation, upload and delta request. The login has to come first, since it stores the session
 * cookie that prepare() puts on each later request. A call builds its request, passes it through
 * prepare(), sends it on the shared session and then reads the reply, so calls on one object must
 * follow one another and never overlap. upload() splits a large file and hands the parts to
 * sendPiece() in order, all from one open stream.
 */
#include "PlainClient.h"
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <vector>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

namespace {

const char* const COOKIE = "ferrysid";
// 256 KiB, the most that one read moves in a download or an upload, so memory use does not grow
// with the file.
const std::size_t BUFFER = 262144;

std::string baseName(const std::string& path)
{
    // "/a/b.txt" gives "b.txt"; a path without a slash is returned whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the answer to the end so that the connection can carry the next request.
bool answered(Poco::Net::HTTPClientSession& session, std::string* body = nullptr)
{
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    if (body)
        *body = text;
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
}

} // namespace

PlainClient::PlainClient(const std::string& host, unsigned short port) : m_session(host, port)
{
    m_session.setKeepAlive(true);
    // 300 seconds and 0 microseconds.
    m_session.setTimeout(Poco::Timespan(300, 0));
}

std::string PlainClient::encode(const std::string& value)
{
    std::string out;
    // The listed characters are escaped on top of those Poco always escapes. Without this, a & or
    // = in a value would split the form field and a + could be read as a space. The % is in the
    // list too, so "50%" becomes "50%25" and decodes back to the same text.
    Poco::URI::encode(value, "!#$&'()*+,/:;=?@[]% ", out);
    return out;
}

void PlainClient::prepare(Poco::Net::HTTPRequest& request)
{
    request.setKeepAlive(true);
    if (!m_cookie.empty())
    {
        Poco::Net::NameValueCollection cookies;
        cookies.add(COOKIE, m_cookie);
        request.setCookies(cookies);
    }
}

bool PlainClient::login(const std::string& account, const std::string& password)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/core/loginguest",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    prepare(request);
    const std::string body = "userid=" + encode(account) + "&password=" + encode(password);
    request.setContentType("application/x-www-form-urlencoded");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    m_session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = m_session.receiveResponse(response);
    // Only the headers matter here, but the body still has to be read off the connection before
    // the next request.
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(in, sink);
    std::vector<Poco::Net::HTTPCookie> cookies;
    response.getCookies(cookies);
    for (const auto& cookie : cookies)
        if (cookie.getName() == COOKIE)
            m_cookie = cookie.getValue();
    return !m_cookie.empty();
}

long long PlainClient::download(const std::string& folder, const std::string& name, const std::string& localPath,
                                bool careful)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                   "/core/downloadfile?filepath=" + encode(folder) + "&filename=" + encode(name),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    prepare(request);
    m_session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = m_session.receiveResponse(response);
    std::vector<char> buffer(BUFFER);
    const std::string written = careful ? localPath + ".part" : localPath;
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    long long total = 0;
    bool ok = fd >= 0;
    // Reading goes on after a failed write, so the reply is still consumed to its end. A last
    // short read sets the stream's fail state yet delivers bytes: 300000 bytes arrive as 262144
    // and then 37856, and the loop ends after both are handled.
    while (in)
    {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        // write() may take fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        for (std::streamsize done = 0; ok && done < got;)
        {
            const ssize_t n = ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            ok = n > 0;
            done += n > 0 ? n : 0;
        }
        total += got;
    }
    if (careful && ok)
        ok = ::fsync(fd) == 0;
    // Closed even after a failed write, and before the rename, because close() can itself report a
    // write error.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (careful && ok)
        ok = ::rename(written.c_str(), localPath.c_str()) == 0;
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK || !ok)
        return -1;
    return total;
}

bool PlainClient::createFolder(const std::string& parent, const std::string& name)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/app/explorer/createfolder",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    prepare(request);
    const std::string body = "path=" + encode(parent) + "&name=" + encode(name) + "&date=" +
                             encode("2024-01-01 00:00:00");
    request.setContentType("application/x-www-form-urlencoded");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    m_session.sendRequest(request) << body;
    std::string answer;
    // Status 200 alone is not enough: the server's verdict is in the body.
    return answered(m_session, &answer) && answer.find("<result>1</result>") != std::string::npos;
}

// Sends the next length bytes from the stream's current position and leaves it just behind them,
// which is where the following piece starts.
bool PlainClient::sendPiece(const std::string& uri, const std::string& name, std::istream& file, long long length)
{
    const std::string boundary = "plainbenchboundary0123456789";
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" +
                             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    prepare(request);
    request.setContentType("multipart/form-data; boundary=" + boundary);
    // Must equal exactly what is written below, both multipart borders included, because the
    // server finds the end of the request by it.
    request.setContentLength(static_cast<std::streamsize>(head.size() + tail.size() + length));
    std::ostream& out = m_session.sendRequest(request);
    out << head;
    std::vector<char> buffer(BUFFER);
    while (length > 0 && file)
    {
        file.read(buffer.data(), static_cast<std::streamsize>(std::min<long long>(length, buffer.size())));
        const std::streamsize got = file.gcount();
        if (got <= 0)
            break;
        out.write(buffer.data(), got);
        length -= got;
    }
    out << tail;
    std::string body;
    // length has been counted down to 0 only if the file held enough bytes; a file that shrank
    // meanwhile fails here.
    return length == 0 && out.good() && answered(m_session, &body) &&
           (body.find("OK") != std::string::npos || body.find("Succeeded") != std::string::npos);
}

bool PlainClient::upload(const std::string& folder, const std::string& localPath)
{
    std::ifstream file(localPath, std::ios::binary);
    file.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(file.tellg());
    file.seekg(0);
    // Also catches a file that could not be opened: the seeks fail, and the size of -1 is never
    // used.
    if (!file)
        return false;
    const std::string name = baseName(localPath);
    const std::string base = "/upload?appname=sync&path=" + encode(folder) + "&expandzip=0";
    const std::string tail = "&date=" + encode("2024-01-01 00:00:00") + "&overwrite=1&filesize=" + std::to_string(size);
    // A file of exactly PIECE_SIZE still goes whole, and so does an empty one, for which the loop
    // below would send nothing.
    if (size <= PIECE_SIZE)
        return sendPiece(base + tail, name, file, size);
    // 50000000 bytes go as offsets 0, 20971520 and 41943040, the last piece being 8056960 bytes
    // with complete=1. Each request carries the full file size.
    for (long long offset = 0; offset < size; offset += PIECE_SIZE)
    {
        const long long piece = std::min(PIECE_SIZE, size - offset);
        const bool last = offset + piece == size;
        const std::string fields = "&offset=" + std::to_string(offset) + (last ? "&complete=1" : "&complete=0");
        if (!sendPiece(base + fields + tail, name, file, piece))
            return false;
    }
    return true;
}

long long PlainClient::delta(const std::string& folder, const std::string& status)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST,
                                   "/app/sync/getsyncdelta?friendly=plain&name=plain-bench&path=" + encode(folder),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    prepare(request);
    // Poco does not unpack the body, so a compressed answer is counted at its compressed length.
    request.set("Accept-Encoding", "gzip");
    const std::string body = "status=" + status;
    request.setContentType("application/x-www-form-urlencoded");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    m_session.sendRequest(request) << body;
    std::string answer;
    if (!answered(m_session, &answer))
        return -1;
    return static_cast<long long>(answer.size());
}
