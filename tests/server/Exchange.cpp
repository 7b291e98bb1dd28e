/*
 * Carries one request from its parsed head to the last byte of its answer, on top of Poco's server
 * classes. Body bytes are taken in through readBody, which also records them; the ways of
 * answering go through commit, which drains the rest of the body and hands the record over once. A
 * normal answer then runs from beginBody to writeBody and put, where injected waits, cuts and
 * trickling take effect. Those settings must therefore be made before the answer begins.
 */
#include "server/Exchange.h"
#include "server/ServerState.h"
#include <Poco/DeflatingStream.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/StreamSocket.h>
#include <sstream>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

namespace FerryTest {

Exchange::Exchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                   RequestRecorder& recorder, bool secure, const std::string& baseUrl)
    : m_request(request), m_response(response), m_recorder(recorder), m_baseUrl(baseUrl),
      m_bodyLimit(recorder.bodyLimit())
{
    m_record.arrived = std::chrono::steady_clock::now();
    m_record.method = request.getMethod();
    m_record.target = request.getURI();
    // A target in absolute form ("http://host:port/path?query"), which a
    // server must accept, is routed by its path like the origin form.
    std::string routed = m_record.target;
    if (routed.compare(0, 7, "http://") == 0 || routed.compare(0, 8, "https://") == 0)
    {
        std::size_t slash = routed.find('/', routed.find("//") + 2);
        routed = slash == std::string::npos ? std::string("/") : routed.substr(slash);
    }
    std::size_t question = routed.find('?');
    m_record.path = routed.substr(0, question);
    if (question != std::string::npos) m_query = FormFields(routed.substr(question + 1));
    m_record.version = request.getVersion();
    for (const auto& header : request) m_record.headers.emplace_back(header.first, header.second);
    m_record.secure = secure;
    m_record.client = request.clientAddress().toString();
    // A body without a length would only end when the client closes; none of
    // the client's requests sends one, so it is not waited for.
    if (!request.hasContentLength() && !request.getChunkedTransferEncoding())
    {
        // Other methods also lose keep-alive, because body bytes that did follow would be taken
        // for the next request.
        m_bodyEnded = true;
        if (m_record.method != "GET" && m_record.method != "HEAD") response.setKeepAlive(false);
    }
}

void Exchange::beforeStore()
{
    std::function<void()> wait;
    // Swapped out before waiting, so that a second call finds nothing to wait for.
    wait.swap(m_storeWait);
    if (wait) wait();
}

std::size_t Exchange::readBody(char* buffer, std::size_t n)
{
    if (m_bodyEnded || n == 0) return 0;
    std::istream& in = m_request.stream();
    in.read(buffer, static_cast<std::streamsize>(n));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    // read blocks until n bytes or the end, so a short count means the body is over.
    if (got < n) m_bodyEnded = true;
    // Keeps only what fits the limit while bodySize counts it all: with a limit of 10, 8 bytes
    // kept and 5 read, 2 are appended and the size grows by 5.
    if (m_record.body.size() < m_bodyLimit)
        m_record.body.append(buffer, std::min(got, m_bodyLimit - m_record.body.size()));
    m_record.bodySize += static_cast<long long>(got);
    return got;
}

const std::string& Exchange::bodyText()
{
    if (!m_bodyRead)
    {
        // The text holds only what readBody has not yet consumed; a handler that streamed the body
        // first finds just the rest.
        m_bodyRead = true;
        char buffer[65536];
        std::size_t got;
        while ((got = readBody(buffer, sizeof(buffer))) > 0) m_body.append(buffer, got);
    }
    return m_body;
}

const FormFields& Exchange::form()
{
    if (!m_formParsed)
    {
        m_formParsed = true;
        m_form = FormFields(bodyText());
    }
    return m_form;
}

bool Exchange::field(const std::string& name, std::string& value)
{
    if (m_query.has(name))
    {
        value = m_query.get(name);
        return true;
    }
    // The type is tested before form(), which would use up an upload's body. Comparing 33
    // characters, the length of the type, lets a charset follow it.
    if (header("Content-Type").compare(0, 33, "application/x-www-form-urlencoded") != 0 || !form().has(name))
        return false;
    value = form().get(name);
    return true;
}

std::string Exchange::sessionToken() const
{
    Poco::Net::NameValueCollection cookies;
    m_request.getCookies(cookies);
    return cookies.get(ServerState::SESSION_COOKIE, std::string());
}

void Exchange::commit()
{
    // Every answer path and finish come here, and only the first call records. Reading the rest
    // first gives the record its full body size.
    if (m_committed) return;
    char buffer[65536];
    while (readBody(buffer, sizeof(buffer)) > 0)
    {
    }
    m_committed = true;
    m_recorder.add(m_record);
}

void Exchange::setHeader(const std::string& name, const std::string& value)
{
    m_response.set(name, value);
}

void Exchange::addCookie(const std::string& name, const std::string& value)
{
    Poco::Net::HTTPCookie cookie(name, value);
    cookie.setPath("/");
    cookie.setHttpOnly(true);
    m_response.addCookie(cookie);
}

