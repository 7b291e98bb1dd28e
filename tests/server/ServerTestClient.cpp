/*
 * Sends single requests through a new Poco session each time and turns the outcome into a Reply,
 * with Poco exceptions reported in it rather than thrown. get, post and login all pass through
 * send, which attaches the kept cookies and takes over those of the answer. records reads the XML
 * answers into maps, and login uses it to judge whether it succeeded.
 */
#include "server/ServerTestClient.h"
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <memory>

namespace FerryTest {

// Compares names without regard to case and returns the first match. A missing header and an empty
// one both give an empty string.
std::string ServerTestClient::Reply::header(const std::string& name) const
{
    for (const auto& h : headers)
        if (Poco::icompare(h.first, name) == 0) return h.second;
    return std::string();
}

ServerTestClient::ServerTestClient(const std::string& baseUrl, Poco::Net::Context::Ptr tls)
    : m_baseUrl(baseUrl), m_tls(tls)
{
}

std::string ServerTestClient::encode(const std::string& value)
{
    std::string out;
    // The listed characters are escaped besides those Poco escapes anyway, so a value cannot split
    // a form body: "a&b=c" becomes "a%26b%3Dc".
    Poco::URI::encode(value, "#:?/\\$@!^&*()-;'><=+", out);
    return out;
}

// The pointer tells "no body" from "empty body": null sends neither content type nor length, while
// an empty string still sends a length of 0.
ServerTestClient::Reply ServerTestClient::send(const std::string& method, const std::string& target,
                                               const std::string* body, const std::string& contentType,
                                               const std::vector<std::pair<std::string, std::string>>& headers)
{
    Reply reply;
    try
    {
        Poco::URI uri(m_baseUrl);
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (uri.getScheme() == "https")
            session.reset(new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(), m_tls));
        else
            session.reset(new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
        // A server that does not answer ends the call with a timeout after 20 seconds without
        // traffic, reported as a failed reply, instead of hanging the test.
        session->setTimeout(Poco::Timespan(20, 0));
        Poco::Net::HTTPRequest request(method, target, m_version);
        // Set before the cookies and the body fields, so a content type passed in headers is
        // overwritten when there is a body.
        for (const auto& h : headers) request.set(h.first, h.second);
        if (!m_cookies.empty())
        {
            Poco::Net::NameValueCollection cookies;
            for (const auto& c : m_cookies) cookies.add(c.getName(), c.getValue());
            request.setCookies(cookies);
        }
        if (body)
        {
            request.setContentType(contentType);
            request.setContentLength64(static_cast<Poco::Int64>(body->size()));
            session->sendRequest(request) << *body;
        }
        else
            session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        reply.status = response.getStatus();
        // Status and headers are stored before the body is read, so they stay available when the
        // body breaks off.
        for (const auto& h : response) reply.headers.emplace_back(h.first, h.second);
        Poco::StreamCopier::copyToString(in, reply.body);
        // A connection cut in mid-body can look like a normal end of stream, so the announced
        // length is compared with what arrived. 100 announced and 60 received marks the reply as
        // failed but keeps the 60 bytes. Without a content length there is nothing to compare.
        if (response.hasContentLength() && static_cast<Poco::Int64>(reply.body.size()) != response.getContentLength64())
        {
            reply.failed = true;
            reply.error = "short body";
        }
        std::vector<Poco::Net::HTTPCookie> cookies;
        response.getCookies(cookies);
        // Cookies are replaced as a whole, not merged, and an answer that sets none leaves the
        // kept ones alone.
        if (!cookies.empty()) m_cookies = cookies;
    }
    catch (const Poco::Exception& e)
    {
        reply.failed = true;
        reply.error = e.displayText();
    }
    return reply;
}

ServerTestClient::Reply ServerTestClient::get(const std::string& target,
                                              const std::vector<std::pair<std::string, std::string>>& headers)
{
    return send("GET", target, nullptr, std::string(), headers);
}

ServerTestClient::Reply ServerTestClient::post(const std::string& target, const std::string& body,
                                               const std::string& contentType,
                                               const std::vector<std::pair<std::string, std::string>>& headers)
{
    return send("POST", target, &body, contentType, headers);
}

bool ServerTestClient::login(const std::string& user, const std::string& password, const std::string& clientId)
{
    Reply reply = post("/core/loginguest", "userid=" + encode(user) + "&password=" + encode(password) +
                                               (clientId.empty() ? "" : "&remote_client_id=" + encode(clientId)) +
                                               "&remote_client_api_level=4&no2facode=0");
    auto commands = records(reply.body, "command");
    // Demands exactly one command record with result "1". Any other result, such as "3" for a
    // pending second factor, gives false, and so does a body that is not XML, for which records
    // returns an empty list.
    return commands.size() == 1 && commands[0]["result"] == "1";
}

std::vector<ServerTestClient::Record> ServerTestClient::records(const std::string& xml, const std::string& element)
{
    std::vector<Record> out;
    try
    {
        Poco::XML::DOMParser parser;
        Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(xml);
        // Finds matching elements at any depth, not just directly below the root.
        Poco::AutoPtr<Poco::XML::NodeList> nodes = doc->getElementsByTagName(element);
        for (unsigned long i = 0; i < nodes->length(); ++i)
        {
            Record record;
            // Keeps element children only, so whitespace between tags is skipped.
            // <command><result>1</result></command> gives {"result": "1"}; of several children
            // with one name the last wins.
            for (Poco::XML::Node* child = nodes->item(i)->firstChild(); child; child = child->nextSibling())
                if (child->nodeType() == Poco::XML::Node::ELEMENT_NODE) record[child->localName()] = child->innerText();
            out.push_back(record);
        }
    }
    catch (const Poco::Exception&)
    {
    }
    return out;
}

} // namespace FerryTest
