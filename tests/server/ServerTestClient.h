#pragma once
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPCookie.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace FerryTest {

// A bare HTTP client for the server's own tests (the client's connector is
// never used here): one request per call, the session cookies kept between
// calls.
class ServerTestClient
{
public:
    struct Reply
    {
        int status = 0;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool failed = false;        // the exchange broke (dropped, cut, refused)
        std::string error;
        std::string header(const std::string& name) const;
    };
    using Record = std::map<std::string, std::string>;

    explicit ServerTestClient(const std::string& baseUrl, Poco::Net::Context::Ptr tls = nullptr);

    Reply get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {});
    Reply post(const std::string& target, const std::string& body,
               const std::string& contentType = "application/x-www-form-urlencoded",
               const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Password login; keeps the session cookies on success. clientId: the
    // installation the login names ("remote_client_id"); none when empty.
    bool login(const std::string& user, const std::string& password, const std::string& clientId = std::string());
    void forgetSession() { m_cookies.clear(); }

    // The record elements named element of an XML answer, child name to text.
    static std::vector<Record> records(const std::string& xml, const std::string& element);
    static std::string encode(const std::string& value);

    std::vector<Poco::Net::HTTPCookie> m_cookies;
    std::string m_version = "HTTP/1.1";     // protocol version of the requests

private:
    Reply send(const std::string& method, const std::string& target, const std::string* body,
               const std::string& contentType, const std::vector<std::pair<std::string, std::string>>& headers);

    std::string m_baseUrl;
    Poco::Net::Context::Ptr m_tls;
};

} // namespace FerryTest
