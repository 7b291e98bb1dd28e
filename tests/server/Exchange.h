#pragma once
#include "server/FormFields.h"
#include "server/RequestRecorder.h"
#include "server/XmlAnswer.h"
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Poco { namespace Net { class HTTPServerRequest; class HTTPServerResponse; class StreamSocket; } }

namespace FerryTest {

// One request and its answer as a handler sees them: the decoded query and
// form, the session's account, a body reader that records what it reads, and
// answer helpers that honour an injected body cut. The request is handed to
// the recorder, body included, before the first answer byte leaves, so a test
// that has its answer always finds the request recorded.
class Exchange
{
public:
    // Thrown by the body writers once an injected cut is reached; the
    // dispatcher then closes the connection.
    struct ConnectionCut {};

    Exchange(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
             RequestRecorder& recorder, bool secure, const std::string& baseUrl);
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const std::string& method() const { return m_record.method; }
    const std::string& target() const { return m_record.target; }
    const std::string& path() const { return m_record.path; }
    std::string header(const std::string& name) const { return m_record.header(name); }
    const FormFields& query() const { return m_query; }
    // A field of the query, else of an urlencoded form body (read for it);
    // false when neither carries it. Other bodies are never read here.
    bool field(const std::string& name, std::string& value);
    // The urlencoded form of the body (read whole on first use).
    const FormFields& form();
    const std::string& bodyText();
    // Reads up to n body bytes; 0 at the end.
    std::size_t readBody(char* buffer, std::size_t n);
    // Session cookie value sent with the request, or empty.
    std::string sessionToken() const;
    bool secure() const { return m_record.secure; }
    // "http://127.0.0.1:<port>" (or https) of the server that took the request.
    const std::string& baseUrl() const { return m_baseUrl; }

    const std::string& accountName() const { return m_account; }
    void setAccountName(const std::string& account) { m_account = account; }

    void sendXml(const std::string& xml, int status = 200, bool mayGzip = false);
    void sendCommand(const std::string& result, const std::string& message, int status = 200);
    void sendText(int status, const std::string& body, const std::string& contentType = "text/plain");
    void setHeader(const std::string& name, const std::string& value);
    void addCookie(const std::string& name, const std::string& value);
    // Sends the head of an answer whose body follows through writeBody.
    void beginBody(int status, long long length, const std::string& contentType);
    void writeBody(const char* data, std::size_t n);
    // Ends the exchange without an answer; the connection is closed.
    void dropConnection();
    // Sends these bytes, status line and head included, as they are, then
    // closes the connection: answers the HTTP library would not frame wrongly
    // (a chunked body cut inside a chunk or without its last chunk).
    void sendRaw(const std::string& bytes);

    void setCutAfter(long long bytes) { m_cutAfter = bytes; }
    // Every answer byte goes out on its own, followed by wait(ms) (which
    // returns true once the server stops, ending the answer); with head
    // false the status line and headers go out at once. The connection
    // closes after the answer.
    void setTrickle(long ms, bool head, std::function<bool(long)> wait);
    // Waited by beforeStore(): a store the test holds back or delays.
    void setStoreWait(std::function<void()> wait) { m_storeWait = std::move(wait); }
    // Called by a handler right before it makes the request's change
    // visible; waits there when a late store was injected (once).
    void beforeStore();
    // Set by an injected late removal: the handler answers at once and hands
    // its change to changeLater, which makes it later, instead of making it.
    void setLateChange(std::function<void(std::function<void()>)> later) { m_lateChange = std::move(later); }
    bool changesLate() const { return static_cast<bool>(m_lateChange); }
    void changeLater(std::function<void()> change) { m_lateChange(std::move(change)); }
    // Waited once by beginBody before the first byte of the answer leaves:
    // the answer is made, what it tells fixed, and held back meanwhile. A
    // handler that answers under the state lock holds the lock; the delta,
    // the folder lists and a removal that was carried out answer outside it.
    void setAnswerWait(std::function<void()> wait) { m_answerWait = std::move(wait); }
    // Headers set on the answer after the endpoint's own, replacing any of
    // the same name.
    void setExtraHeaders(const std::vector<std::pair<std::string, std::string>>& headers) { m_extraHeaders = headers; }
    bool answered() const { return m_answered; }
    // Records the request when no answer did.
    void finish();

    Poco::Net::HTTPServerRequest& request() { return m_request; }
    Poco::Net::HTTPServerResponse& response() { return m_response; }

private:
    void commit();
    void put(const char* data, std::size_t n);
    void trickle(const char* data, std::size_t n);

    Poco::Net::HTTPServerRequest& m_request;
    Poco::Net::HTTPServerResponse& m_response;
    RequestRecorder& m_recorder;
    RecordedRequest m_record;
    std::string m_baseUrl;
    std::size_t m_bodyLimit;
    FormFields m_query;
    FormFields m_form;
    std::string m_body;
    bool m_bodyRead = false;
    bool m_formParsed = false;
    bool m_bodyEnded = false;
    bool m_committed = false;
    bool m_answered = false;
    std::string m_account;
    long long m_cutAfter = -1;
    long m_trickleMs = 0;
    bool m_trickleHead = true;
    std::function<bool(long)> m_trickleWait;
    std::function<void()> m_storeWait;
    std::function<void(std::function<void()>)> m_lateChange;
    std::function<void()> m_answerWait;
    std::vector<std::pair<std::string, std::string>> m_extraHeaders;
    long long m_written = 0;
    std::ostream* m_out = nullptr;
    Poco::Net::StreamSocket* m_socket = nullptr;
};

} // namespace FerryTest
