// The connector object without a server: construction, copies, read-once
// error texts, request builders and helpers.
#include <gtest/gtest.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NameValueCollection.h>
#include "connector/FixedHostName.h"
#include "connector/QSConnector.h"

using Quellstor::QSConnector;

namespace {

// Wraps a new copy of the values in a record and returns it as a one-element settings list. The
// tests here build connectors straight from such a list and a set of cookies, then look at the
// state and the headers they produce without a server answering. The list holds a pointer, so a
// test that keeps it shares the record with its connector and can change the configuration after
// construction.
RecordList makeConfig(const Record& values)
{
    return RecordList{RecordPtr(new Record(values))};
}

// Keeps the order of the pairs, which is also the order in which the Cookie header lists them.
std::vector<Poco::Net::HTTPCookie> cookies(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    std::vector<Poco::Net::HTTPCookie> out;
    for (const auto& p : pairs)
        out.emplace_back(p.first, p.second);
    return out;
}

} // namespace

// Login state follows from the cookies handed in: without them the connector counts as logged out,
// with them as logged in, and no request is needed for either.
TEST(QSConnectorObject, CookiesAtConstructionCountAsLoggedIn)
{
    // Fixes the host name, because it becomes part of Device-Info and would otherwise differ from
    // machine to machine.
    FerryTest::FixedHostName host("pc1");
    QSConnector plain(makeConfig({{"url", "http://127.0.0.1:1"}}), false, "Client", {});
    EXPECT_FALSE(plain.isAuthenticated());
    Poco::Net::HTTPRequest request;
    // Without a login the call returns false and adds no header, so the same request object can be
    // used again below.
    EXPECT_FALSE(plain.prepareHTTPRequest(request));
    EXPECT_FALSE(request.has("User-Agent"));

    QSConnector restored(makeConfig({}), false, "Client", cookies({{"sid", "abc"}, {"varmel-login-user", "ann"}}));
    EXPECT_TRUE(restored.isAuthenticated());
    ASSERT_TRUE(restored.prepareHTTPRequest(request));
    EXPECT_EQ("Client", request.get("User-Agent"));
    // The value is "Client(pc1)" percent-encoded: "(" becomes %28 and ")" becomes %29.
    EXPECT_EQ("Client%28pc1%29", request.get("Device-Info"));
    EXPECT_EQ("sid=abc; varmel-login-user=ann", request.get("Cookie"));
}

TEST(QSConnectorObject, BuildersSetMethodHeadersAndCookies)
{
    FerryTest::FixedHostName host("pc1");
    // The space in the client name shows the difference between two headers: User-Agent carries
    // the name as it is, Device-Info carries it with %20.
    QSConnector connector(makeConfig({}), false, "Zezez Ezeruzada", cookies({{"a", "1"}, {"b", "2"}}));
    Poco::Net::HTTPRequest get(Poco::Net::HTTPMessage::HTTP_1_1);
    connector.createGetMessage(get, "/core/fileinfo?file=%2Fx");
    EXPECT_EQ("GET", get.getMethod());
    EXPECT_EQ("/core/fileinfo?file=%2Fx", get.getURI());
    EXPECT_EQ("Zezez Ezeruzada", get.get("User-Agent"));
    EXPECT_EQ("Zezez%20Ezeruzada%28pc1%29", get.get("Device-Info"));
    // A GET has no encoded line feed in Device-Info, whereas a POST ends with one.
    EXPECT_EQ(std::string::npos, get.get("Device-Info").find("%0A"));
    EXPECT_EQ("a=1; b=2", get.get("Cookie"));

    Poco::Net::HTTPRequest post(Poco::Net::HTTPMessage::HTTP_1_1);
    connector.createPostMessage(post, "/core/loginguest");
    EXPECT_EQ("POST", post.getMethod());
    const std::string device = post.get("Device-Info");
    EXPECT_EQ("Zezez%20Ezeruzada%28pc1%29%0A", device);
    // Stops the test before the substr below: with fewer than three characters, size() - 3 would
    // wrap around to a huge position and substr would throw.
    ASSERT_GE(device.size(), 3u);
    EXPECT_EQ("%0A", device.substr(device.size() - 3));
    EXPECT_EQ(0u, device.find("Zezez%20Ezeruzada%28"));
    // The builder leaves the body headers unset, so whoever sends the body has to add its type and
    // length.
    EXPECT_FALSE(post.has("Content-Type"));
    EXPECT_FALSE(post.hasContentLength());
}

