// Requests on the connection a connector keeps: which connection each one
// goes on, what happens when the server closed the kept one, and a byte
// nobody asked for.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include "ConnectorServerFixture.h"
#include "StrayBytesServer.h"

using FerryTest::Fault;
using FerryTest::RecordedRequest;
using Quellstor::QSConnector;

namespace {

// One request of a connector, as its callers send it.
struct Kind
{
    std::string name;
    std::string path;   // where it goes, for faults and counts
    bool resent;        // a question: sent again when the kept connection was closed under it
    std::function<bool(QSConnector&, int)> call; // true: it got its answer
};

// A request the sync worker builds: the delta of a folder, posted with its status.
bool delta(QSConnector& c)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST,
                                   "/app/sync/getsyncdelta?friendly=f&name=h&path=%2Fann%40example",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    const std::string form = "status=";
    int status = 0;
    try
    {
        c.exchange(request, &form, QSConnector::Resend::Safe, 30,
                   [&](Poco::Net::HTTPResponse& response, std::istream& in) {
                       status = response.getStatus();
                       std::string body;
                       QSConnector::readAtMost(in, -1, body);
                   });
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    return status == 200;
}

class QSConnectorExchange : public FerryTest::ConnectorServerFixture
{
protected:
    std::string folder() const { return std::string("/") + USER; }

    std::vector<Kind> kinds() const
    {
        const std::string top = folder();
        return {
            {"remoteFileExists", "/app/explorer/fileexists", true,
             [top](QSConnector& c, int) { return c.remoteFileExists(top); }},
            {"lookUpItem", "/core/fileinfo", true,
             [top](QSConnector& c, int) {
                 RecordPtr entry;
                 return c.lookUpItem(top + "/kept.txt", entry) == QSConnector::ItemState::Found;
             }},
            {"getWhole", "/app/sync/getchecksum", true,
             [top](QSConnector& c, int) {
                 int status = 0;
                 std::string body;
                 bool tooLarge = false;
                 try
                 {
                     return c.getWhole("/app/sync/getchecksum?fullpath=" + top + "%2Fkept.txt&start=0&length=4",
                                       4096, status, body, tooLarge) &&
                            status == 200;
                 }
                 catch (const Poco::Exception&)
                 {
                     return false;
                 }
             }},
            {"exchange (delta)", "/app/sync/getsyncdelta", true, [](QSConnector& c, int) { return delta(c); }},
            {"deleteRemoteFile", "/app/explorer/deletefile", false,
             [top](QSConnector& c, int i) { return c.deleteRemoteFile(top, "gone" + std::to_string(i) + ".txt"); }},
            {"createRemoteFolder", "/app/explorer/createfolder", false,
             [top](QSConnector& c, int i) { return c.createRemoteFolder("new" + std::to_string(i), top, "d"); }},
        };
    }

    void SetUp() override
    {
        server.putFile(USER, folder() + "/kept.txt", "kept");
        for (int i = 0; i < 40; ++i)
            server.putFile(USER, folder() + "/gone" + std::to_string(i) + ".txt", "x");
    }

    std::vector<std::string> clientsAt(const std::string& path)
    {
        std::vector<std::string> out;
        for (const RecordedRequest& request : server.recorder().forPath(path))
            out.push_back(request.client);
        return out;
    }
    std::vector<std::string> allClients()
    {
        std::vector<std::string> out;
        for (const RecordedRequest& request : requests())
            out.push_back(request.client);
        return out;
    }
};

} // namespace

// A connector that keeps its connection sends its requests of every kind one
// after another over one; without, each has its own.
TEST_F(QSConnectorExchange, RequestsOfEveryKindShareTheKeptConnection)
{
    auto c = loggedIn();
    c->keepTransferConnection(true);
    int i = 0;
    for (const Kind& kind : kinds())
        ASSERT_TRUE(kind.call(*c, i++)) << kind.name;
    const std::vector<std::string> clients = allClients();
    ASSERT_EQ(kinds().size(), clients.size());
    for (std::size_t k = 0; k < clients.size(); ++k)
        EXPECT_EQ(clients.front(), clients[k]) << kinds()[k].name;

    auto own = loggedIn();
    for (const Kind& kind : kinds())
        ASSERT_TRUE(kind.call(*own, i++)) << kind.name;
    const std::vector<std::string> separate = allClients();
    for (std::size_t k = 1; k < separate.size(); ++k)
        EXPECT_NE(separate[k - 1], separate[k]) << kinds()[k].name;
}