void Exchange::beginBody(int status, long long length, const std::string& contentType)
{
    commit();
    std::function<void()> wait;
    // The wait comes after commit, so a test can see the request recorded while its answer is
    // still held back.
    wait.swap(m_answerWait);
    if (wait) wait();
    m_response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    if (length >= 0) m_response.setContentLength64(length);
    if (!contentType.empty()) m_response.setContentType(contentType);
    for (const auto& extra : m_extraHeaders) m_response.set(extra.first, extra.second);
    // A cut answer is shorter than its announced length, so the connection cannot carry another
    // one.
    if (m_cutAfter >= 0 || m_trickleMs > 0) m_response.setKeepAlive(false);
    m_answered = true;
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&m_request);
    // This path never calls send(), so m_out stays null and the body goes out through m_socket
    // alone.
    if (m_trickleMs > 0 && m_trickleHead && impl)
    {
        // The head as the library would write it, but a byte at a time.
        std::ostringstream head;
        m_response.write(head);
        m_socket = &impl->socket();
        put(head.str().data(), head.str().size());
        return;
    }
    m_out = &m_response.send();
    // Once the head is flushed, large bodies go straight to the socket in the
    // caller's blocks instead of through the library's small stream buffer.
    m_out->flush();
    // Set only after the flush: body bytes written to the socket earlier would overtake the head.
    if (impl) m_socket = &impl->socket();
    // Thrown here because a handler with an empty body may never call writeBody.
    if (m_cutAfter == 0)
    {
        m_out->flush();
        throw ConnectionCut();
    }
}

void Exchange::setTrickle(long ms, bool head, std::function<bool(long)> wait)
{
    m_trickleMs = ms;
    m_trickleHead = head;
    m_trickleWait = std::move(wait);
}

void Exchange::trickle(const char* data, std::size_t n)
{
    // The client may well hang up on a trickling answer; over TLS the next
    // write would raise SIGPIPE. Held back on this server thread, it stays
    // pending there, harmless.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (std::size_t i = 0; i < n; ++i)
    {
        if (m_socket->sendBytes(data + i, 1, MSG_NOSIGNAL) <= 0) throw ConnectionCut();
        // A true result means the server is stopping, and the answer ends in mid-body.
        if (m_trickleWait && m_trickleWait(m_trickleMs)) throw ConnectionCut();
    }
}

// Trickles when asked to and a socket is at hand, uses the library's stream when there is none,
// and otherwise writes to the socket directly.
void Exchange::put(const char* data, std::size_t n)
{
    if (m_socket && m_trickleMs > 0)
    {
        trickle(data, n);
        return;
    }
    if (!m_socket)
    {
        m_out->write(data, static_cast<std::streamsize>(n));
        m_out->flush();
        if (!*m_out) throw ConnectionCut();
        return;
    }
    while (n > 0)
    {
        // sendBytes takes an int, hence the cap, and may send less than asked, hence the loop.
        int sent = m_socket->sendBytes(data, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
        if (sent <= 0) throw ConnectionCut();
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
}

void Exchange::writeBody(const char* data, std::size_t n)
{
    if (!m_out && !m_socket) return;
    // With a cut at 10 and 8 bytes written, a block of 5 sends 2 and throws. Reaching the cut
    // exactly throws too, so m_written never passes it and the difference is never negative.
    if (m_cutAfter >= 0 && m_written + static_cast<long long>(n) >= m_cutAfter)
    {
        put(data, static_cast<std::size_t>(m_cutAfter - m_written));
        m_written = m_cutAfter;
        throw ConnectionCut();
    }
    put(data, n);
    m_written += static_cast<long long>(n);
}

void Exchange::sendText(int status, const std::string& body, const std::string& contentType)
{
    beginBody(status, static_cast<long long>(body.size()), contentType);
    writeBody(body.data(), body.size());
}

void Exchange::sendXml(const std::string& xml, int status, bool mayGzip)
{
    if (mayGzip && header("Accept-Encoding").find("gzip") != std::string::npos)
    {
        std::ostringstream packed;
        {
            Poco::DeflatingOutputStream deflate(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
            deflate << xml;
            // close writes the end of the gzip data, so it must come before packed is read. Length
            // and cut then count packed bytes.
            deflate.close();
        }
        setHeader("Content-Encoding", "gzip");
        sendText(status, packed.str(), "text/xml; charset=UTF-8");
        return;
    }
    sendText(status, xml, "text/xml; charset=UTF-8");
}

void Exchange::sendCommand(const std::string& result, const std::string& message, int status)
{
    sendXml(XmlAnswer::command(result, message), status);
}

void Exchange::dropConnection()
{
    // Marked as answered although nothing is sent.
    commit();
    m_response.setKeepAlive(false);
    m_answered = true;
}

// Skips the answer wait, the extra headers and the cut, which belong to beginBody and writeBody; a
// trickle still applies, through put.
void Exchange::sendRaw(const std::string& bytes)
{
    commit();
    m_response.setKeepAlive(false);
    m_answered = true;
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&m_request);
    if (!impl) return;
    m_socket = &impl->socket();
    put(bytes.data(), bytes.size());
}

// Does nothing more when an answer has already recorded the request.
void Exchange::finish()
{
    commit();
}

} // namespace FerryTest