TEST(QSConnectorObject, NoCookieHeaderWithoutCookies)
{
    QSConnector connector(makeConfig({}), false, "Client", {});
    Poco::Net::HTTPRequest get;
    connector.createGetMessage(get, "/");
    // The header is absent altogether. has() would also be true for a header with an empty value.
    EXPECT_FALSE(get.has("Cookie"));
}

TEST(QSConnectorObject, LastErrorIsReadOnce)
{
    QSConnector connector(makeConfig({}), false, "Client", {});
    connector.setLastError("boom");
    EXPECT_EQ("boom", connector.getLastError());
    // The first read took the text and emptied it, so a caller that needs it twice must keep a
    // copy.
    EXPECT_EQ("", connector.getLastError());
    EXPECT_EQ("", connector.getLastErrorClass());
}

TEST(QSConnectorObject, ServerUriReadsInsertOnReadThroughSharedSettings)
{
    RecordList settings = makeConfig({{"profile", "ann"}});
    QSConnector connector(settings, false, "Client", {});
    // The record has no "url" yet. Reading the address gives an empty text and inserts the key,
    // which the count of 1 below shows.
    EXPECT_EQ("", connector.getServerURI());
    // The settings record shares its map with the connector.
    EXPECT_EQ(1u, settings.front()->count("url"));
    (*settings.front())["url"] = "http://127.0.0.1:8";
    // The address is looked up at the time of the call, so a change to the shared record takes
    // effect without a new connector.
    EXPECT_EQ("http://127.0.0.1:8", connector.getServerURI());
}

TEST(QSConnectorObject, RequestWithoutServerAddressFailsQuietly)
{
    // The cookie makes the connector count as logged in, so the missing address is what is left to
    // stop the requests.
    QSConnector connector(makeConfig({}), false, "Client", cookies({{"s", "1"}}));
    std::string ts = "kept";
    RecordList status;
    EXPECT_FALSE(connector.getServerTs(ts));
    EXPECT_FALSE(connector.getServerStatus(status, true));
    EXPECT_FALSE(connector.deleteRemoteFile("/a", "b"));
    // The failed request did not touch the output text.
    EXPECT_EQ("kept", ts);
}

TEST(QSConnectorObject, CopyAndAssignmentCarryLoginStateAndCookies)
{
    QSConnector source(makeConfig({{"url", "u1"}}), false, "Src", cookies({{"s", "1"}}));
    source.setLastError("source error");
    QSConnector copy(source);
    EXPECT_TRUE(copy.isAuthenticated());
    // The error text stays with its own object: a copy starts without one, and an assignment
    // leaves the target's own in place.
    EXPECT_EQ("", copy.getLastError());
    EXPECT_EQ("u1", copy.getServerURI());
    ASSERT_EQ(1u, copy.getCookies().size());

    // Two cookies against one in the source: a single cookie after the assignment proves that the
    // target's were replaced and not merged.
    QSConnector target(makeConfig({{"url", "u2"}}), false, "Dst", cookies({{"t", "1"}, {"t2", "2"}}));
    target.setLastError("target error");
    target = source;
    const auto assigned = target.getCookies();
    ASSERT_EQ(1u, assigned.size());
    EXPECT_EQ("s", assigned[0].getName());
    EXPECT_EQ("u1", target.getServerURI());
    EXPECT_EQ("target error", target.getLastError());
    Poco::Net::HTTPRequest request;
    target.createGetMessage(request, "/");
    // The client name comes along with the assignment, so later requests identify themselves as
    // "Src".
    EXPECT_EQ("Src", request.get("User-Agent"));
}

// The reset drops the cookies, and with them the login, as well as the configured address. A login
// attempt after it returns false.
TEST(QSConnectorObject, ResetSessionLogsOutAndDropsConfiguration)
{
    RecordList settings = makeConfig({{"url", "http://127.0.0.1:1"}});
    QSConnector connector(settings, false, "Client", cookies({{"s", "1"}}));
    connector.resetSession();
    EXPECT_FALSE(connector.isAuthenticated());
    EXPECT_TRUE(connector.getCookies().empty());
    EXPECT_EQ("", connector.getServerURI());
    EXPECT_FALSE(connector.Authenticate(true, false));
}

TEST(QSConnectorObject, Helpers)
{
    // This is the published SHA-1 test value for "abc", written as 40 lowercase hex digits.
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", QSConnector::getSHA1Hash("abc"));
    // Pairs of \r\n are removed wherever they stand, while a lone \r or \n stays.
    EXPECT_EQ("abc\rd\ne", Quellstor::trimMessage("a\r\nbc\rd\ne\r\n"));
}