// The server closes the kept connection just as a request goes out on it (it
// reads the request and answers nothing). A question goes once more on a new
// connection and gets its answer; a request the server may have carried out
// goes once and fails, as on a lost connection. A request on a connection
// that was new is never sent twice: the server itself failed it.
TEST_F(QSConnectorExchange, AQuestionGoesOnceMoreWhenTheKeptConnectionWasClosedUnderIt)
{
    int i = 0;
    for (const Kind& kind : kinds())
    {
        auto c = loggedIn();
        c->keepTransferConnection(true);
        ASSERT_TRUE(c->remoteFileExists(folder())) << kind.name;
        const std::string kept = requests().front().client;
        server.recorder().clear();
        server.addFault(Fault::drop(kind.path));
        EXPECT_EQ(kind.resent, kind.call(*c, i++)) << kind.name;
        const std::vector<std::string> sent = clientsAt(kind.path);
        ASSERT_EQ(kind.resent ? 2u : 1u, sent.size()) << kind.name;
        EXPECT_EQ(kept, sent.front()) << kind.name;
        if (kind.resent)
        {
            EXPECT_NE(kept, sent.back()) << kind.name;
        }
        server.faults().clear();

        // On a new connection (nothing kept yet), a dropped request goes once.
        auto fresh = loggedIn();
        fresh->keepTransferConnection(true);
        server.addFault(Fault::drop(kind.path));
        EXPECT_FALSE(kind.call(*fresh, i++)) << kind.name;
        EXPECT_EQ(1u, clientsAt(kind.path).size()) << kind.name;
        server.faults().clear();
    }
}

// A kept connection the server closed while it was idle is left before
// anything is sent on it: the request goes once, on a new connection.
TEST_F(QSConnectorExchange, AKeptConnectionTheServerClosedIsReplacedAndTheRequestGoesOnce)
{
    FerryTest::TestServer::Options options;
    options.keepAliveMs = 50;
    FerryTest::TestServer quick(options);
    quick.addAccount(USER, PASSWORD);
    quick.putFile(USER, folder() + "/kept.txt", "kept");
    for (int i = 0; i < 40; ++i)
        quick.putFile(USER, folder() + "/gone" + std::to_string(i) + ".txt", "x");
    config()["url"] = quick.url();
    int i = 0;
    for (const Kind& kind : kinds())
    {
        auto c = makeConnector();
        ASSERT_TRUE(c->Authenticate(true, false));
        c->keepTransferConnection(true);
        ASSERT_TRUE(c->remoteFileExists(folder()));
        // Past the server's idle time: it has closed the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quick.recorder().clear();
        EXPECT_TRUE(kind.call(*c, i++)) << kind.name;
        EXPECT_EQ(1u, quick.recorder().forPath(kind.path).size()) << kind.name;
    }
}

// A request the server may carry out goes on a kept connection only while it
// is fresh: one idle for longer than that goes on a new connection, a
// question still on the kept one.
TEST_F(QSConnectorExchange, ARemovalTakesAKeptConnectionOnlyWhileItIsFresh)
{
    auto c = loggedIn();
    c->keepTransferConnection(true);
    ASSERT_TRUE(c->remoteFileExists(folder()));
    ASSERT_TRUE(c->deleteRemoteFile(folder(), "gone0.txt"));
    std::this_thread::sleep_for(QSConnector::FRESH_FOR_ONCE_ONLY + std::chrono::milliseconds(100));
    ASSERT_TRUE(c->remoteFileExists(folder()));
    std::this_thread::sleep_for(QSConnector::FRESH_FOR_ONCE_ONLY + std::chrono::milliseconds(100));
    ASSERT_TRUE(c->deleteRemoteFile(folder(), "gone1.txt"));
    const std::vector<std::string> clients = allClients();
    ASSERT_EQ(4u, clients.size());
    EXPECT_EQ(clients[0], clients[1]);
    EXPECT_EQ(clients[0], clients[2]);
    EXPECT_NE(clients[2], clients[3]);
}

// A byte that follows an answer, which nobody asked for, would be read as the
// start of the next answer: the connection it came on is closed, and the next
// request goes on a new one.
TEST(QSConnectorExchangeStrayBytes, AStrayByteClosesTheKeptConnection)
{
    FerryTest::StrayBytesServer server(FerryTest::StrayBytesServer::answerWith("<r/>"));
    RecordList settings{RecordPtr(new Record{{"url", server.url()}})};
    Poco::Net::HTTPCookie cookie("ferrysid", "s");
    QSConnector c(settings, false, "Ferry Client", {cookie});
    c.keepTransferConnection(true);
    auto ask = [&c] {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/app/sync/getchecksum",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        std::string body;
        EXPECT_TRUE(c.exchange(request, nullptr, QSConnector::Resend::Safe, 10,
                               [&](Poco::Net::HTTPResponse&, std::istream& in) { QSConnector::readAtMost(in, -1, body); }));
        EXPECT_EQ("<r/>", body);
    };
    ask();
    ask();
    server.appendToNextAnswer("X");
    ask();
    ask();
    ASSERT_TRUE(server.writeOnLastConnection("Y"));
    ask();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 2}), server.connectionOfEachRequest());
}
